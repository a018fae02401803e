// The front end's declarations of the sixteen session commands against a golden file: names,
// argument names and types, replies, errors and documentation texts.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "commands/catalogue.hpp"
#include "commands/ipc_commands.hpp"
#include "commands/typescript.hpp"
#include "core/runtime/runtime.hpp"
#include "features/auth/auth.hpp"
#include "support/checkout_paths.hpp"

namespace pelmor::auth {
namespace {

// The test builds a command table by installing the auth feature, picks out the signatures whose
// names stand in this list, renders them as TypeScript and compares the command part of the text
// byte for byte with the golden file. The signatures keep the table's order, so the order of this
// list has no effect.
constexpr std::string_view kSessionCommands[] = {
    "is_authenticated",      "is_cached_authenticated",   "get_current_user",
    "get_cached_user",       "get_pending_oauth_user",    "validate_session",
    "force_validate_session", "invalidate_session_cache", "get_session_token",
    "check_api_health",      "has_permission",            "has_any_permission",
    "has_all_permissions",   "get_cached_permissions",    "force_refresh_permissions",
    "invalidate_permissions_cache",
};

std::string read_golden() {
  // Binary mode keeps line ends as they are stored. A file that can't be opened gives an empty
  // string, which the comparison then reports as a difference.
  std::ifstream file(pelmor::checkout::source_path("tests/features/auth/session_commands.golden.ts"),
                     std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(SessionCommandBindings, DeclarationsMatchTheGolden) {
  runtime::Runtime runtime;
  commands::CommandTable table(runtime);
  commands::AppHandle app;
  EXPECT_TRUE(install_auth(table, app).empty());
  json::TypeCatalog catalog;
  std::vector<commands::CommandSignature> session;
  for (auto& signature : commands::collect_ipc_commands(table, catalog)) {
    for (std::string_view name : kSessionCommands) {
      if (signature.name == name) session.push_back(std::move(signature));
    }
  }
  const std::string all = commands::render_typescript_bindings(session, {}, catalog, {});
  const auto begin = all.find("export const commands");
  // Only the part from the command object up to the event section is compared. Without the event
  // marker, end is npos and substr takes everything to the end of the text.
  const auto end = all.find("/** user-defined events **/");
  ASSERT_NE(begin, std::string::npos) << all;
  const std::string rendered = all.substr(begin, end - begin);
  EXPECT_EQ(rendered, read_golden()) << "rendered:\n" << rendered;
}

}  // namespace
}  // namespace pelmor::auth
