// The session commands while a user is signed in, through the command table against the service
// double: when a check answers from the validation it remembers and when it asks the service, the
// forced validation that always asks, and forgetting the validation.
#include <gtest/gtest.h>

#include <string>

#include "account_fixture.hpp"
#include "core/log/testing/capture_output.hpp"

namespace pelmor::auth::testing {
namespace {

constexpr std::string_view kCachedSessionRoute = "/api/v1/auth/session";
constexpr std::string_view kCachedRefreshRoute = "/api/v1/auth/refresh";
constexpr std::int64_t kCachedDay = 86400;

class SessionCacheCommands : public AccountCommandsTest {
 protected:
  std::size_t session_requests() const { return requests_to("GET", kCachedSessionRoute); }
  std::size_t refresh_requests() const { return requests_to("POST", kCachedRefreshRoute); }

  // The reply of a command that must succeed.
  std::string ok(std::string command) {
    const auto reply = call(command);
    EXPECT_EQ(reply.status, commands::ReplyStatus::kOk) << command << ": " << reply.body;
    return reply.body;
  }
};

// Validated 30 s ago with a week to go: the plain check trusts that, the forced one asks anyway,
// each time it is called.
TEST_F(SessionCacheCommands, ForcedValidationAsksTheServiceAlthoughTheCacheIsFresh) {
  restore(signed_in(30, 7 * kCachedDay));
  log::testing::CaptureOutput capture;
  EXPECT_EQ(ok("is_authenticated"), "true");
  EXPECT_EQ(session_requests(), 0u);
  EXPECT_TRUE(capture.contains(log::Level::debug, "Using cached session validation"));

  EXPECT_EQ(ok("force_validate_session"), "true");
  ASSERT_EQ(session_requests(), 1u);
  EXPECT_EQ(service_double::ServiceDouble::bearer_of(double_->requests().back()), session_.token);
  EXPECT_EQ(state().last_validated, service_->now_secs());
  EXPECT_EQ(ok("force_validate_session"), "true");
  EXPECT_EQ(session_requests(), 2u);

  EXPECT_EQ(
      capture.find(log::Level::debug, "Force validating session with API (bypassing cache)").size(),
      2u);
  // Its expiry is a week away: nothing to refresh first.
  EXPECT_FALSE(capture.contains(log::Level::debug, "Force validation: token needs refresh"));
  EXPECT_EQ(refresh_requests(), 0u);
  // What the service answered is trusted again: the plain check stays off the network.
  EXPECT_EQ(ok("is_authenticated"), "true");
  EXPECT_EQ(session_requests(), 2u);
}

// Forgetting the validation makes the next plain check ask the service; only a session that
// expired within the offline grace is still answered from memory, with a refresh behind it.
TEST_F(SessionCacheCommands, AfterInvalidationTheNextCheckAsksTheServiceUnlessWithinTheGrace) {
  struct Case {
    const char* name;
    std::int64_t expires_in;
    std::size_t asks;
    std::size_t refreshes;  // the awaited one and the one in the background
  };
  const Case cases[] = {
      {"a week ahead", 7 * kCachedDay, 1, 0},
      {"expired two days ago, the service refusing refreshes", -2 * kCachedDay, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restore(signed_in(30, c.expires_in));
    if (c.refreshes > 0) {
      double_->script("POST", std::string(kCachedRefreshRoute),
                      {503, R"({"error":{"code":"SRV_001","message":"busy"}})", true}, c.refreshes);
    }
    const account::StoredAuthState before = state();
    const auto stored_before = store_->get();

    EXPECT_EQ(ok("invalidate_session_cache"), "null");
    account::StoredAuthState expected = before;
    expected.last_validated = 0;
    EXPECT_EQ(state(), expected);
    // Only this run forgets: the stored session keeps its time.
    EXPECT_EQ(store_->get(), stored_before);

    const std::size_t asked = session_requests();
    const std::size_t refreshed = refresh_requests();
    EXPECT_EQ(ok("is_authenticated"), "true");
    runtime_.wait_idle();
    EXPECT_EQ(session_requests() - asked, c.asks);
    EXPECT_EQ(refresh_requests() - refreshed, c.refreshes);
  }
}

TEST_F(SessionCacheCommands, EachInvalidationLogsAndASignedOutOneChangesNothing) {
  log::testing::CaptureOutput capture;
  // Nobody signed in yet.
  EXPECT_EQ(ok("invalidate_session_cache"), "null");
  EXPECT_FALSE(capture.contains(log::Level::debug, "Session cache invalidated"));
  EXPECT_EQ(state(), account::StoredAuthState{});
  EXPECT_TRUE(double_->requests().empty());

  restore(signed_in(30, 7 * kCachedDay));
  EXPECT_EQ(ok("invalidate_session_cache"), "null");
  EXPECT_EQ(ok("invalidate_session_cache"), "null");
  const auto invalidated = capture.find(log::Level::debug, "Session cache invalidated");
  ASSERT_EQ(invalidated.size(), 2u);
  for (const auto& event : invalidated) {
    EXPECT_EQ(event.target, "pelmor::features::auth::service::state");
  }
  EXPECT_EQ(state().last_validated, std::optional<std::int64_t>(0));
  EXPECT_EQ(ok("is_cached_authenticated"), "true");
  EXPECT_EQ(ok("get_session_token"), "\"" + session_.token + "\"");
  EXPECT_TRUE(double_->requests().empty());
}

}  // namespace
}  // namespace pelmor::auth::testing
