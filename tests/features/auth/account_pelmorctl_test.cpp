// The account commands through pelmorctl on the default image with nothing reachable: signed
// out, with an http origin, and with a session an earlier run stored.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/account/protected_store.hpp"
#include "core/account/records.hpp"
#include "core/json/json.hpp"
#include "core/storage/data_files.hpp"
#include "support/checkout_paths.hpp"
#include "support/temp_folder.hpp"
#include "tools/pelmorctl/cli.hpp"

namespace pelmor::tools::pelmorctl {
namespace {

using ::testing::HasSubstr;

const std::string kAccountCliImage = pelmor::checkout::default_image_path();

struct AccountCliRun {
  int code;
  std::vector<std::string> lines;
  std::string err;
};

AccountCliRun account_cli(std::vector<std::string> args, const std::string& input = {}) {
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  const int code = run(args, in, out, err, open_simulated_machine);
  AccountCliRun result{code, {}, err.str()};
  std::istringstream lines(out.str());
  for (std::string line; std::getline(lines, line);) result.lines.push_back(line);
  return result;
}

std::string account_cli_call(std::string_view command, std::string_view arguments = "{}") {
  return R"({"command":")" + std::string(command) + R"(","arguments":)" + std::string(arguments) +
         "}\n";
}

std::string account_cli_read(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The default image with the session request's retries following at once.
std::filesystem::path account_cli_quick_image(const std::filesystem::path& folder) {
  auto image = json::parse_value(account_cli_read(kAccountCliImage)).value();
  image["environment"]["PELMOR_AUTH_RETRY_BASE_DELAY_SECS"] = "0";
  const auto path = folder / "image.json";
  std::ofstream(path, std::ios::binary) << image.dump();
  return path;
}

void account_cli_plant_session(const std::filesystem::path& data) {
  std::ofstream(data / std::string(core::kDataFolderMarkFile), std::ios::binary) << "";
  account::StoredAuthState state;
  state.is_authenticated = true;
  state.user = json::from_text<account::User>(
                   R"({"id":"u7","username":"ada","email":"ada@example.com","created_at":"c",)"
                   R"("updated_at":"u","status":"active"})")
                   .value();
  state.session_token = "planted-token";
  state.refresh_token = "planted-refresh";
  state.last_validated = 1000;
  state.permissions_last_validated = 1000;
  state.expires_at = "2099-01-01T00:00:00Z";
  const auto file = data / std::string(account::kAuthSessionStorePath);
  std::filesystem::create_directories(file.parent_path());
  json::Value store = json::Value::object();
  store[std::string(account::kAuthStateKey)] = json::to_value(state).value();
  std::ofstream(file, std::ios::binary) << store.dump();
}

TEST(AccountPelmorctl, ArgumentsThatCannotBeReadAreRefused) {
  struct Case {
    const char* command;
    const char* arguments;
    const char* text;
  };
  const Case cases[] = {
      {"login", "{}",
       "invalid args `email` for command `login`: command login missing required key email"},
      {"login", R"({"email":"a@b","password":null})",
       "invalid args `password` for command `login`: invalid type: null, expected a string"},
      {"complete_oauth_registration", R"({"username":"abc","acceptedTerms":1})",
       "invalid args `acceptedTerms` for command `complete_oauth_registration`: invalid type: "
       "integer `1`, expected a boolean"},
      {"complete_oauth_registration", R"({"username":"abc","accepted_terms":true})",
       "invalid args `acceptedTerms` for command `complete_oauth_registration`: command "
       "complete_oauth_registration missing required key acceptedTerms"},
      {"verify_2fa", R"({"code":"1"})",
       "invalid args `token` for command `verify_2fa`: command verify_2fa missing required key "
       "token"},
  };
  pelmor::testing::TempFolder data;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const auto run = account_cli({"--machine", kAccountCliImage, "--data-dir",
                                  data.path().string(), "invoke", c.command, c.arguments});
    EXPECT_EQ(run.code, 2);
    EXPECT_THAT(run.err, HasSubstr(c.text));
  }
}

TEST(AccountPelmorctl, SignedOutTheCommandsAnswerWithoutTheService) {
  pelmor::testing::TempFolder data;
  const std::string input =
      account_cli_call("logout") + account_cli_call("get_session_stats") +
      account_cli_call("get_beta_status") + account_cli_call("generate_beta_invite_link") +
      account_cli_call("complete_oauth_registration", R"({"username":"abc","acceptedTerms":true})") +
      account_cli_call("handle_oauth_callback", R"({"callbackUrl":"http://127.0.0.1:1/c?code=a"})") +
      account_cli_call("handle_oauth_callback",
                       R"({"callbackUrl":"http://127.0.0.1:1/c?code=a&state=s"})") +
      account_cli_call("start_oauth_flow", R"({"provider":"google"})") +
      account_cli_call("cancel_oauth_flow") +
      account_cli_call("start_oauth_flow", R"({"provider":"Google"})");
  const auto run = account_cli(
      {"--machine", kAccountCliImage, "--data-dir", data.path().string(), "session"}, input);
  ASSERT_EQ(run.lines.size(), 10u) << run.err;
  EXPECT_EQ(run.lines[0], R"({"status":"ok","reply":null})");
  for (int i : {1, 2, 3}) EXPECT_THAT(run.lines[i], HasSubstr("Not authenticated")) << i;
  EXPECT_THAT(run.lines[4], HasSubstr("No OAuth data found. Please restart sign-in."));
  EXPECT_THAT(run.lines[5], HasSubstr("Missing OAuth state. Please restart sign-in."));
  EXPECT_THAT(run.lines[6], HasSubstr("OAuth state not found. Please restart sign-in."));
  EXPECT_EQ(run.lines[7], R"({"status":"ok","reply":null})");
  EXPECT_EQ(run.lines[8], R"({"status":"ok","reply":null})");
  EXPECT_THAT(run.lines[9], HasSubstr("Unsupported OAuth provider"));
}

TEST(AccountPelmorctl, AnHttpOriginMakesTheStartFailWithTheAddress) {
  pelmor::testing::TempFolder data;
  const auto run =
      account_cli({"--machine", kAccountCliImage, "--machine-variable",
                   "PELMOR_SERVICE_ORIGIN=http://127.0.0.1:9", "--data-dir", data.path().string(),
                   "invoke", "start_oauth_flow", R"({"provider":"discord"})"});
  EXPECT_NE(run.code, 0);
  EXPECT_THAT(run.err + (run.lines.empty() ? "" : run.lines[0]),
              HasSubstr("Operation failed: Unsupported URL scheme for "
                        "http://127.0.0.1:9/api/v1/auth/oauth/discord?desktop=true&port="));
}

TEST(AccountPelmorctl, APlantedSessionKeepsThroughFailedSignInsAndSignsOutWithItsLinkOnly) {
  pelmor::testing::TempFolder data;
  pelmor::testing::TempFolder images;
  account_cli_plant_session(data.path());
  const auto beta = data.path() / "state/security/beta_invite.dat";
  std::ofstream(beta, std::ios::binary)
      << R"({"invite_link:u7":"https://kept/u7","invite_link:u8":"https://kept/u8"})";
  const auto image = account_cli_quick_image(images.path());
  const std::string input =
      account_cli_call("login", R"({"email":"ada@example.com","password":"pw"})") +
      account_cli_call("verify_2fa", R"({"code":"1","token":"t"})") +
      account_cli_call("get_session_token") + account_cli_call("generate_beta_invite_link") +
      account_cli_call("logout") + account_cli_call("get_session_token");
  const auto run = account_cli(
      {"--machine", image.string(), "--data-dir", data.path().string(), "session"}, input);
  ASSERT_EQ(run.lines.size(), 6u) << run.err;
  EXPECT_THAT(run.lines[0], HasSubstr("Network error: "));
  EXPECT_THAT(run.lines[1], HasSubstr("Network error: "));
  EXPECT_EQ(run.lines[2], R"({"status":"ok","reply":"planted-token"})");
  EXPECT_EQ(run.lines[3], R"({"status":"ok","reply":"https://kept/u7"})");
  EXPECT_EQ(run.lines[4], R"({"status":"ok","reply":null})");
  EXPECT_EQ(run.lines[5], R"({"status":"ok","reply":null})");
  EXPECT_EQ(json::parse_value(account_cli_read(beta)).value(),
            json::Value({{"invite_link:u8", "https://kept/u8"}}));
  EXPECT_EQ(account_cli_read(data.path() / std::string(account::kAuthSessionStorePath))
                .find("planted-token"),
            std::string::npos);
}

}  // namespace
}  // namespace pelmor::tools::pelmorctl
