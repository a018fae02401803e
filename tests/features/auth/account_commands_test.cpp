// The password sign-in, two-factor completion, the bootstraps they start, sign-out, the session
// statistics and the beta commands through the command table, against the service double.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "core/log/testing/capture_output.hpp"
#include "features/auth/commands/account_commands.hpp"
#include "features/auth/commands/bootstrap.hpp"
#include "features/auth/commands/desktop_recount.hpp"
#include "account_fixture.hpp"

namespace pelmor::auth::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using commands::ReplyStatus;

constexpr const char* kAdaLogin = R"({"email":"ada@example.com","password":"pw"})";

std::string session_members() {
  return R"("user":{"id":"u1","username":"ada","email":"ada@example.com","created_at":"c",)"
         R"("updated_at":"u","status":"active"},"token":"t-1","refresh_token":"r-1",)"
         R"("expires_at":"2099-01-01T00:00:00Z","session_type":"desktop")";
}

class AccountCommands : public AccountCommandsTest {
 protected:
  std::filesystem::path beta_file() const {
    return folder_.path() / std::string(kBetaInviteStorePath);
  }
  void plant_beta(const json::Value& members) {
    std::filesystem::create_directories(beta_file().parent_path());
    std::ofstream(beta_file(), std::ios::binary) << members.dump();
  }
  json::Value beta_members() const {
    std::ifstream file(beta_file(), std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return json::parse_value(text.str()).value_or(json::Value());
  }
  std::vector<std::string> request_lines() const {
    std::vector<std::string> lines;
    for (const auto& request : double_->requests()) {
      lines.push_back(request.method + " " + request.target.substr(0, request.target.find('?')));
    }
    return lines;
  }
};

// ---- Sign-in -------------------------------------------------------------------------------

TEST_F(AccountCommands, LoginRepliesAreReadAsASessionOrAChallenge) {
  struct Case {
    std::string body;
    ReplyStatus status;
    std::string expected;  // a piece of the reply
    bool stores;
  };
  const std::vector<Case> cases = {
      {"{\"mfa_required\":false," + session_members() + "}", ReplyStatus::kOk,
       R"("kind":"success")", true},
      {"{\"mfa_required\":\"true\"," + session_members() + "}", ReplyStatus::kOk,
       R"("kind":"success")", true},
      {"{\"mfa_required\":\"true\"}", ReplyStatus::kError,
       "Network error: Failed to parse login response: ", false},
      {R"({"mfa_required":true,"expires_at":"2099-01-01T00:00:00Z"})", ReplyStatus::kError,
       "Network error: Failed to parse MFA challenge response: ", false},
      {R"({"mfa_required":true,"mfa_temporary_token":"mfa-1","expires_at":"x"})",
       ReplyStatus::kOk, R"("kind":"mfa_required")", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    run(service_->clear_auth_state());
    double_->script("POST", "/api/v1/auth/login", {.status = 200, .body = c.body});
    auto reply = call("login", kAdaLogin);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_THAT(reply.body, HasSubstr(c.expected));
    EXPECT_EQ(state().is_authenticated, c.stores);
  }
}

TEST_F(AccountCommands, AFailedSignInLeavesTheEarlierSessionAndStartsNothing) {
  sign_in();
  const auto before = state();
  // Dropped more than once: the HTTP library retries a connection that died on reuse.
  double_->script("POST", "/api/v1/auth/login", {.drop = true}, 5);
  auto reply = call("login", kAdaLogin);
  EXPECT_EQ(reply.status, ReplyStatus::kError);
  EXPECT_THAT(reply.body, HasSubstr("Network error: "));
  double_->script("POST", "/api/v1/auth/mfa/complete", {.drop = true}, 5);
  reply = call("verify_2fa", R"({"code":"1","token":"t"})");
  EXPECT_THAT(reply.body, HasSubstr("Network error: "));
  EXPECT_EQ(state(), before);
  EXPECT_EQ(log_.calls().size(), 3u);  // only the first sign-in's bootstrap
}

TEST_F(AccountCommands, TwoFactorCompletionStoresThenDropsThePendingRegistrationThenBootstraps) {
  double_->add_account({"bo@example.com", "pw2", session_user(), std::string("424242")});
  run(service_->store_pending_oauth_registration({session_user(), "reg-1"}));
  auto challenge = call("login", R"({"email":"bo@example.com","password":"pw2"})");
  ASSERT_EQ(challenge.status, ReplyStatus::kOk) << challenge.body;
  EXPECT_THAT(challenge.body, HasSubstr("mfa_required"));
  EXPECT_FALSE(state().is_authenticated);
  EXPECT_TRUE(run(service_->pending_oauth_user()).has_value());
  const std::string token =
      json::parse_value(challenge.body).value()["challenge"]["mfa_temporary_token"].get<std::string>();

  // Storing fails: nothing after it happens.
  store_->failing_saves = 2;
  auto failed = call("verify_2fa", R"({"code":"424242","token":")" + token + "\"}");
  EXPECT_EQ(failed.status, ReplyStatus::kError);
  EXPECT_TRUE(run(service_->pending_oauth_user()).has_value());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(log_.calls().empty());

  store_->failing_saves = 0;
  challenge = call("login", R"({"email":"bo@example.com","password":"pw2"})");
  const std::string second =
      json::parse_value(challenge.body).value()["challenge"]["mfa_temporary_token"].get<std::string>();
  log::testing::CaptureOutput capture;
  auto verified = call("verify_2fa", R"({"code":"424242","token":")" + second + "\"}");
  ASSERT_EQ(verified.status, ReplyStatus::kOk) << verified.body;
  EXPECT_THAT(verified.body, HasSubstr(R"("session_type":"desktop")"));
  EXPECT_TRUE(state().is_authenticated);
  EXPECT_FALSE(run(service_->pending_oauth_user()).has_value());
  ASSERT_TRUE(log_.wait_for(3));
  EXPECT_THAT(started_tasks(capture), ElementsAre("auth:post-auth-bootstrap:verify_2fa"));
  for (const auto& line : capture.lines()) {
    EXPECT_THAT(line, ::testing::Not(HasSubstr("pw2")));
    EXPECT_THAT(line, ::testing::Not(HasSubstr(second)));
  }
}

// ---- Bootstraps ----------------------------------------------------------------------------

TEST_F(AccountCommands, TheBootstrapRunsPresenceFlagsPollingAndWarnsWithItsReason) {
  flags_->refresh_failure = "flags service failed to start";
  notifications_->start_failure = "poller broken";
  log::testing::CaptureOutput capture;
  sign_in();
  EXPECT_THAT(log_.calls(), ElementsAre("presence.start", "flags.refresh", "notifications.start"));
  auto flags = capture.find(log::Level::warn, "Failed to refresh backend feature flags");
  ASSERT_EQ(flags.size(), 1u);
  EXPECT_EQ(flags[0].target, kCommandsTarget);
  EXPECT_EQ(flags[0].field_text("error"), "flags service failed to start");
  EXPECT_EQ(flags[0].field_text("reason"), "login");
  auto polling = capture.find(log::Level::warn, "Failed to start post-auth background services");
  ASSERT_EQ(polling.size(), 1u);
  EXPECT_EQ(polling[0].field_text("reason"), "login");
  EXPECT_THAT(started_tasks(capture), ElementsAre("auth:post-auth-bootstrap:login"));
}

class AccountCommandsWithoutSeams : public AccountCommands {
 protected:
  AccountCommandsWithoutSeams() {
    manage_presence_ = false;
    manage_flags_ = false;
  }
};

TEST_F(AccountCommandsWithoutSeams, AnOAuthBootstrapWarnsAfterOAuthAndMissingSeamsFailTheirSteps) {
  log::testing::CaptureOutput capture;
  run(run_post_sign_in_tasks(app_, BootstrapKind::kOAuth, "oauth_login",
                             sign_in_generation(app_)->value.load()));
  EXPECT_THAT(log_.calls(), ElementsAre("notifications.start"));
  EXPECT_TRUE(capture.contains(log::Level::warn, "Desktop presence state is unavailable"));
  auto flags = capture.find(log::Level::warn,
                            "Failed to refresh backend feature flags after OAuth auth flow");
  ASSERT_EQ(flags.size(), 1u);
  EXPECT_EQ(flags[0].target, kOAuthTarget);
  EXPECT_EQ(flags[0].field_text("reason"), "oauth_login");
}

TEST_F(AccountCommands, ABootstrapThatStartsAfterASignOutDoesNothing) {
  const std::uint64_t generation = sign_in_generation(app_)->value.load();
  auto reply = call("logout");
  ASSERT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
  const auto before = log_.calls().size();
  run(run_post_sign_in_tasks(app_, BootstrapKind::kPassword, "login", generation));
  EXPECT_EQ(log_.calls().size(), before);
}

class AccountCommandsWithoutContext : public AccountCommands {
 protected:
  AccountCommandsWithoutContext() { with_context_ = false; }
};

TEST_F(AccountCommandsWithoutContext, TheBootstrapStillRunsUntracked) {
  log::testing::CaptureOutput capture;
  sign_in();
  EXPECT_THAT(log_.calls(), ElementsAre("presence.start", "flags.refresh", "notifications.start"));
  EXPECT_TRUE(started_tasks(capture).empty());
}

// ---- Sign-out ------------------------------------------------------------------------------

TEST_F(AccountCommands, SignOutClearsPresenceBeforeTheSessionAndThenTheFlags) {
  sign_in();
  plant_beta({{"invite_link:u1", "https://x/1"}, {"invite_link:u2", "https://x/2"}});
  const auto requests_before = double_->requests().size();
  // The service refusing the sign-out still signs out here.
  double_->script("POST", "/api/v1/auth/logout", {.status = 500, .body = "{}"});
  auto reply = call("logout");
  ASSERT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
  EXPECT_EQ(reply.body, "null");
  auto lines = request_lines();
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(requests_before));
  EXPECT_THAT(lines, ElementsAre("DELETE /api/v1/desktop/presence", "POST /api/v1/auth/logout"));
  EXPECT_THAT(log_.calls(),
              ElementsAre("presence.start", "flags.refresh", "notifications.start",
                          "presence.clear", "notifications.stop", "notifications.invalidate",
                          "flags.clear"));
  EXPECT_FALSE(state().is_authenticated);
  EXPECT_EQ(beta_members(), json::Value({{"invite_link:u2", "https://x/2"}}));
}

TEST_F(AccountCommands, SignOutClearsTheFlagsEvenWhenTheSessionFileCannotBeWritten) {
  sign_in();
  store_->failing_saves = 100;
  auto reply = call("logout");
  EXPECT_EQ(reply.status, ReplyStatus::kError);
  EXPECT_THAT(reply.body, HasSubstr("Storage error"));
  EXPECT_EQ(log_.calls().back(), "flags.clear");
}

TEST_F(AccountCommands, AFailedFlagClearIsAWarningWithReasonLogout) {
  flags_->clear_failure = "flag store locked";
  log::testing::CaptureOutput capture;
  auto reply = call("logout");
  EXPECT_EQ(reply.status, ReplyStatus::kOk);
  auto warned = capture.find(log::Level::warn, "Failed to clear backend feature flags");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field_text("reason"), "logout");
  EXPECT_EQ(warned[0].field_text("error"), "flag store locked");
}

// ---- Session statistics --------------------------------------------------------------------

account::AuthUserSession recount_session(std::string id, std::string type,
                                         std::optional<std::string> device,
                                         std::string expires) {
  return {std::move(id), std::move(type), std::move(device), std::move(expires)};
}

TEST(DesktopRecount, CountsDistinctActiveDesktopDevices) {
  const auto now = base::parse_rfc3339("2030-06-01T12:00:00Z").value();
  struct Case {
    std::string name;
    std::vector<account::AuthUserSession> sessions;
    std::int32_t expected;
  };
  const std::string future = "2099-01-01T00:00:00Z";
  const std::vector<Case> cases = {
      {"empty", {}, 0},
      {"trimmed ids are one device",
       {recount_session("a", "desktop", "abc", future),
        recount_session("b", "desktop", " abc ", future)},
       1},
      {"blank or missing device ids count by session id",
       {recount_session("a", "desktop", std::nullopt, future),
        recount_session("b", "desktop", " \t", future)},
       2},
      {"a device id equal to another session's id",
       {recount_session("a", "desktop", std::nullopt, future),
        recount_session("b", "desktop", "a", future)},
       1},
      {"letter case of ids matters",
       {recount_session("a", "desktop", "Dev", future),
        recount_session("b", "desktop", "dev", future)},
       2},
      {"type case ignored, other types skipped",
       {recount_session("a", "Desktop", "1", future), recount_session("b", "DESKTOP", "2", future),
        recount_session("c", "web", "3", future), recount_session("d", "desktop ", "4", future),
        recount_session("e", " desktop", "5", future),
        recount_session("f", "desktop-app", "6", future)},
       2},
      {"expiry forms",
       {recount_session("a", "desktop", "1", "2030-06-01T12:00:00Z"),
        recount_session("b", "desktop", "2", "2020-01-01T00:00:00Z"),
        recount_session("c", "desktop", "3", "2099-01-01"),
        recount_session("d", "desktop", "4", ""),
        recount_session("e", "desktop", "5", "2099-01-01t00:00:00.5+02:00"),
        recount_session("f", "desktop", "6", "2099-01-01 00:00:00Z"),
        recount_session("g", "desktop", "7", "2030-06-01T12:00:00.000000001Z")},
       3},
      {"offsets are taken in UTC",
       {recount_session("a", "desktop", "1", "2030-06-01T13:30:00+02:00"),
        recount_session("b", "desktop", "2", "2030-06-01T10:30:00-02:00")},
       1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(count_active_desktop_devices(c.sessions, now), c.expected) << c.name;
  }
}

TEST_F(AccountCommands, SessionStatsRecountDesktopDevicesAndKeepTheCountWhenTheListFails) {
  EXPECT_THAT(call("get_session_stats").body, HasSubstr("Not authenticated"));
  sign_in();
  const std::string stats =
      R"({"total_sessions":9,"active_sessions":5,"expired_sessions":2,"revoked_sessions":2,)"
      R"("desktop_sessions":4,"web_sessions":1,"employee_sessions":0})";
  double_->script("GET", "/api/v1/auth/sessions/stats", {.body = stats}, 2);
  double_->script("GET", "/api/v1/auth/sessions", {.body = "[]"});
  auto reply = call("get_session_stats");
  ASSERT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
  EXPECT_THAT(reply.body, HasSubstr(R"("desktop_sessions":0)"));
  EXPECT_THAT(reply.body, HasSubstr(R"("total_sessions":9)"));

  log::testing::CaptureOutput capture;
  double_->script("GET", "/api/v1/auth/sessions", {.status = 500, .body = "{}", .bare = true});
  reply = call("get_session_stats");
  ASSERT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
  EXPECT_THAT(reply.body, HasSubstr(R"("desktop_sessions":4)"));
  auto warned = capture.find(
      log::Level::warn, "Failed to fetch session list for active desktop device recount: ");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].target, kStatsTarget);

  // The double's own routes: one live desktop session on one device.
  reply = call("get_session_stats");
  EXPECT_THAT(reply.body, HasSubstr(R"("desktop_sessions":1)"));
}

// ---- Beta ----------------------------------------------------------------------------------

TEST_F(AccountCommands, BetaCommandsRefuseWhenSignedOut) {
  EXPECT_THAT(call("get_beta_status").body, HasSubstr("Not authenticated"));
  EXPECT_THAT(call("generate_beta_invite_link").body, HasSubstr("Not authenticated"));
  EXPECT_TRUE(double_->requests().empty());
}

TEST_F(AccountCommands, AKeptLinkIsServedWithoutAskingAndOtherUsersLinksStay) {
  sign_in();
  plant_beta({{"invite_link:u1", "https://kept/u1"}});
  double_->stop();
  auto reply = call("generate_beta_invite_link");
  ASSERT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
  EXPECT_EQ(reply.body, "\"https://kept/u1\"");
}

TEST_F(AccountCommands, AFetchedLinkIsKeptBesideOtherUsersAndTheRequestBodyIsNull) {
  sign_in();
  plant_beta({{"invite_link:u2", "https://kept/u2"}, {"invite_link:u1", 7}});
  auto reply = call("generate_beta_invite_link");
  ASSERT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
  const std::string link = json::parse_value(reply.body).value().get<std::string>();
  EXPECT_THAT(link, HasSubstr("https://pelmor.app/invite/u1-"));
  EXPECT_EQ(beta_members(),
            json::Value({{"invite_link:u2", "https://kept/u2"}, {"invite_link:u1", link}}));
  const auto requests = double_->requests();
  EXPECT_EQ(requests.back().body, "null");
  EXPECT_EQ(requests.back().headers.find("Content-Type").value_or(""), "application/json");
  // Served from the store from now on.
  EXPECT_EQ(call("generate_beta_invite_link").body, reply.body);
  EXPECT_EQ(double_->requests().size(), requests.size());
}

TEST_F(AccountCommands, InviteRepliesWithoutAStringLinkAreRefused) {
  sign_in();
  for (const std::string body : {R"({"invite_link":5})", R"({"invite_link":null})", R"({})",
                                 R"("https://x")", R"([])"}) {
    SCOPED_TRACE(body);
    double_->script("POST", "/api/v1/auth/beta-invite", {.body = body});
    auto reply = call("generate_beta_invite_link");
    EXPECT_EQ(reply.status, ReplyStatus::kError);
    EXPECT_THAT(reply.body, HasSubstr("Invalid response from server"));
  }
  double_->script("POST", "/api/v1/auth/beta-invite", {.body = R"({"invite_link":""})"});
  EXPECT_EQ(call("generate_beta_invite_link").body, "\"\"");
  EXPECT_EQ(call("generate_beta_invite_link").body, "\"\"");
}

TEST_F(AccountCommands, AnExpiredSessionDuringABetaCallSignsOutFully) {
  sign_in();
  double_->script("GET", "/api/v1/auth/beta-status",
                  {.status = 401,
                   .body = R"({"error":{"code":"AUTH_002","message":"Session expired"}})",
                   .bare = true});
  auto reply = call("get_beta_status");
  EXPECT_EQ(reply.status, ReplyStatus::kError);
  EXPECT_THAT(reply.body, HasSubstr("Session expired"));
  EXPECT_FALSE(state().is_authenticated);
  EXPECT_EQ(log_.calls().back(), "flags.clear");

  sign_in();
  double_->script("POST", "/api/v1/auth/beta-invite",
                  {.status = 403,
                   .body = R"({"error":{"code":"AUTHZ_004","message":"no beta"}})",
                   .bare = true});
  reply = call("generate_beta_invite_link");
  EXPECT_THAT(reply.body, HasSubstr("User does not have beta access"));
  EXPECT_TRUE(state().is_authenticated);
}

TEST_F(AccountCommands, BetaStatusComesFromTheService) {
  sign_in();
  auto reply = call("get_beta_status");
  ASSERT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
  EXPECT_THAT(reply.body, HasSubstr(R"("invite_link":"https://pelmor.app/beta/u1")"));
  EXPECT_FALSE(std::filesystem::exists(beta_file()) &&
               beta_members().contains("invite_link:u1"));
}

TEST_F(AccountCommands, TheBetaStoreThatCannotOpenFailsBeforeTheSessionChecks) {
  std::filesystem::create_directories(beta_file());  // a folder where the file should be
  auto reply = call("generate_beta_invite_link");
  EXPECT_EQ(reply.status, ReplyStatus::kError);
  EXPECT_THAT(reply.body, ::testing::Not(HasSubstr("Not authenticated")));
}

}  // namespace
}  // namespace pelmor::auth::testing
