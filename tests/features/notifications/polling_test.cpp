// The poller on the virtual clock: intervals, the counts it compares, the events it emits, and
// how starts, stops and authentication failures hand it from one loop to the next.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/notifications/polling.hpp"
#include "notification_fixture.hpp"

namespace pelmor::notifications::testing {
namespace {

using ::testing::HasSubstr;

// This path begins with the path of the list request, so the tests depend on requests_of comparing
// the whole path: after a cycle that asked only for the count, a search for the list path has to
// come back empty. The query is not part of the comparison, as the list request found by its bare
// path still carries include_read=false.
constexpr std::string_view kCountPath = "/api/v1/users/notifications/unread-count";

// Drives the poller by hand on the virtual clock. start leaves the loop asleep, tick moves the
// clock and waits until the work this sets off has settled, and the tests then read the requests,
// the events and the shared polling state. No test waits in real time. The state is looked up in
// the app, so the tests see the object the commands work on.
class PollingTest : public NotificationTest {
 protected:
  std::shared_ptr<NotificationPollingState> state() {
    return app_.state().get<NotificationPollingState>();
  }
  // Without an interval the poller uses 60 seconds, which is also what tick advances by default,
  // so a plain start followed by a plain tick gives exactly one cycle. If the wait were left out,
  // the clock could move before the loop had begun its sleep, and the sleep would then be counted
  // from the later time.
  void start(std::optional<std::uint32_t> interval = std::nullopt) {
    runtime::block_on(runtime_, start_notification_polling(app_, interval));
    runtime_.wait_idle();  // the loop has read its interval and sleeps
  }
  void stop() { runtime::block_on(runtime_, stop_notification_polling(app_)); }
  // One interval passes and the cycle it starts runs to its end.
  void tick(std::chrono::seconds by = std::chrono::seconds(60)) {
    // An advance shorter than what is left of the sleep wakes nothing. Two ticks of 30 seconds
    // therefore make up one default interval, which the stop tests use to act in the middle of a
    // sleep.
    clock_.advance(by);
    runtime_.wait_idle();
  }
  // Empty means that no count is known: before the first successful cycle, after a stop and after
  // an authentication failure. A known zero is a different state, as a rise from it can be told.
  std::optional<std::int32_t> last_count() {
    return runtime::block_on(runtime_, state()->last_unread_count());
  }
  std::uint32_t interval() { return runtime::block_on(runtime_, state()->interval_secs()); }
  std::size_t count_requests() const { return requests_of("GET", kCountPath).size(); }
};

TEST(PollingInterval, IsHeldToFifteenToThreeHundredSeconds) {
  // Each pair is the requested interval and the one used. No request gives 60, while 0 and 5 are
  // raised to 15 and 301 is lowered to 300; both limits themselves are kept.
  const std::pair<std::optional<std::uint32_t>, std::uint32_t> cases[] = {
      {std::nullopt, 60}, {5, 15}, {0, 15}, {15, 15}, {300, 300}, {301, 300}, {100000, 300}};
  for (const auto& [requested, stored] : cases) {
    // The -1 only labels a failure: converted to the unsigned type it prints as 4294967295, which
    // stands for the case without a request.
    EXPECT_EQ(effective_polling_interval(requested), stored) << requested.value_or(-1);
  }
}

TEST_F(PollingTest, AStartLogsTheRequestedIntervalAndAStartWhileRunningOnlyChangesIt) {
  log::testing::CaptureOutput capture;
  start(5);
  EXPECT_EQ(interval(), 15u);
  auto started = capture.find(log::Level::info, "Started notification polling");
  ASSERT_EQ(started.size(), 1u);
  // The log shows the 5 that was asked for, although the state already holds the 15 it was raised
  // to.
  EXPECT_EQ(started[0].field_text("interval_secs"), "5");
  EXPECT_EQ(state()->generation(), 1u);
  start(120);
  EXPECT_EQ(interval(), 120u);
  // An unchanged generation shows that the second start made no second loop; it only stored a new
  // interval for the running one to read after its present sleep.
  EXPECT_EQ(state()->generation(), 1u);
  EXPECT_TRUE(capture.contains(log::Level::debug, "Notification polling already active"));
  // The loop that slept 15 s asks, then sleeps the new 120 s.
  add_unread(1);
  tick(std::chrono::seconds(15));
  EXPECT_EQ(count_requests(), 1u);
  // One second short of the new interval: 119 seconds bring no request, and the next second
  // completes the 120.
  tick(std::chrono::seconds(119));
  EXPECT_EQ(count_requests(), 1u);
  tick(std::chrono::seconds(1));
  EXPECT_EQ(count_requests(), 2u);
  stop();
}

TEST_F(PollingTest, OnlyARiseFromAKnownCountFetchesTheListAndEmitsTheEvent) {
  start();
  // The first cycle has nothing to compare with, so the 3 becomes the known count without an event
  // and without a request for the list.
  add_unread(3);
  tick();
  EXPECT_EQ(last_count(), 3);
  EXPECT_TRUE(events_named("notifications-updated-event").empty());
  EXPECT_TRUE(requests_of("GET", "/api/v1/users/notifications").empty());

  // From 3 to 5 is a rise of 2. newCount carries that rise, while the list holds all five unread
  // notifications, not just the two new ones.
  add_unread(2);
  tick();
  auto events = events_named("notifications-updated-event");
  ASSERT_EQ(events.size(), 1u);
  auto payload = json::parse_value(events[0].payload).value();
  EXPECT_EQ(payload["newCount"], 2);
  EXPECT_EQ(payload["unreadCount"], 5);
  EXPECT_EQ(payload["newNotifications"].size(), 5u);  // every unread one, in the service's order
  EXPECT_EQ(payload["newNotifications"][0]["id"], "n1");
  const auto lists = requests_of("GET", "/api/v1/users/notifications");
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_THAT(lists[0].target, HasSubstr("include_read=false"));
  // The cycle filled the cache.
  EXPECT_EQ(run(cache()->get_cached_unread_count()), 5);
  EXPECT_TRUE(run(cache()->get_cached_notification_list(false)).has_value());

  tick();  // 5 again
  EXPECT_EQ(events_named("notifications-updated-event").size(), 1u);
  ok("mark_notification_as_read", R"({"notificationId":"n1"})");
  // A fall sends no event but still replaces the known count. The later 6 is therefore compared
  // with 4 and gives a rise of 2; compared with the old 5 it would give 1.
  tick();  // 4
  EXPECT_EQ(last_count(), 4);
  EXPECT_EQ(events_named("notifications-updated-event").size(), 1u);
  add_unread(2);
  tick();  // 6
  events = events_named("notifications-updated-event");
  ASSERT_EQ(events.size(), 2u);
  payload = json::parse_value(events[1].payload).value();
  EXPECT_EQ(payload["newCount"], 2);
  EXPECT_EQ(payload["unreadCount"], 6);
  stop();
}

TEST_F(PollingTest, ARiseWhoseListFailsStillEmitsWithAnEmptyList) {
  start();
  add_unread(1);
  tick();
  add_unread(1);
  // Only the list request is made to fail. The count request before it still succeeds, so the
  // cycle does find a rise from 1 to 2.
  double_->script("GET", "/api/v1/users/notifications", {.status = 500, .body = "{}", .bare = true});
  log::testing::CaptureOutput capture;
  tick();
  const auto events = events_named("notifications-updated-event");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, R"({"newCount":1,"unreadCount":2,"newNotifications":[]})");
  EXPECT_TRUE(capture.contains(log::Level::warn, "Failed to fetch new notifications: "));
  // The new count is kept although the list failed, so the next cycle does not announce the same
  // rise a second time.
  EXPECT_EQ(last_count(), 2);
  EXPECT_TRUE(state()->running());
  stop();
}

TEST_F(PollingTest, AnUnavailableServiceGoesOnAtTheSamePace) {
  start();
  add_unread(2);
  tick();
  double_->script("GET", std::string(kCountPath),
                  {.status = 502, .body = R"({"message":"gateway"})", .bare = true});
  log::testing::CaptureOutput capture;
  tick();
  EXPECT_TRUE(capture.contains(log::Level::debug, "Failed to fetch unread count during polling"));
  EXPECT_EQ(last_count(), 2);
  EXPECT_TRUE(state()->running());
  // The failed cycle left the known count at 2, so the first good answer after it is a rise of 1
  // and sends an event. Had the failure cleared the count, this 3 would pass silently as a first
  // reading.
  double_->script("GET", std::string(kCountPath), {.body = R"({"count":3})"});
  tick();
  EXPECT_EQ(events_named("notifications-updated-event").size(), 1u);
  stop();
}

TEST_F(PollingTest, ARefusedSessionStopsThePollerAndEmptiesEverySlot) {
  start();
  add_unread(2);
  tick();
  // The cycles here fill only the slot for `false`. Filling the one for `true` by hand lets the
  // test show that both list slots are emptied.
  run(cache()->store_notification_list(true, {}, cache()->epoch()));
  // A failed answer alone does not end the poller, as the 502 in the test before shows. This one
  // is taken as an authentication failure, which ends the loop and clears the count and the cache.
  double_->script("GET", std::string(kCountPath),
                  {.status = 403, .body = R"({"error":{"code":"AUTH_005","message":"x"}})",
                   .bare = true});
  log::testing::CaptureOutput capture;
  tick();
  auto stopped = capture.find(log::Level::info, "Stopping notification polling after authentication failure");
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].field_text("error"), "Failed to fetch unread count: Account suspended");
  EXPECT_TRUE(capture.contains(log::Level::info, "Notification polling loop ended"));
  EXPECT_FALSE(state()->running());
  // The start made the generation 1 and the loop's own ending made it 2, just as a stop would.
  EXPECT_EQ(state()->generation(), 2u);
  EXPECT_FALSE(last_count().has_value());
  EXPECT_FALSE(run(cache()->get_cached_unread_count()).has_value());
  EXPECT_FALSE(run(cache()->get_cached_notification_list(true)).has_value());
  EXPECT_FALSE(run(cache()->get_cached_notification_list(false)).has_value());
  const std::size_t asked = count_requests();
  tick();
  EXPECT_EQ(count_requests(), asked);
  // A later start polls again.
  start();
  tick();
  EXPECT_EQ(count_requests(), asked + 1);
  EXPECT_TRUE(state()->running());
  stop();
}

TEST_F(PollingTest, AStopWhileSleepingSendsNothingMore) {
  start();
  tick(std::chrono::seconds(30));
  log::testing::CaptureOutput capture;
  stop();
  EXPECT_TRUE(capture.contains(log::Level::info, "Signaled notification polling to stop"));
  // The stop does not cut the sleep short. The loop wakes when its 60 seconds are over, finds that
  // it was stopped and ends without asking for the count.
  tick(std::chrono::seconds(30));
  EXPECT_EQ(count_requests(), 0u);
  EXPECT_TRUE(capture.contains(log::Level::info, "Notification polling stopped by request"));
  EXPECT_TRUE(capture.contains(log::Level::info, "Notification polling loop ended"));
  // A stop while idle only forgets the count.
  capture.clear();
  stop();
  EXPECT_EQ(state()->generation(), 2u);
  EXPECT_FALSE(capture.contains(log::Level::info, "Signaled notification polling to stop"));
}

TEST_F(PollingTest, AStoppedLoopWakingAfterANewStartLeavesTheNewPollerRunning) {
  start();
  tick(std::chrono::seconds(30));
  stop();
  start();  // the first loop still sleeps
  // The first start, the stop and the second start each raise the generation by one, which tells
  // the loop still asleep from the new one.
  EXPECT_EQ(state()->generation(), 3u);
  EXPECT_FALSE(last_count().has_value());
  add_unread(1);
  tick(std::chrono::seconds(30));  // the first loop wakes and ends
  // Both loops share one state. This fails if the ending loop marks the poller as stopped without
  // regard to which start it belongs to.
  EXPECT_TRUE(state()->running());
  EXPECT_EQ(count_requests(), 0u);
  tick(std::chrono::seconds(30));  // the second loop's first cycle
  EXPECT_EQ(count_requests(), 1u);
  EXPECT_EQ(last_count(), 1);
  // Sign-out reaches it, and the next start runs one loop, not two.
  stop();
  EXPECT_FALSE(state()->running());
  start();
  tick();
  tick();
  // One request came before the stop and one from each of the two ticks. A second live loop would
  // push the number above three.
  EXPECT_EQ(count_requests(), 3u);
  stop();
}

TEST_F(PollingTest, TheAccountSeamStartsStopsAndEmptiesThroughTheControl) {
  // The control is found by its account-side type, yet it acts on the same polling state that the
  // fixture reads.
  const auto control = app_.state().get<account::NotificationControl>();
  ASSERT_TRUE(control);
  auto started = runtime::block_on(runtime_, control->start_polling(std::nullopt));
  EXPECT_TRUE(started.has_value());
  EXPECT_TRUE(state()->running());
  EXPECT_EQ(interval(), 60u);
  runtime::block_on(runtime_, control->stop_polling());
  EXPECT_FALSE(state()->running());
}

class SignedOutPollingTest : public PollingTest {
 protected:
  // The base constructors have already run when this body sets the flag, so it can take effect
  // only in a step that follows construction, such as SetUp.
  SignedOutPollingTest() { signed_in_at_start_ = false; }
};

TEST_F(SignedOutPollingTest, NobodySignedInEndsTheLoopAtItsFirstCycle) {
  // Puts a count in the cache so that the invalidation at the end of the loop has something to
  // remove.
  run(cache()->store_unread_count(3, cache()->epoch()));
  start();
  log::testing::CaptureOutput capture;
  tick();
  auto stopped = capture.find(log::Level::info, "Stopping notification polling after authentication failure");
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].field_text("error"), "Not authenticated");
  EXPECT_TRUE(capture.contains(log::Level::debug, "Invalidated all notification caches"));
  EXPECT_FALSE(state()->running());
  EXPECT_EQ(state()->generation(), 2u);
  // The missing session is noticed before anything is sent, so even the count request never
  // reaches the service double.
  EXPECT_TRUE(double_->requests().empty());
}

}  // namespace
}  // namespace pelmor::notifications::testing
