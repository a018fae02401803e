// The sixteen session commands through pelmorctl, as the program runs them: signed out in a fresh
// data folder with nothing reachable, and with a session an earlier run stored.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "commands/command_line.hpp"
#include "core/account/protected_store.hpp"
#include "core/account/records.hpp"
#include "core/json/json.hpp"
#include "core/storage/data_files.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "support/checkout_paths.hpp"
#include "support/temp_folder.hpp"
#include "tools/pelmorctl/cli.hpp"

namespace pelmor::tools::pelmorctl {
namespace {

using ::testing::HasSubstr;

const std::string kAuthDefaultImage = pelmor::checkout::default_image_path();

struct AuthRun {
  int code;
  std::vector<std::string> lines;
  std::string err;
};

AuthRun run_auth_cli(std::vector<std::string> args, const std::string& input = {}) {
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  const int code = run(args, in, out, err, open_simulated_machine);
  AuthRun result{code, {}, err.str()};
  std::istringstream lines(out.str());
  for (std::string line; std::getline(lines, line);) result.lines.push_back(line);
  return result;
}

std::string call(std::string_view command, std::string_view arguments = "{}") {
  return R"({"command":")" + std::string(command) + R"(","arguments":)" + std::string(arguments) +
         "}\n";
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The default image with the session request's retries following at once, so that a run that
// validates offline does not wait half a minute.
std::filesystem::path quick_retry_image(const std::filesystem::path& folder) {
  auto image = json::parse_value(read_text(kAuthDefaultImage)).value();
  image["environment"]["PELMOR_AUTH_RETRY_BASE_DELAY_SECS"] = "0";
  const auto path = folder / "image.json";
  std::ofstream(path, std::ios::binary) << image.dump();
  return path;
}

account::StoredAuthState planted_session() {
  account::StoredAuthState state;
  state.is_authenticated = true;
  state.user = json::from_text<account::User>(
                   R"({"id":"u7","username":"ada","email":"ada@example.com","created_at":"c",)"
                   R"("updated_at":"u","status":"active","permissions":["scan"]})")
                   .value();
  state.session_token = "planted-token";
  state.refresh_token = "planted-refresh";
  state.last_validated = 1000;  // long ago: a validation is due
  state.permissions_last_validated = 1000;
  state.expires_at = "2099-01-01T00:00:00Z";
  return state;
}

// A data folder an earlier run made, holding `value` as the stored session.
void plant(const std::filesystem::path& data, const json::Value& value) {
  std::ofstream(data / std::string(core::kDataFolderMarkFile), std::ios::binary) << "";
  const auto file = data / std::string(account::kAuthSessionStorePath);
  std::filesystem::create_directories(file.parent_path());
  json::Value store = json::Value::object();
  store[std::string(account::kAuthStateKey)] = value;
  std::ofstream(file, std::ios::binary) << store.dump();
}

TEST(AuthPelmorctl, SignedOutEveryCommandAnswersWithoutARequest) {
  pelmor::testing::TempFolder data;
  const std::string input =
      call("is_authenticated") + call("is_cached_authenticated") + call("get_current_user") +
      call("get_cached_user") + call("get_pending_oauth_user") + call("validate_session") +
      call("force_validate_session") + call("invalidate_session_cache") +
      call("get_session_token") + call("has_permission", R"({"permission":"scan"})") +
      call("has_any_permission", R"({"permissions":["scan"]})") +
      call("has_all_permissions", R"({"permissions":[]})") +
      call("has_all_permissions", R"({"permissions":["scan"]})") +
      call("get_cached_permissions") + call("invalidate_permissions_cache") +
      call("force_refresh_permissions");
  const AuthRun run = run_auth_cli(
      {"--machine", kAuthDefaultImage, "--data-dir", data.path().string(), "session"}, input);
  ASSERT_EQ(run.lines.size(), 16u) << run.err;
  const char* expected[] = {"false", "false", "null", "null", "null", "false", "false", "null",
                            "null",  "false", "false", "true", "false", "[]",  "null"};
  for (std::size_t i = 0; i < 15; ++i) {
    EXPECT_EQ(run.lines[i], R"({"status":"ok","reply":)" + std::string(expected[i]) + "}")
        << "line " << i;
  }
  EXPECT_THAT(run.lines[15], HasSubstr(R"("status":"error")"));
  EXPECT_THAT(run.lines[15], HasSubstr("Session expired"));
  EXPECT_THAT(run.lines[15], HasSubstr(R"("Auth")"));
}

TEST(AuthPelmorctl, ArgumentsThatCannotBeReadAreRefused) {
  struct Case {
    const char* command;
    const char* arguments;
    const char* text;
  };
  const Case cases[] = {
      {"has_permission", "{}",
       "invalid args `permission` for command `has_permission`: command has_permission missing "
       "required key permission"},
      {"has_permission", R"({"permission":null})",
       "invalid args `permission` for command `has_permission`: invalid type: null, expected a "
       "string"},
      {"has_any_permission", R"({"permissions":"scan"})",
       "invalid args `permissions` for command `has_any_permission`: invalid type: string "
       "\"scan\", expected a sequence"},
      {"has_all_permissions", R"({"permissions":[1]})",
       "invalid args `permissions` for command `has_all_permissions`: invalid type: integer `1`, "
       "expected a string"},
  };
  pelmor::testing::TempFolder data;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const AuthRun run = run_auth_cli({"--machine", kAuthDefaultImage, "--data-dir",
                                      data.path().string(), "invoke", c.command, c.arguments});
    EXPECT_EQ(run.code, 2);
    EXPECT_THAT(run.err, HasSubstr(c.text));
  }
}

TEST(AuthPelmorctl, APlainStoredSessionAnswersFromMemoryAndIsSealedAtOnce) {
  pelmor::testing::TempFolder data;
  pelmor::testing::TempFolder images;
  plant(data.path(), json::to_value(planted_session()).value());
  const auto image = quick_retry_image(images.path());
  const std::string input = call("is_cached_authenticated") + call("get_session_token") +
                            call("get_cached_user") + call("get_cached_permissions") +
                            call("validate_session") + call("is_authenticated") +
                            call("get_current_user") + call("is_cached_authenticated");
  const AuthRun run = run_auth_cli(
      {"--machine", image.string(), "--data-dir", data.path().string(), "session"}, input);
  ASSERT_EQ(run.lines.size(), 8u) << run.err;
  EXPECT_EQ(run.lines[0], R"({"status":"ok","reply":true})");
  EXPECT_EQ(run.lines[1], R"({"status":"ok","reply":"planted-token"})");
  EXPECT_THAT(run.lines[2], HasSubstr(R"("id":"u7")"));
  EXPECT_EQ(run.lines[3], R"({"status":"ok","reply":["scan"]})");
  // Due, and nothing reachable: the error, false, no user; the session is kept.
  EXPECT_THAT(run.lines[4], HasSubstr(R"("status":"error")"));
  EXPECT_THAT(run.lines[4], HasSubstr("Network error: "));
  EXPECT_EQ(run.lines[5], R"({"status":"ok","reply":false})");
  EXPECT_EQ(run.lines[6], R"({"status":"ok","reply":null})");
  EXPECT_EQ(run.lines[7], R"({"status":"ok","reply":true})");
  // The token no longer lies in the clear.
  const std::string stored = read_text(data.path() / std::string(account::kAuthSessionStorePath));
  EXPECT_THAT(stored, HasSubstr("ciphertext"));
  EXPECT_EQ(stored.find("planted-token"), std::string::npos);
}

TEST(AuthPelmorctl, AProtectedStoredSessionIsRestored) {
  pelmor::testing::TempFolder data;
  auto machine = windows::sim::SimMachine::from_image_file(kAuthDefaultImage).value();
  const auto text = json::to_text(planted_session()).value();
  auto sealed = account::seal_record_text(machine.machine().data_protection(), text,
                                          account::kAuthStateTexts);
  ASSERT_TRUE(sealed.has_value()) << sealed.error();
  plant(data.path(), *sealed);
  pelmor::testing::TempFolder images;
  const auto image = quick_retry_image(images.path());
  const AuthRun run =
      run_auth_cli({"--machine", image.string(), "--data-dir", data.path().string(), "session"},
                   call("get_session_token") + call("has_permission", R"({"permission":"scan"})"));
  ASSERT_EQ(run.lines.size(), 2u) << run.err;
  EXPECT_EQ(run.lines[0], R"({"status":"ok","reply":"planted-token"})");
  // A permission check is due for validation, which cannot reach the service.
  EXPECT_THAT(run.lines[1], HasSubstr("Network error: "));
}

TEST(AuthPelmorctl, AStoreThatCannotOpenMakesEveryCommandUnavailable) {
  pelmor::testing::TempFolder data;
  std::ofstream(data.path() / std::string(core::kDataFolderMarkFile), std::ios::binary) << "";
  std::filesystem::create_directories(data.path() / std::string(account::kAuthSessionStorePath));
  const AuthRun run = run_auth_cli(
      {"--machine", kAuthDefaultImage, "--data-dir", data.path().string(), "session"},
      call("is_cached_authenticated") + call("check_api_health"));
  ASSERT_EQ(run.lines.size(), 2u) << run.err;
  for (const std::string& line : run.lines) {
    EXPECT_THAT(line, HasSubstr("Auth service unavailable: Failed to create auth service: "
                                "Storage error: "));
  }
}

}  // namespace
}  // namespace pelmor::tools::pelmorctl
