// The front end's declarations of the account records and events, against a golden file: names,
// field order, optional marks, nullability and doc texts.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "commands/typescript.hpp"
#include "core/account/errors.hpp"
#include "core/account/records.hpp"
#include "support/checkout_paths.hpp"

namespace pelmor::account {
namespace {

std::string read_golden() {
  std::ifstream file(pelmor::checkout::source_path("tests/core/account/account_bindings.golden.ts"),
                     std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The events and types of the bindings, without the generator's fixed support code.
std::string rendered_declarations() {
  json::TypeCatalog catalog;
  user_type_description(catalog);
  // Registering again reuses the declaration.
  user_type_description(catalog);
  auth_session_stats_type_description(catalog);
  beta_status_response_type_description(catalog);
  auth_login_result_type_description(catalog);
  desktop_oauth_exchange_response_type_description(catalog);
  auth_error_type_description(catalog);
  std::vector<commands::BindingsEvent> events = {
      {"auth-logout-required-event", auth_logout_required_event_type_description(catalog)},
      {"o-auth-callback-event", oauth_callback_event_type_description(catalog)},
  };
  const std::string all = commands::render_typescript_bindings({}, events, catalog, {});
  const auto begin = all.find("/** user-defined events **/");
  const auto end = all.find("/** support code **/");
  return all.substr(begin, end - begin);
}

TEST(AccountBindings, DeclarationsMatchTheGolden) {
  const std::string rendered = rendered_declarations();
  const std::string golden = read_golden();
  EXPECT_EQ(rendered, golden) << "rendered:\n" << rendered;
}

TEST(AccountBindings, EachRecordIsDeclaredOnce) {
  json::TypeCatalog catalog;
  user_type_description(catalog);
  login_response_type_description(catalog);
  user_type_description(catalog);
  std::size_t users = 0;
  for (const auto& definition : catalog.definitions()) users += definition.name == "User";
  EXPECT_EQ(users, 1u);
  EXPECT_EQ(catalog.size(), 2u);
}

}  // namespace
}  // namespace pelmor::account
