// The forced validation of the session service against the service double: a token close to its
// expiry is refreshed first, a refresh that fails is only a warning, and the service is asked
// about the session in any case.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/log/testing/capture_output.hpp"
#include "session_fixture.hpp"

namespace pelmor::auth::testing {
namespace {

// Each test restores a stored sign-in or leaves the state signed out, calls force_validate_session
// and then compares three things: the service's log lines, the requests the double received and
// the stored state afterwards. The bearer of the session request shows which token was in use when
// the service was asked, and so whether the refresh came before the validation. The double's own
// answer to a refresh is a success; a scripted reply replaces it where a failure is wanted.
constexpr std::string_view kForcedSessionRoute = "/api/v1/auth/session";
constexpr std::string_view kForcedRefreshRoute = "/api/v1/auth/refresh";
constexpr std::int64_t kForcedDay = 86400;

// Both helpers read what has been recorded so far, so a test calls them after the validation has
// run, or before it to take a starting count.
class ForcedValidation : public SessionServiceTest {
 protected:
  // The session service's own lines of the forced validation and its refresh, in order.
  static std::vector<std::string> forced_lines(const log::testing::CaptureOutput& capture) {
    std::vector<std::string> lines;
    for (const auto& event : capture.events()) {
      if (event.target != kSessionTarget) continue;
      // This prefix covers both "Force validating" and "Force validation:", and leaves out
      // whatever else the session target logs.
      if (event.message.starts_with("Force valid")) {
        lines.push_back(std::string(log::level_name(event.level)) + " " + event.message);
      }
    }
    return lines;
  }
  std::vector<std::string> bearers_of_session_requests() const {
    std::vector<std::string> bearers;
    for (const auto& request : double_->requests()) {
      if (request.method != "GET") continue;
      // The query is cut off before the comparison. Without a '?' find gives npos, and substr then
      // keeps the whole target.
      if (request.target.substr(0, request.target.find('?')) != kForcedSessionRoute) continue;
      // A request without a bearer still gets an entry, so the count of entries is also the count
      // of session requests.
      bearers.push_back(service_double::ServiceDouble::bearer_of(request).value_or("(none)"));
    }
    return bearers;
  }
};

TEST_F(ForcedValidation, ARefreshDueComesFirstAndItsFailureOnlyWarns) {
  constexpr const char* kAsking = "DEBUG Force validating session with API (bypassing cache)";
  constexpr const char* kRefreshing =
      "DEBUG Force validation: token needs refresh, attempting to refresh first";
  constexpr const char* kRefreshed = "DEBUG Force validation: token refreshed successfully";
  // Tells which token the session request must carry: the restored one, or the one a successful
  // refresh put in its place.
  enum class Token { kOld, kNew };
  struct Case {
    const char* name;
    std::int64_t expires_in;
    std::optional<service_double::ScriptedReply> refresh;  // none: the double's own answer
    std::vector<std::string> lines;
    std::size_t refreshes;
    Token validated_with;
  };
  const std::string failed = "WARN Force validation: token refresh failed: ";
  // An expiry 86460 seconds ahead needs no refresh, while 3600 seconds ahead and 60 seconds past
  // both do. In the last two cases the refresh fails, yet the old token still goes to the service
  // and the validation succeeds.
  const Case cases[] = {
      {"expiry beyond the threshold", kForcedDay + 60, std::nullopt, {kAsking}, 0, Token::kOld},
      {"a refresh due, which succeeds",
       3600,
       std::nullopt,
       {kAsking, kRefreshing, kRefreshed},
       1,
       Token::kNew},
      {"a refresh due, whose connection drops",
       3600,
       service_double::ScriptedReply{.drop = true},
       {kAsking, kRefreshing, failed + "Network error: "},
       1,
       Token::kOld},
      {"a refresh due, which the service cannot serve",
       -60,
       service_double::ScriptedReply{503, R"({"error":{"code":"SRV_001","message":"busy"}})", true},
       {kAsking, kRefreshing, failed + "Auth service unavailable: "},
       1,
       Token::kOld},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_service();
    restore(signed_in(30, c.expires_in));
    const std::string old_token = session_.token;
    if (c.refresh) double_->script("POST", std::string(kForcedRefreshRoute), *c.refresh);
    // Both counts are taken before the call and only the growth is checked, so requests recorded
    // earlier don't disturb the case.
    const std::size_t refreshes = requests_to("POST", kForcedRefreshRoute);
    const std::size_t asked = bearers_of_session_requests().size();
    // The capture starts after the restore, so it holds only what the validation logs.
    log::testing::CaptureOutput capture;

    const auto valid = run(service_->force_validate_session());
    ASSERT_TRUE(valid.has_value()) << valid.error().display();
    EXPECT_TRUE(*valid);

    const auto lines = forced_lines(capture);
    // The counts must agree before the loop, which indexes c.lines by the position in lines.
    ASSERT_EQ(lines.size(), c.lines.size()) << ::testing::PrintToString(lines);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // A failure's detail varies with the transport; its start is fixed.
      EXPECT_TRUE(lines[i].starts_with(c.lines[i])) << lines[i];
    }
    EXPECT_EQ(requests_to("POST", kForcedRefreshRoute) - refreshes, c.refreshes);
    const auto bearers = bearers_of_session_requests();
    // Exactly one session request is added in each case, whether the refresh was skipped,
    // succeeded or failed.
    ASSERT_EQ(bearers.size(), asked + 1);
    const account::StoredAuthState now = state();
    if (c.validated_with == Token::kOld) {
      EXPECT_EQ(bearers.back(), old_token);
      EXPECT_EQ(now.session_token, old_token);
    } else {
      // The new token isn't known in advance, so it is checked from two sides: it differs from the
      // old one and equals the one now stored.
      EXPECT_NE(bearers.back(), old_token);
      EXPECT_EQ(std::optional<std::string>(bearers.back()), now.session_token);
    }
    // The validation stamps the state with the service's time even when the refresh before it
    // failed.
    EXPECT_EQ(now.last_validated, service_->now_secs());
    EXPECT_TRUE(now.is_authenticated);
  }
}

// A refresh token the service refuses ends the session before the validation; the validation
// then answers as for nobody signed in, without asking.
TEST_F(ForcedValidation, ARevokedRefreshTokenLeavesNothingToValidate) {
  make_service();
  restore(signed_in(30, 3600));
  // Unlike the 503 and the dropped connection above, this 401 is final: the warning is still
  // logged, but the stored state is cleared and one logout event goes out.
  double_->script("POST", std::string(kForcedRefreshRoute),
                  {401, R"({"error":{"code":"AUTH_002","message":"Session expired"}})", true});
  log::testing::CaptureOutput capture;
  const auto valid = run(service_->force_validate_session());
  ASSERT_TRUE(valid.has_value()) << valid.error().display();
  // A session that has ended is reported as the value false, not as an error.
  EXPECT_FALSE(*valid);
  EXPECT_TRUE(capture.contains(log::Level::warn,
                               "Force validation: token refresh failed: Session expired"));
  EXPECT_EQ(logout_events(), 1u);
  // The whole state is back to its default, so no token is left that a session request could
  // carry.
  EXPECT_EQ(state(), account::StoredAuthState{});
  EXPECT_TRUE(bearers_of_session_requests().empty());
}

TEST_F(ForcedValidation, SignedOutThereIsNothingToRefreshOrAsk) {
  make_service();
  log::testing::CaptureOutput capture;
  const auto valid = run(service_->force_validate_session());
  ASSERT_TRUE(valid.has_value()) << valid.error().display();
  EXPECT_FALSE(*valid);
  // The opening line is logged even with nobody signed in; the refresh lines are missing because
  // there is no token to refresh.
  EXPECT_EQ(
      forced_lines(capture),
      (std::vector<std::string>{"DEBUG Force validating session with API (bypassing cache)"}));
  EXPECT_TRUE(double_->requests().empty());
}

}  // namespace
}  // namespace pelmor::auth::testing
