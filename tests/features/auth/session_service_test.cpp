// The session service against the service double: when it asks the service, what each answer
// does to the session in memory and in the store, the retries and their waits, the token refresh,
// sign-in and sign-out, the permissions cache and the health probe.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>
#include <future>
#include <thread>

#include "core/http/testing/loopback_server.hpp"
#include "core/log/testing/capture_output.hpp"
#include "session_fixture.hpp"

namespace pelmor::auth::testing {
namespace {

using account::AuthServiceError;
using account::StoredAuthState;
using service_double::ScriptedReply;
using Kind = AuthServiceError::Kind;

// requests_to() compares these paths with the request target after cutting it at the question
// mark, so they hold the path alone, without a query.
constexpr std::string_view kSessionPath = "/api/v1/auth/session";
constexpr std::string_view kRefreshPath = "/api/v1/auth/refresh";
// One day in seconds. It is also the distance to expiry at which a refresh falls due, so a test
// that wants no refresh puts the expiry 2 or 10 days ahead.
constexpr std::int64_t kDay = 86400;

class ValidationTest : public SessionServiceTest {};

// Varies the age of the last validation around the 120 s limit and compares the number of session
// requests before and after the check. All four expiries lie two days ahead, so a refresh cannot
// answer in place of the session request.
TEST_F(ValidationTest, WhenTheServiceIsAsked) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> age;  // of last_validated; none: never validated
    std::int64_t expires_in;
    bool asks;
  };
  // An age below 120 s is trusted and 120 s itself is not. A negative age puts last_validated
  // after the current time, here 30 s ahead, and counts as no validation at all rather than as a
  // very recent one.
  const Case cases[] = {
      {"validated 119 s ago", 119, 2 * kDay, false},
      {"validated 120 s ago", 120, 2 * kDay, true},
      {"never validated", std::nullopt, 2 * kDay, true},
      {"validated in the future (clock set back)", -30, 2 * kDay, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new service for each case starts with an empty state in memory. It has to exist before
    // signed_in(), which takes the current time from it.
    make_service();
    StoredAuthState stored = signed_in(c.age.value_or(0), c.expires_in);
    // signed_in(0) has stamped both times with now. Only last_validated is removed, so the
    // permissions still look fresh and the missing stamp alone must cause the request.
    if (!c.age) stored.last_validated.reset();
    restore(stored);
    // The double keeps its requests over all the cases, so each case counts from here and not from
    // zero.
    const std::size_t before = requests_to("GET", kSessionPath);
    const auto valid = run(service_->validate_session());
    ASSERT_TRUE(valid.has_value());
    EXPECT_TRUE(*valid);
    EXPECT_EQ(requests_to("GET", kSessionPath) - before, c.asks ? 1u : 0u);
  }
}

// Walks both sides of the two expiry limits. Such one-second borders can be tested because the
// virtual clock stands still while the work finishes without a timed wait.
TEST_F(ValidationTest, TheRefreshThresholdAndTheGracePeriod) {
  make_service();
  // 86400 s before expiry a refresh is due, 86401 s before it is not.
  restore(signed_in(10, kDay));
  EXPECT_TRUE(run(service_->should_refresh_token()));
  restore(signed_in(10, kDay + 1));
  EXPECT_FALSE(run(service_->should_refresh_token()));

  // Expired exactly 604800 s ago: tolerated, with a refresh in the background.
  restore(signed_in(10, -604800));
  // Taken after the restore, so that a request sent while loading the session would not be counted
  // as the background refresh of the check below.
  const std::size_t refreshes = requests_to("POST", kRefreshPath);
  EXPECT_FALSE(run(service_->needs_api_validation()));
  runtime_.wait_idle();
  EXPECT_EQ(requests_to("POST", kRefreshPath), refreshes + 1);
  // 604801 s ago: the service must be asked.
  restore(signed_in(10, -604801));
  EXPECT_TRUE(run(service_->needs_api_validation()));
  // Expired a moment ago and never validated: the expiry decides.
  StoredAuthState fresh_expiry = signed_in(0, -1);
  // With an expiry still ahead, a missing validation means the service is asked. Here the expiry
  // is 1 s past, which lies within the grace period, and that is enough for the answer false.
  fresh_expiry.last_validated.reset();
  restore(fresh_expiry);
  EXPECT_FALSE(run(service_->needs_api_validation()));
}

// An expiry that cannot be parsed must count neither as due for a refresh nor as expired. The
// planted value of exactly one day would have made a refresh due, had it not been replaced by the
// text.
TEST_F(ValidationTest, AnUnreadableExpiryIsWarnedAboutAndIgnored) {
  make_service();
  StoredAuthState stored = signed_in(10, kDay);
  stored.expires_at = "tomorrow";
  restore(stored);
  log::testing::CaptureOutput capture;
  EXPECT_FALSE(run(service_->should_refresh_token()));
  EXPECT_TRUE(capture.contains(log::Level::warn, "Invalid expires_at format: tomorrow"));
  // Validated 10 s ago, the session is answered as valid from memory. A refresh request here would
  // mean that the unreadable text was taken for an expiry that is close or past.
  EXPECT_TRUE(run(service_->validate_session()).value());
  EXPECT_EQ(requests_to("POST", kRefreshPath), 0u);
}

// Checks what the service does with a successful reply whose contents it may not accept. The
// session type is compared without regard to case but with its spaces, while the status must match
// exactly: "DESKTOP" passes, "desktop " fails, and "Suspended" does not count as suspended.
TEST_F(ValidationTest, ReplyChecks) {
  struct Case {
    const char* name;
    std::string session_type;
    std::string status;
    std::optional<Kind> error;  // none: accepted
  };
  const Case cases[] = {
      {"DESKTOP in capitals", "DESKTOP", "active", std::nullopt},
      {"a web session", "web", "active", Kind::kInvalidSessionType},
      {"desktop with a space", "desktop ", "active", Kind::kInvalidSessionType},
      {"Suspended is not suspended", "desktop", "Suspended", std::nullopt},
      {"a suspended user", "desktop", "suspended", Kind::kAccountSuspended},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Registers the account again with the type and status of this case. This comes before
    // signed_in(), which opens the session the double will report on.
    double_->add_account({"ada@example.com", "pw", session_user(c.status), std::nullopt,
                          c.session_type});
    make_service();
    restore(signed_in(500, 10 * kDay));
    const std::size_t events = logout_events();
    // Calls the request directly and so skips the decision whether a validation is due.
    const auto valid = run(service_->validate_session_with_api());
    if (!c.error) {
      ASSERT_TRUE(valid.has_value()) << valid.error().display();
      EXPECT_TRUE(*valid);
      const StoredAuthState now = state();
      EXPECT_EQ(now.last_validated, service_->now_secs());
      // The restored user was "active". Finding "Suspended" here shows that the user in memory was
      // replaced by the one in the reply.
      EXPECT_EQ(now.user->status, c.status);
      EXPECT_EQ(crash_->last(), std::optional<std::string>("u1"));
    } else {
      ASSERT_FALSE(valid.has_value());
      EXPECT_EQ(valid.error().kind(), *c.error);
      // A reply that fails the checks ends the session everywhere: in memory, in the store and
      // with crash reporting.
      EXPECT_EQ(state(), StoredAuthState{});
      EXPECT_FALSE(store_->get().has_value());
      // last() gives nullopt for an empty list as well as for a withdrawn user. The first case has
      // already recorded "u1" in the same recorder, so in the second case nullopt can only come
      // from a later call that withdrew it.
      EXPECT_EQ(crash_->last(), std::nullopt);
    }
    // The local checks never tell the front end to sign out.
    EXPECT_EQ(logout_events(), events);
  }
}

// Refusals sent by the service itself, as opposed to replies that fail the local checks. Some end
// the session and raise the sign-out event, the others leave everything as it was.
TEST_F(ValidationTest, RefusalsOfTheService) {
  struct Case {
    const char* name;
    ScriptedReply reply;
    Kind kind;
    bool cleared;
    bool event;
  };
  // The status alone does not decide. Two cases answer 401, yet AUTH_002 clears the session and
  // AUTH_001 keeps it, so the code in the body has to be read.
  const Case cases[] = {
      {"expired", {401, R"({"error":{"code":"AUTH_002","message":"x"}})", true}, Kind::kSessionExpired,
       true, true},
      {"suspended", {403, R"({"error":{"code":"AUTH_005","message":"x"}})", true},
       Kind::kAccountSuspended, true, true},
      {"busy", {503, R"({"error":"busy"})", true}, Kind::kServiceUnavailable, false, false},
      {"invalid credentials", {401, R"({"error":{"code":"AUTH_001","message":"x"}})", true},
       Kind::kApiError, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_service();
    // Validated 500 s ago is past the 120 s limit, so validate_session() really asks and meets the
    // scripted reply. Ten days to expiry keep the refresh out of the way.
    restore(signed_in(500, 10 * kDay));
    const StoredAuthState before = state();
    double_->script("GET", std::string(kSessionPath), c.reply);
    const std::size_t events = logout_events();
    const std::size_t requests = requests_to("GET", kSessionPath);
    const auto valid = run(service_->validate_session());
    ASSERT_FALSE(valid.has_value());
    EXPECT_EQ(valid.error().kind(), c.kind);
    EXPECT_EQ(requests_to("GET", kSessionPath) - requests, 1u);  // refusals are not retried
    EXPECT_EQ(state() == StoredAuthState{}, c.cleared);
    if (!c.cleared) {
      // The comparison covers last_validated too. A refusal that keeps the session must not renew
      // its time, or the next check would trust a validation that never succeeded.
      EXPECT_EQ(state(), before);
    }
    // The event goes with the clearing here. In ReplyChecks the session is cleared as well, but
    // without an event.
    EXPECT_EQ(logout_events() - events, c.event ? 1u : 0u);
  }
}

// A "not modified" answer comes back as an error of its own kind, not as a confirmation of the
// session.
TEST_F(ValidationTest, NotModifiedKeepsTheSession) {
  make_service();
  restore(signed_in(500, 10 * kDay));
  const StoredAuthState before = state();
  double_->script_not_modified("GET", std::string(kSessionPath), "{}");
  log::testing::CaptureOutput capture;
  const auto valid = run(service_->validate_session());
  ASSERT_FALSE(valid.has_value());
  EXPECT_EQ(valid.error().kind(), Kind::kNotModified);
  // The time of the last validation is unchanged as well, still 500 s old, so the next plain check
  // will ask the service again.
  EXPECT_EQ(state(), before);
  EXPECT_TRUE(capture.contains(log::Level::warn,
                               "Unknown error during session validation, keeping session"));
}

TEST_F(ValidationTest, NoTokenClearsLeftoversButNotAnEmptyState) {
  make_service();
  // A completely empty state: false, nothing cleared, nothing saved.
  EXPECT_FALSE(run(service_->validate_session_with_api()).value());
  // The count can start from zero because this test does not call restore(), which saves through
  // the same store and would raise it.
  EXPECT_EQ(store_->saves, 0);
  // Invalidating the permissions while signed out leaves the mark 0 behind: a leftover, which the
  // validation clears (and saves) before it answers false.
  run(service_->invalidate_permissions_cache());
  EXPECT_EQ(state().permissions_last_validated, 0);
  // The same call as at the start, but now the state differs from an empty one by a single field.
  // That is enough to make it clear and save once.
  EXPECT_FALSE(run(service_->validate_session_with_api()).value());
  EXPECT_EQ(state(), StoredAuthState{});
  EXPECT_EQ(store_->saves, 1);
  EXPECT_TRUE(double_->requests().empty());
}

// Checks how many attempts are made and how far the virtual clock moves in the pauses between
// them, for several settings of attempts and base delay.
TEST_F(ValidationTest, RetriesWaitTwoThenThirtySeconds) {
  struct Case {
    std::uint32_t attempts;
    std::uint64_t base;
    std::size_t requests;
    // Whole seconds on the virtual clock, as measured by run(). Real time spent on connecting does
    // not enter into it.
    std::int64_t waited;
  };
  // Pauses lie between attempts, so three attempts have two. With base 1 the second pause would be
  // 1000 * 1000 ms, which the cap cuts to 30 s, and 1 + 30 gives 31. A setting of 0 attempts still
  // makes one, and 50 are cut to ten.
  const Case cases[] = {
      {3, 2, 3, 32},  // 2 s, then 2000 * 2000 ms capped at 30 s
      {3, 1, 3, 31},  // 1 s, then 30 s
      {3, 0, 3, 0},   // no pause
      {1, 2, 1, 0},
      {0, 2, 1, 0},
      {50, 0, 10, 0},  // never more than ten attempts
  };
  // No server sees these attempts, so they cannot be counted as requests. The warnings in the log
  // are counted instead.
  const std::string unreachable = closed_origin();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.attempts << " attempts, base " << c.base);
    AuthTimingConfig timing;
    timing.max_retry_attempts = c.attempts;
    timing.retry_base_delay_secs = c.base;
    make_service_for(unreachable, timing);
    // The tokens still come from the running double, although the service under test points at the
    // closed origin.
    restore(signed_in(500, 10 * kDay));
    log::testing::CaptureOutput capture;
    const auto valid = run(service_->validate_session());
    ASSERT_FALSE(valid.has_value());
    EXPECT_EQ(valid.error().kind(), Kind::kNetworkError);
    // Has to be read before the next run(), which overwrites it. The later
    // is_cached_authenticated() goes through run() and would leave its own time here.
    EXPECT_EQ(waited.count(), c.waited);
    // One line for every attempt, the last one included.
    EXPECT_EQ(capture.find(log::Level::warn, "Network error during session validation, will retry")
                  .size(),
              c.requests);
    EXPECT_TRUE(capture.contains(log::Level::warn,
                                 "Network error during session validation, keeping session"));
    // Kept for later.
    EXPECT_TRUE(run(service_->is_cached_authenticated()));
  }
}

// Signs out while a validation is under way. The late reply describes a session that was valid
// when the request was sent, and applying it would sign the user in again.
TEST_F(ValidationTest, AReplyForATokenNoLongerHeldIsNotApplied) {
  make_service();
  restore(signed_in(500, 10 * kDay));
  ScriptedReply slow;
  slow.delay = std::chrono::milliseconds(400);
  // A complete reply for the session, so that nothing but the missing token can be the reason for
  // not applying it.
  slow.body = double_->login_response_json(session_);
  double_->script("GET", std::string(kSessionPath), slow);
  std::optional<AuthResult<bool>> valid;
  // Spawned by hand because run() would return only after the validation had ended, leaving no
  // moment for the sign-out in between. The task writes its result into valid, which may be read
  // once the task has finished.
  auto task = runtime::spawn(runtime_, keep(service_->validate_session_with_api(), &valid));
  // The sign-out must not start before the request has reached the double. Otherwise the
  // validation could find no token and never send anything, and the race would not be tested.
  ASSERT_TRUE(double_->wait_for_requests(1, std::chrono::seconds(5)));
  EXPECT_TRUE(run(service_->logout()).has_value());
  runtime_.wait_idle();
  ASSERT_TRUE(task.finished());
  ASSERT_TRUE(valid->has_value());
  // The outcome is a plain false and not an error: nobody is signed in any more. A refresh
  // overtaken in the same way fails instead.
  EXPECT_FALSE(**valid);
  EXPECT_EQ(state(), StoredAuthState{});
  EXPECT_FALSE(store_->get().has_value());
}

// ---- Token refresh ------------------------------------------------------------------------

class RefreshTest : public SessionServiceTest {};

// The double never handed out "r1", so it refuses the token by itself, without a scripted reply.
// That refusal ends the session in memory and in the store and raises one sign-out event.
TEST_F(RefreshTest, TheBodyIsTheRefreshTokenAloneAndARevokedOneClears) {
  make_service();
  StoredAuthState stored = signed_in(10, 3600);
  stored.refresh_token = "r1";
  restore(stored);
  const auto refreshed = run(service_->refresh_access_token());
  ASSERT_FALSE(refreshed.has_value());
  EXPECT_EQ(refreshed.error().kind(), Kind::kSessionExpired);
  const auto requests = double_->requests();
  ASSERT_FALSE(requests.empty());
  // The whole body is compared as text, so a further field or other spacing would fail here.
  EXPECT_EQ(requests.back().body, R"({"refresh_token":"r1"})");
  EXPECT_FALSE(requests.back().headers.contains("Authorization"));
  EXPECT_EQ(logout_events(), 1u);
  EXPECT_EQ(state(), StoredAuthState{});
  EXPECT_FALSE(store_->get().has_value());
}

// The counterpart of the revoked token: the same request is refused with AUTH_001, which says
// nothing about the session being over, so state and events stay untouched.
TEST_F(RefreshTest, AnotherRefusalKeepsTheSession) {
  make_service();
  restore(signed_in(10, 3600));
  const StoredAuthState before = state();
  double_->script("POST", std::string(kRefreshPath),
                  {401, R"({"error":{"code":"AUTH_001","message":"Invalid credentials"}})", true});
  const auto refreshed = run(service_->refresh_access_token());
  ASSERT_FALSE(refreshed.has_value());
  EXPECT_EQ(refreshed.error().kind(), Kind::kApiError);
  EXPECT_EQ(state(), before);
  EXPECT_EQ(logout_events(), 0u);
}

TEST_F(RefreshTest, RotationStoresTheNewPairAndTheOldTokenIsRefusedAfterwards) {
  make_service();
  // Both conditions hold at once: the validation is 500 s old and the expiry is an hour away. The
  // refresh comes first, and its success stands for the validation, which is why last_validated
  // becomes the current time.
  restore(signed_in(500, 3600));
  // Copied before the refresh replaces it, to be presented again at the end of the test.
  const std::string old_refresh = session_.refresh_token;
  // Close to expiry: validation refreshes and answers without asking for the session.
  EXPECT_TRUE(run(service_->validate_session()).value());
  EXPECT_EQ(requests_to("GET", kSessionPath), 0u);
  const StoredAuthState now = state();
  EXPECT_NE(now.refresh_token, old_refresh);
  EXPECT_EQ(now.last_validated, service_->now_secs());
  // The new pair is what the store holds, protected.
  service_.reset();
  // Acts as a restart on the same store. The new service has nothing in memory, so the token it
  // reports must have been read back from what the refresh saved.
  make_service();
  ASSERT_TRUE(run(service_->check_stored_session()).value());
  EXPECT_EQ(state().session_token, now.session_token);
  // The old refresh token, used again, is refused and ends the session.
  StoredAuthState replay = now;
  // Everything but the refresh token stays current, so the refusal that follows is due to the
  // reused token alone.
  replay.refresh_token = old_refresh;
  restore(replay);
  const auto again = run(service_->refresh_access_token());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), Kind::kSessionExpired);
  EXPECT_EQ(state(), StoredAuthState{});
}

// Refresh tokens are replaced on use, so a second request with the same token would be refused and
// end the session. Both callers must therefore share one request and both report success.
TEST_F(RefreshTest, TwoRefreshesAtOnceSendOneRequest) {
  make_service();
  restore(signed_in(10, 3600));
  ScriptedReply slow;
  // Keeps the first refresh unanswered for 300 ms, so that the second starts while it is still
  // under way.
  slow.delay = std::chrono::milliseconds(300);
  slow.body = R"({"token":"t2","refresh_token":"r2","expires_at":"2030-01-01T00:00:00Z"})";
  double_->script("POST", std::string(kRefreshPath), slow);
  std::optional<AuthResult<void>> first;
  std::optional<AuthResult<void>> second;
  auto a = runtime::spawn(runtime_, keep(service_->refresh_access_token(), &first));
  auto b = runtime::spawn(runtime_, keep(service_->refresh_access_token(), &second));
  runtime_.wait_idle();
  // Both tasks write into first and second, so these are read after both have ended.
  ASSERT_TRUE(a.finished() && b.finished());
  EXPECT_TRUE(first->has_value());
  EXPECT_TRUE(second->has_value());
  EXPECT_EQ(requests_to("POST", kRefreshPath), 1u);
  EXPECT_EQ(state().session_token, std::optional<std::string>("t2"));
}

// The double answers with a usable new pair after the user has signed out. Storing it would undo
// the sign-out, so the pair is dropped and the refresh reports an error.
TEST_F(RefreshTest, ARefreshRacingASignOutLeavesItSignedOut) {
  make_service();
  restore(signed_in(10, 3600));
  ScriptedReply slow;
  slow.delay = std::chrono::milliseconds(400);
  slow.body = R"({"token":"t2","refresh_token":"r2","expires_at":"2030-01-01T00:00:00Z"})";
  double_->script("POST", std::string(kRefreshPath), slow);
  std::optional<AuthResult<void>> refreshed;
  auto task = runtime::spawn(runtime_, keep(service_->refresh_access_token(), &refreshed));
  // Makes sure the refresh has sent its request before the sign-out begins, so the two really
  // overlap.
  ASSERT_TRUE(double_->wait_for_requests(1, std::chrono::seconds(5)));
  EXPECT_TRUE(run(service_->logout()).has_value());
  runtime_.wait_idle();
  ASSERT_TRUE(task.finished());
  EXPECT_FALSE(refreshed->has_value());
  EXPECT_EQ(state(), StoredAuthState{});
  EXPECT_FALSE(store_->get().has_value());
}

// ---- The store ----------------------------------------------------------------------------

class StoreTest : public SessionServiceTest {};

// The password is accepted, but the save fails. The sign-in then reports a storage error and the
// previous session stays in memory, so memory does not get ahead of the disk.
TEST_F(StoreTest, ASignInThatCannotBeStoredDidNotHappen) {
  make_service();
  restore(signed_in(10, 10 * kDay));
  const StoredAuthState before = state();
  // Set after restore(), which saves through the same store and would use up the one failure.
  store_->failing_saves = 1;
  const auto login = run(service_->login("ada@example.com", "pw"));
  ASSERT_FALSE(login.has_value());
  EXPECT_EQ(login.error().kind(), Kind::kStorageError);
  EXPECT_EQ(login.error().text(), "disk full");
  EXPECT_EQ(state(), before);
}

// When the emptied store cannot be written, the old session would still be on disk and come back
// at the next start. Removing the file prevents that, while the caller still gets the storage
// error.
TEST_F(StoreTest, AClearingThatCannotBeSavedRemovesTheFile) {
  make_service();
  restore(signed_in(10, 10 * kDay));
  run(service_->store_pending_oauth_registration({session_user("pending"), "st"}));
  const auto path = folder_.path() / std::string(account::kAuthSessionStorePath);
  // Without a file at this point, finding none at the end would prove nothing.
  ASSERT_TRUE(std::filesystem::exists(path));
  // Two failures in a row, so that a second save would fail too. FlakyStore passes discard_file()
  // on without failing it.
  store_->failing_saves = 2;
  const auto cleared = run(service_->clear_auth_state());
  ASSERT_FALSE(cleared.has_value());
  EXPECT_EQ(cleared.error().kind(), Kind::kStorageError);
  EXPECT_EQ(store_->discards, 1);
  EXPECT_FALSE(std::filesystem::exists(path));
  // A registration still pending is forgotten together with the session, even though the saving
  // failed.
  EXPECT_EQ(run(service_->pending_oauth_user()), std::nullopt);
  EXPECT_EQ(crash_->last(), std::nullopt);
  EXPECT_EQ(state(), StoredAuthState{});
}

// Holds the one thread for blocking work of the runtime it runs on until `release` is set.
asio::awaitable<void> hold_blocking_thread(std::promise<void>* holding,
                                           std::shared_future<void> release) {
  auto job = [holding, release] {
    // Tells the test that the thread is now taken. The promise can be set once, so each promise
    // serves for one such job.
    holding->set_value();
    release.wait();
  };
  co_await runtime::run_blocking(job);
}

// The pool for blocking work runs its jobs in no fixed order, so a sign-out's disk job may come
// after the disk job of a sign-in that followed it. The sign-out runs here on a runtime whose
// only thread for blocking work is held, which makes that order certain: the clearing must then
// leave the newer session in the file, and its user with crash reporting.
TEST_F(StoreTest, ASignInAfterASignOutSurvivesTheSignOutsLateDiskJob) {
  make_service();
  restore(signed_in(10, 10 * kDay));
  runtime::RuntimeOptions one_blocking_thread;
  one_blocking_thread.worker_threads = 1;
  one_blocking_thread.max_blocking_threads = 1;
  runtime::Runtime late(one_blocking_thread);
  std::promise<void> holding;
  std::promise<void> release;
  auto hold = runtime::spawn(late, hold_blocking_thread(&holding, release.get_future().share()));
  // Waits until the job has really taken the thread. A sign-out spawned earlier could have its
  // disk job run first, and the order the test needs would be lost.
  holding.get_future().wait();

  std::optional<AuthResult<void>> cleared;
  // Spawned on the second runtime, although the service was made for runtime_. The blocking work
  // of this sign-out thus queues behind the held thread, while the sign-in below runs on the
  // fixture's runtime and is not held up.
  auto sign_out = runtime::spawn(late, keep(service_->clear_auth_state(), &cleared));
  // The sign-out has emptied the state in memory; its disk job waits for the held thread.
  for (int round = 0; round < 5000 && state() != StoredAuthState{}; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(state(), StoredAuthState{});
  const auto login = run(service_->login("ada@example.com", "pw"));
  ASSERT_TRUE(login.has_value()) << login.error().display();
  const std::optional<std::string> token = state().session_token;
  ASSERT_TRUE(token.has_value());
  // The sign-in is already on disk while the disk job of the earlier sign-out is still waiting.
  // This is the order the test is about.
  ASSERT_TRUE(store_->get().has_value());

  release.set_value();
  runtime::block_on(late, sign_out.wait());
  ASSERT_TRUE(cleared.has_value());
  // The late job counts as a success although it leaves the file as it is, since what it meant to
  // remove has already been replaced.
  EXPECT_TRUE(cleared->has_value());
  EXPECT_TRUE(hold.finished());
  late.shutdown();
  EXPECT_EQ(state().session_token, token);
  EXPECT_EQ(crash_->last(), std::optional<std::string>("u1"));
  ASSERT_TRUE(store_->get().has_value()) << "the sign-out's clearing took the sign-in off disk";
  // The next start is signed in with the sign-in's session.
  service_.reset();
  make_service();
  EXPECT_TRUE(run(service_->check_stored_session()).value());
  EXPECT_EQ(state().session_token, token);
}

TEST_F(StoreTest, SignInSignOutAndRestart) {
  make_service();
  const auto login = run(service_->login("ada@example.com", "pw"));
  ASSERT_TRUE(login.has_value()) << login.error().display();
  // A sign-in can succeed as a call and still not sign anybody in, for example with a second
  // factor pending, so the kind of result is checked as well.
  ASSERT_TRUE(std::holds_alternative<account::AuthLoginResult::Success>(login->value));
  EXPECT_EQ(crash_->last(), std::optional<std::string>("u1"));
  // The stored value is sealed: the token does not appear in the file.
  const std::string token = *state().session_token;
  EXPECT_EQ(store_->get()->dump().find(token), std::string::npos);
  service_.reset();
  make_service();
  // The token that cannot be found in the stored text can still be read back by a new service on
  // the same store.
  EXPECT_TRUE(run(service_->check_stored_session()).value());
  EXPECT_EQ(state().session_token, token);
  EXPECT_TRUE(run(service_->logout()).has_value());
  EXPECT_EQ(requests_to("POST", "/api/v1/auth/logout"), 1u);
  EXPECT_EQ(double_->requests().back().body, "null");
  EXPECT_FALSE(store_->get().has_value());
  // Without a token nothing is sent.
  EXPECT_TRUE(run(service_->logout()).has_value());
  EXPECT_EQ(requests_to("POST", "/api/v1/auth/logout"), 1u);
}

TEST_F(StoreTest, LoginLogsTheMaskedAddressAndARefusalEmitsNothing) {
  make_service();
  log::testing::CaptureOutput capture;
  const auto refused = run(service_->login("ada@example.com", "wrong"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), Kind::kApiError);
  EXPECT_TRUE(capture.contains(log::Level::debug, "Attempting login for user: a***@example.com"));
  EXPECT_FALSE(capture.contains(log::Level::debug, "wrong"));
  EXPECT_EQ(logout_events(), 0u);
}

// The second factor is no failure: the call returns a result of its own kind, and the state stays
// empty until the sign-in is completed.
TEST_F(StoreTest, ATwoFactorChallengeStoresNothing) {
  double_->add_account({"mfa@example.com", "pw", session_user(), std::string("123456")});
  make_service();
  const auto login = run(service_->login("mfa@example.com", "pw"));
  ASSERT_TRUE(login.has_value());
  EXPECT_TRUE(std::holds_alternative<account::AuthLoginResult::MfaRequired>(login->value));
  EXPECT_EQ(state(), StoredAuthState{});
}

// ---- Permissions --------------------------------------------------------------------------

class PermissionsTest : public SessionServiceTest {
 protected:
  // Loads a session validated 10 s ago, whatever the age of the list. A session request seen
  // afterwards is then due to the list and not to the session. A negative age puts the list's time
  // in the future.
  void restore_with_list_age(std::int64_t list_age) {
    StoredAuthState stored = signed_in(10, 10 * kDay);
    stored.permissions_last_validated = service_->now_secs() - list_age;
    restore(stored);
  }
};

// The request count runs on through the whole test and each step adds one or none: 0, 1, 1, 2, 3.
// The limit is 3600 s, with 3599 still trusted.
TEST_F(PermissionsTest, TheListIsTrustedForAnHour) {
  make_service();
  restore_with_list_age(3599);
  EXPECT_TRUE(run(service_->has_permission("scan")).value());
  EXPECT_EQ(requests_to("GET", kSessionPath), 0u);
  restore_with_list_age(3600);
  EXPECT_TRUE(run(service_->has_permission("scan")).value());
  EXPECT_EQ(requests_to("GET", kSessionPath), 1u);
  // Fetched just now: no request, until the cache is invalidated.
  EXPECT_TRUE(run(service_->has_permission("clean")).value());
  EXPECT_EQ(requests_to("GET", kSessionPath), 1u);
  // This sets the list's time to 0, which makes the list far older than an hour, so the next check
  // fetches it.
  run(service_->invalidate_permissions_cache());
  EXPECT_TRUE(run(service_->has_permission("clean")).value());
  EXPECT_EQ(requests_to("GET", kSessionPath), 2u);
  // A list from the future (the clock went back) is fetched again.
  restore_with_list_age(-100);
  EXPECT_TRUE(run(service_->has_permission("clean")).value());
  EXPECT_EQ(requests_to("GET", kSessionPath), 3u);
}

TEST_F(PermissionsTest, ADueValidationBringsTheListWithoutASecondRequest) {
  make_service();
  // Both times are 500 s old. That is past the 120 s of the session but well within the hour of
  // the list, so the session is asked about and its reply renews the list as well.
  restore(signed_in(500, 10 * kDay));
  log::testing::CaptureOutput capture;
  EXPECT_TRUE(run(service_->has_permission("clean")).value());
  EXPECT_EQ(requests_to("GET", kSessionPath), 1u);
  EXPECT_TRUE(capture.contains(log::Level::debug,
                               "Permissions cache is valid (validated 0 seconds ago)"));
}

TEST_F(PermissionsTest, NamesMatchExactly) {
  make_service();
  restore_with_list_age(10);
  EXPECT_TRUE(run(service_->has_permission("scan")).value());
  EXPECT_FALSE(run(service_->has_permission("Scan")).value());
  EXPECT_FALSE(run(service_->has_permission("scan ")).value());
  EXPECT_FALSE(run(service_->has_permission("sca")).value());
  EXPECT_TRUE(run(service_->has_any_permission({"x", "clean"})).value());
  // An empty request has no name that could match, so "any" is false, while "all" has nothing that
  // could be missing and is true. Naming a permission twice makes no difference.
  EXPECT_FALSE(run(service_->has_any_permission({})).value());
  EXPECT_TRUE(run(service_->has_all_permissions({})).value());
  EXPECT_TRUE(run(service_->has_all_permissions({"scan", "clean", "scan"})).value());
  EXPECT_FALSE(run(service_->has_all_permissions({"scan", "admin"})).value());
  EXPECT_EQ(requests_to("GET", kSessionPath), 0u);
}

TEST_F(PermissionsTest, SignedOut) {
  make_service();
  EXPECT_FALSE(run(service_->has_permission("scan")).value());
  // The empty list is granted even with nobody signed in, so a true from this call does not show
  // that there is a user.
  EXPECT_TRUE(run(service_->has_all_permissions({})).value());
  EXPECT_FALSE(run(service_->has_all_permissions({"scan"})).value());
  EXPECT_TRUE(run(service_->get_cached_permissions()).empty());
  // A check answers false when signed out, whereas a forced refresh has no list to return and
  // reports an expired session, without sending a request.
  const auto forced = run(service_->force_refresh_permissions());
  ASSERT_FALSE(forced.has_value());
  EXPECT_EQ(forced.error().display(), "Session expired");
  EXPECT_TRUE(double_->requests().empty());
}

TEST_F(PermissionsTest, ARefreshTakesOnlyTheListsAndAFailureKeepsThem) {
  make_service();
  restore_with_list_age(10);
  account::User changed = session_user();
  changed.permissions = {"admin"};
  changed.roles = {"staff"};
  changed.username = "renamed";
  // Changes the name along with the lists, to show which parts of the reply are taken over. The
  // lists become "admin" and "staff", while the name stays "ada".
  double_->add_account({"ada@example.com", "pw", changed, std::nullopt});
  EXPECT_TRUE(run(service_->force_refresh_permissions()).has_value());
  StoredAuthState now = state();
  EXPECT_EQ(now.user->permissions, std::vector<std::string>{"admin"});
  EXPECT_EQ(now.user->roles, std::vector<std::string>{"staff"});
  EXPECT_EQ(now.user->username, "ada");
  EXPECT_EQ(now.permissions_last_validated, service_->now_secs());
  // A failed refresh leaves the list, and the mark 0 makes the next check try again.
  ScriptedReply dropped;
  dropped.drop = true;
  // More than once: a client may try a dropped pooled connection again at once.
  double_->script("GET", std::string(kSessionPath), dropped, 3);
  const auto forced = run(service_->force_refresh_permissions());
  ASSERT_FALSE(forced.has_value());
  EXPECT_EQ(forced.error().kind(), Kind::kNetworkError);
  // The failed refresh leaves the last known list readable from the cache, although its time has
  // been set back to 0.
  EXPECT_EQ(run(service_->get_cached_permissions()), std::vector<std::string>{"admin"});
  EXPECT_EQ(state().permissions_last_validated, 0);
}

TEST_F(PermissionsTest, CurrentUser) {
  make_service();
  restore(signed_in(10, 10 * kDay));
  EXPECT_EQ(run(service_->get_current_user())->id, "u1");
  EXPECT_EQ(requests_to("GET", kSessionPath), 0u);
  // Due and unreachable: no user and no error.
  make_service_for(closed_origin());
  restore(signed_in(500, 10 * kDay));
  // A validation is due and cannot be made. The caller gets no user, yet the session itself is
  // kept, so this result must not be read as a sign-out.
  EXPECT_EQ(run(service_->get_current_user()), std::nullopt);
  EXPECT_TRUE(run(service_->is_cached_authenticated()));
}

// ---- Health -------------------------------------------------------------------------------

class HealthTest : public SessionServiceTest {};

TEST_F(HealthTest, UpAndRefusing) {
  make_service();
  restore(signed_in(10, 10 * kDay));
  EXPECT_TRUE(run(service_->check_api_health()).value());
  auto requests = double_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/health");
  // The probe carries no token although a session is loaded.
  EXPECT_FALSE(requests[0].headers.contains("Authorization"));
  double_->script("GET", "/health", {503, "down", true});
  log::testing::CaptureOutput capture;
  // A 503 is a valid answer, namely that the service is not healthy. It is neither an error nor a
  // reason to try again, hence one more request and no warning.
  EXPECT_FALSE(run(service_->check_api_health()).value());
  EXPECT_EQ(double_->requests().size(), 2u);
  EXPECT_EQ(capture.count(log::Level::warn), 0u);
}

// A reply whose head has come is the service's answer, even when its body then breaks off: the
// status decides and nothing is tried again. Only no reply at all is tried again, after 2 and then
// 4 s, and ends in NetworkError with the last failure's text.
TEST_F(HealthTest, TheStatusDecidesOnceTheHeadHasCome) {
  using http::testing::ScriptedResponse;
  using Drop = ScriptedResponse::Drop;
  using Framing = ScriptedResponse::Framing;
  // Builds a reply that breaks off at a chosen point. The body of 4000 characters gives kMidBody
  // something to cut in two.
  const auto reply = [](int status, Drop drop, Framing framing = Framing::kContentLength) {
    ScriptedResponse response = ScriptedResponse::text(status, std::string(4000, 'h'));
    response.drop = drop;
    response.framing = framing;
    return response;
  };
  struct Case {
    const char* name;
    std::optional<ScriptedResponse> reply;  // none: nothing listens
    std::optional<bool> answer;             // none: NetworkError
  };
  const Case cases[] = {
      {"200 whole", reply(200, Drop::kNone), true},
      {"200 whose body breaks off", reply(200, Drop::kMidBody), true},
      {"200 chunked, closed right after its head", reply(200, Drop::kAfterHeaders, Framing::kChunked),
       true},
      {"503 whose body breaks off", reply(503, Drop::kMidBody), false},
      {"503 whole", reply(503, Drop::kNone), false},
      {"closed before any head", reply(200, Drop::kBeforeHeaders), std::nullopt},
      {"connection refused", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A server for each case, so that request_count() starts at zero. In the refused case it runs
    // unused and must see no request.
    auto server = http::testing::LoopbackServer::start().value();
    if (c.reply) server->route("/health", *c.reply);
    make_service_for(c.reply ? server->url("") : closed_origin());
    log::testing::CaptureOutput capture;
    const auto health = run(service_->check_api_health());
    const auto warnings = capture.find(log::Level::warn, "Health check failed");
    for (const auto& request : server->requests()) EXPECT_EQ(request.target, "/health");
    if (c.answer) {
      ASSERT_TRUE(health.has_value()) << health.error().display();
      EXPECT_EQ(*health, *c.answer);
      EXPECT_EQ(server->request_count(), 1u);
      EXPECT_TRUE(warnings.empty());
      // An answer that has arrived ends the probe at once, so the clock has not moved.
      EXPECT_EQ(waited.count(), 0);
      continue;
    }
    ASSERT_FALSE(health.has_value());
    EXPECT_EQ(health.error().kind(), Kind::kNetworkError);
    EXPECT_FALSE(health.error().text().empty());
    // An attempt is at least one request; WinHTTP sends a request the server dropped unanswered
    // a second time on its own.
    if (c.reply) {
      EXPECT_GE(server->request_count(), 3u);
      // Three attempts, each sent at most twice, give the range from 3 to 6.
      EXPECT_LE(server->request_count(), 6u);
    } else {
      EXPECT_EQ(server->request_count(), 0u);
    }
    // The pauses of 2 and 4 s add up to 6. The third warning names 8 s, but no attempt follows it,
    // so that time is not spent.
    EXPECT_EQ(waited.count(), 6);
    ASSERT_EQ(warnings.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(warnings[i].field_text("attempt"), std::to_string(i + 1));
      // Shifting 2 left by 0, 1 and 2 gives 2, 4 and 8.
      EXPECT_EQ(warnings[i].field_text("backoff_secs"), std::to_string(2u << i));
    }
    EXPECT_EQ(warnings.back().message, "Health check failed: " + health.error().text());
  }
}

// A port of 127.0.0.1 where nothing listens until open() is called; then it answers one request
// with 200 and closes.
class LatePort {
 public:
  // Port 0 lets the system choose a free port. The acceptor that found it closes at the end of the
  // constructor, so the number is known while connections to it are refused.
  LatePort() {
    asio::ip::tcp::acceptor probe(io_, {asio::ip::address_v4::loopback(), 0});
    port_ = probe.local_endpoint().port();
  }
  // A std::thread destroyed while joinable ends the program, so it is joined here unless
  // answered() has already done so.
  ~LatePort() {
    if (server_.joinable()) server_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void open() {
    acceptor_.emplace(io_);
    const asio::ip::tcp::endpoint at(asio::ip::address_v4::loopback(), port_);
    acceptor_->open(at.protocol());
    // The option has to be set between opening and binding to have an effect on the bind.
    acceptor_->set_option(asio::socket_base::reuse_address(true));
    acceptor_->bind(at);
    // Done in the caller's thread, so once open() returns a client can connect, even if the new
    // thread has not reached accept() yet.
    acceptor_->listen();
    server_ = std::thread([this] {
      asio::error_code ec;
      asio::ip::tcp::socket socket = acceptor_->accept(ec);
      if (ec) return;
      std::string head;
      asio::read_until(socket, asio::dynamic_buffer(head), "\r\n\r\n", ec);
      // The reading may have gone past the first line, so the request line is cut out at the first
      // line break.
      target_ = head.substr(0, head.find("\r\n"));
      const std::string_view reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
      asio::write(socket, asio::buffer(reply.data(), reply.size()), ec);
    });
  }
  // The request line it answered, once the server thread is done.
  std::string answered() {
    // Joining before the read is what makes target_ usable without a lock, as the server thread
    // writes it. The thread ends after one connection, so this waits until a client has come.
    if (server_.joinable()) server_.join();
    return target_;
  }

 private:
  // Declared before the acceptor that uses it, because members are destroyed in reverse order. It
  // is never run, since all calls here are blocking ones.
  asio::io_context io_;
  std::uint16_t port_ = 0;
  std::optional<asio::ip::tcp::acceptor> acceptor_;
  std::thread server_;
  std::string target_;
};

TEST_F(HealthTest, OneFailedConnectThenTwoHundred) {
  LatePort late;
  make_service_for(late.origin());
  log::testing::CaptureOutput capture;
  std::optional<AuthResult<bool>> health;
  // Spawned by hand because run() would move the clock through the pause by itself, leaving no
  // point at which to open the port.
  auto probe = runtime::spawn(runtime_, keep(service_->check_api_health(), &health));
  // The first attempt finds nothing listening and pauses before the next.
  clock_.advance(std::chrono::seconds(0));
  // Moving the clock by zero seconds passes no time, so the probe must still be in its first
  // pause.
  ASSERT_FALSE(probe.finished());
  const auto warnings = capture.find(log::Level::warn, "Health check failed");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].field_text("attempt"), "1");
  EXPECT_EQ(warnings[0].field_text("backoff_secs"), "2");
  // Opened during the pause, so the second attempt, due at 2 s, is the first that finds a
  // listener.
  late.open();
  clock_.advance(std::chrono::seconds(1));
  EXPECT_FALSE(probe.finished()) << "the pause is 2 s";
  clock_.advance(std::chrono::seconds(1));
  ASSERT_TRUE(probe.finished());
  runtime_.wait_idle();
  ASSERT_TRUE(health.has_value());
  ASSERT_TRUE(health->has_value()) << health->error().display();
  EXPECT_TRUE(**health);
  EXPECT_EQ(late.answered(), "GET /health HTTP/1.1");
  // Still the one warning from the first attempt: a later success adds none.
  EXPECT_EQ(capture.find(log::Level::warn, "Health check failed").size(), 1u);
}

TEST_F(HealthTest, UnreachableWaitsTwoAndFourSeconds) {
  make_service_for(closed_origin());
  log::testing::CaptureOutput capture;
  const auto health = run(service_->check_api_health());
  ASSERT_FALSE(health.has_value());
  EXPECT_EQ(health.error().kind(), Kind::kNetworkError);
  // Two pauses for three attempts, 2 + 4 s. The 8 s named in the last warning are not waited for.
  EXPECT_EQ(waited.count(), 6);
  const auto warnings = capture.find(log::Level::warn, "Health check failed");
  ASSERT_EQ(warnings.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(warnings[i].field_text("attempt"), std::to_string(i + 1));
    EXPECT_EQ(warnings[i].field_text("backoff_secs"), std::to_string(2u << i));
  }
}

}  // namespace
}  // namespace pelmor::auth::testing
