// The cache's three slots on a clock the test moves: lifetimes, the count corrections, the
// invalidations and the epoch that keeps a reply from before a sign-out out.
#include <gtest/gtest.h>

#include "core/base/clock.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/runtime/task.hpp"
#include "features/notifications/cache.hpp"

namespace pelmor::notifications {
namespace {

class NotificationCacheTest : public ::testing::Test {
 protected:
  // Drives one cache coroutine to its end on the calling thread, so its effect is in place before
  // the test moves the clock or looks at a slot.
  template <class T>
  T run(asio::awaitable<T> work) {
    return runtime::block_on(runtime_, std::move(work));
  }
  std::vector<UserNotification> list(std::initializer_list<const char*> ids) {
    std::vector<UserNotification> out;
    for (const char* id : ids) {
      UserNotification n;
      n.id = id;
      n.delivered_at = "d";
      out.push_back(std::move(n));
    }
    return out;
  }
  // Stores under the epoch current at the call, so the cache keeps the items. A reply from an
  // earlier epoch has to be stored by calling the cache directly with the saved number.
  void store_list(bool include_read, std::vector<UserNotification> items) {
    run(cache_.store_notification_list(include_read, std::move(items), cache_.epoch()));
  }
  void store_count(std::int32_t count) { run(cache_.store_unread_count(count, cache_.epoch())); }
  std::optional<std::int32_t> count() { return run(cache_.get_cached_unread_count()); }

  // The clock must stay declared above the cache, which is constructed from it: members are built
  // in this order and destroyed in reverse.
  base::ManualClock clock_;
  runtime::Runtime runtime_;
  NotificationCache cache_{clock_};
};

TEST_F(NotificationCacheTest, AListIsFreshForExactly120SecondsAndTheSlotsStayApart) {
  log::testing::CaptureOutput capture;
  store_list(true, list({"a", "b"}));
  clock_.advance(std::chrono::seconds(120));
  auto hit = run(cache_.get_cached_notification_list(true));
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->size(), 2u);
  auto hits = capture.find(log::Level::debug, "Notification cache hit");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].field_text("age_secs"), "120");
  // The slot for the other flag was never filled, so this lookup misses without an expiry line,
  // which sets an empty slot apart from an outdated one.
  EXPECT_FALSE(run(cache_.get_cached_notification_list(false)).has_value());
  EXPECT_FALSE(capture.contains(log::Level::debug, "Notification cache expired"));
  // The limit is inclusive: at exactly 120 s the list was served, and one nanosecond more makes it
  // a miss.
  clock_.advance(std::chrono::nanoseconds(1));
  EXPECT_FALSE(run(cache_.get_cached_notification_list(true)).has_value());
  EXPECT_FALSE(run(cache_.get_cached_notification_list(true)).has_value());
  // Both lookups report the expiry, so an expired lookup does not empty the slot; otherwise the
  // second would have been silent.
  EXPECT_EQ(capture.find(log::Level::debug, "Notification cache expired").size(), 2u);
  // An empty list is a hit too.
  store_list(false, {});
  auto empty = run(cache_.get_cached_notification_list(false));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST_F(NotificationCacheTest, TheCountIsFreshFor30Seconds) {
  log::testing::CaptureOutput capture;
  EXPECT_FALSE(count().has_value());
  EXPECT_EQ(capture.size(), 0u);
  store_count(4);
  clock_.advance(std::chrono::seconds(30));
  EXPECT_EQ(count(), 4);
  clock_.advance(std::chrono::nanoseconds(1));
  EXPECT_FALSE(count().has_value());
  EXPECT_TRUE(capture.contains(log::Level::debug, "Unread count cache expired"));
}

// Each row stores a count, ages it, lowers it and reads it back. An amount above the count stops
// at zero (7 from 5 gives 0), a negative amount changes nothing (-2 from 5 stays 5), and an empty
// or expired slot stays a miss.
TEST_F(NotificationCacheTest, DecrementsChangeOnlyAFreshPositiveCountAndKeepItsAge) {
  struct Case {
    const char* name;
    std::optional<std::int32_t> stored;  // none: empty slot
    std::chrono::seconds age;
    std::int32_t amount;  // 0: decrement by one
    std::optional<std::int32_t> after;   // read back with the clock where it was
  };
  const Case cases[] = {
      {"one from 5", 5, std::chrono::seconds(0), 0, 4},
      {"one from 0", 0, std::chrono::seconds(0), 0, 0},
      {"one from an expired 5", 5, std::chrono::seconds(31), 0, std::nullopt},
      {"one from nothing", std::nullopt, std::chrono::seconds(0), 0, std::nullopt},
      {"3 from 5", 5, std::chrono::seconds(0), 3, 2},
      {"7 from 5", 5, std::chrono::seconds(0), 7, 0},
      {"-2 from 5", 5, std::chrono::seconds(0), -2, 5},
      {"3 from 0", 0, std::chrono::seconds(0), 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cache and clock are shared by the rows, so the slot is emptied first; otherwise the row
    // that stores nothing could read its predecessor's count.
    run(cache_.invalidate_unread_count_cache());
    if (c.stored) store_count(*c.stored);
    clock_.advance(c.age);
    log::testing::CaptureOutput capture;
    if (c.amount == 0) {
      run(cache_.decrement_cached_unread_count());
    } else {
      run(cache_.decrement_cached_unread_count_by(c.amount));
    }
    // The log line is expected just when the number really moves: 5 to 4 logs, while 0 to 0, a
    // negative amount and a missing or expired count do not.
    const bool changed = c.after && c.stored && *c.after != *c.stored;
    EXPECT_EQ(capture.contains(log::Level::debug, "Decremented cached unread count"), changed);
    EXPECT_EQ(count(), c.after);
  }
  // A count fetched 25 s ago and lowered still expires 30 s after the fetch.
  store_count(3);
  clock_.advance(std::chrono::seconds(25));
  run(cache_.decrement_cached_unread_count());
  clock_.advance(std::chrono::seconds(5));
  EXPECT_EQ(count(), 2);
  // The entry is now just over 30 s old, counted from the store. Had the decrement restarted its
  // age, it would be about 5 s old and still be served.
  clock_.advance(std::chrono::nanoseconds(1));
  EXPECT_FALSE(count().has_value());
}

// Unlike a decrement, a reset writes into an empty or expired slot and starts a new lifetime: the
// zero is still served 30 s later, and a 9 that is 60 s old becomes a fresh 0.
TEST_F(NotificationCacheTest, AResetLeavesAFreshZeroWhateverWasThere) {
  run(cache_.reset_cached_unread_count());
  clock_.advance(std::chrono::seconds(30));
  EXPECT_EQ(count(), 0);
  store_count(9);
  clock_.advance(std::chrono::seconds(60));
  run(cache_.reset_cached_unread_count());
  EXPECT_EQ(count(), 0);
}

TEST_F(NotificationCacheTest, InvalidationEmptiesSlotsAndTheEpochDropsRepliesFromBefore) {
  store_list(true, list({"a"}));
  store_list(false, list({"b"}));
  store_count(2);
  run(cache_.invalidate_notification_list_caches());
  EXPECT_FALSE(run(cache_.get_cached_notification_list(true)).has_value());
  EXPECT_FALSE(run(cache_.get_cached_notification_list(false)).has_value());
  EXPECT_EQ(count(), 2);  // read-state drops leave the count and the epoch

  // The list slots were emptied above, so one is refilled to give the full invalidation both a
  // list and a count to drop.
  store_list(true, list({"a"}));
  // Taken before the invalidation, as the epoch of a fetch that is still under way when it
  // happens.
  const std::uint64_t before = cache_.epoch();
  run(cache_.invalidate_all_notification_caches());
  {
    log::testing::CaptureOutput capture;
    EXPECT_FALSE(run(cache_.get_cached_notification_list(true)).has_value());
    EXPECT_FALSE(count().has_value());
    // No line at all means the slots were emptied, not left to expire.
    EXPECT_EQ(capture.size(), 0u);
  }
  // A list and a count fetched before the sign-out arrive afterwards: neither is kept.
  run(cache_.store_notification_list(true, list({"old"}), before));
  run(cache_.store_unread_count(7, before));
  EXPECT_FALSE(run(cache_.get_cached_notification_list(true)).has_value());
  EXPECT_FALSE(count().has_value());
  // What is fetched afterwards is.
  store_count(1);
  // The helper reads the epoch anew, so this store matches it and is kept, unlike the two above.
  EXPECT_EQ(count(), 1);
}

}  // namespace
}  // namespace pelmor::notifications
