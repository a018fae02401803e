/*
 * Serves and updates the cached lists and unread count under asynchronous locks. Readers share a
 * slot's lock, judge the entry's age against its own ttl and get a copy or nothing; an expired
 * entry stays in place until something replaces or clears it. Stores take the lock exclusively and
 * compare the epoch while holding it, so a late reply can't outlast an emptying of the caches. The
 * decrements change a fresh count in place and leave a missing or expired one alone.
 */
#include "features/notifications/cache.hpp"

#include "core/log/log.hpp"

namespace pelmor::notifications {
namespace {

// Whole seconds for the log, rounded down: 1.9 s gives 1. The clock is monotonic and callers read
// it after the entry was stored, so the difference is not negative when it becomes unsigned.
std::uint64_t cache_age_secs(base::MonoTime now, base::MonoTime cached_at) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(now - cached_at).count());
}

}  // namespace

// An age equal to the ttl still counts as fresh, matching the strict comparison in the getters.
// Call it with the slot's lock held, as the timestamp belongs to the entry.
bool NotificationCache::fresh(base::MonoTime cached_at, std::chrono::nanoseconds ttl) const {
  return clock_.mono_now() - cached_at <= ttl;
}

asio::awaitable<std::optional<std::vector<UserNotification>>>
NotificationCache::get_cached_notification_list(bool include_read) {
  ListSlot& chosen = slot(include_read);
  auto guard = co_await chosen.lock.read();
  if (!chosen.entry) co_return std::nullopt;
  // Read once, after the wait for the lock, so that the expiry check and the logged age agree and
  // the wait counts towards the age.
  const base::MonoTime now = clock_.mono_now();
  if (now - chosen.entry->cached_at > chosen.entry->ttl) {
    PELMOR_LOG_DEBUG(kCacheTarget, "Notification cache expired",
                     log::field("include_read", include_read));
    co_return std::nullopt;
  }
  PELMOR_LOG_DEBUG(kCacheTarget, "Notification cache hit", log::field("include_read", include_read),
                   log::field("age_secs", cache_age_secs(now, chosen.entry->cached_at)));
  co_return chosen.entry->notifications;
}

asio::awaitable<void> NotificationCache::store_notification_list(
    bool include_read, std::vector<UserNotification> list, std::uint64_t fetched_in) {
  ListSlot& chosen = slot(include_read);
  auto guard = co_await chosen.lock.write();
  // Must be checked under the write lock. If the epoch advances after this check, the emptying
  // still has to wait for the lock and then clears what is stored here; if it advanced before, the
  // values differ and the list is dropped.
  if (epoch_.load() != fetched_in) {
    PELMOR_LOG_DEBUG(kCacheTarget, "Dropped notifications fetched before the caches were emptied",
                     log::field("include_read", include_read));
    co_return;
  }
  // The age runs from the time of storing, not from the start of the request.
  chosen.entry = CachedNotificationList{std::move(list), clock_.mono_now(), kNotificationListTtl};
  PELMOR_LOG_DEBUG(kCacheTarget, "Cached notifications", log::field("include_read", include_read),
                   log::field("ttl_secs", kNotificationListTtl.count()));
}

asio::awaitable<std::optional<std::int32_t>> NotificationCache::get_cached_unread_count() {
  auto guard = co_await unread_count_lock_.read();
  if (!unread_count_) co_return std::nullopt;
  const base::MonoTime now = clock_.mono_now();
  if (now - unread_count_->cached_at > unread_count_->ttl) {
    PELMOR_LOG_DEBUG(kCacheTarget, "Unread count cache expired");
    co_return std::nullopt;
  }
  PELMOR_LOG_DEBUG(kCacheTarget, "Unread count cache hit", log::field("count", unread_count_->count),
                   log::field("age_secs", cache_age_secs(now, unread_count_->cached_at)));
  co_return unread_count_->count;
}

asio::awaitable<void> NotificationCache::store_unread_count(std::int32_t count,
                                                            std::uint64_t fetched_in) {
  auto guard = co_await unread_count_lock_.write();
  // The same check under the lock as for the lists.
  if (epoch_.load() != fetched_in) {
    PELMOR_LOG_DEBUG(kCacheTarget, "Dropped an unread count fetched before the caches were emptied");
    co_return;
  }
  unread_count_ = CachedUnreadCount{clock_.mono_now(), kUnreadCountTtl, count};
  PELMOR_LOG_DEBUG(kCacheTarget, "Cached unread count", log::field("count", count),
                   log::field("ttl_secs", kUnreadCountTtl.count()));
}

// The two locks are taken one after the other, never together, so a reader may briefly find one
// list gone and the other still there. The epoch is left as it is.
asio::awaitable<void> NotificationCache::invalidate_notification_list_caches() {
  {
    auto guard = co_await list_without_read_.lock.write();
    list_without_read_.entry.reset();
  }
  {
    auto guard = co_await list_with_read_.lock.write();
    list_with_read_.entry.reset();
  }
  PELMOR_LOG_DEBUG(kCacheTarget, "Invalidated notification list caches");
}

asio::awaitable<void> NotificationCache::invalidate_unread_count_cache() {
  auto guard = co_await unread_count_lock_.write();
  unread_count_.reset();
  PELMOR_LOG_DEBUG(kCacheTarget, "Invalidated unread count cache");
}

asio::awaitable<void> NotificationCache::invalidate_all_notification_caches() {
  // Comes before the clearing. Were it last, a store with the old epoch could refill a slot that
  // had just been cleared and still pass its check.
  epoch_.fetch_add(1);
  co_await invalidate_notification_list_caches();
  co_await invalidate_unread_count_cache();
  PELMOR_LOG_DEBUG(kCacheTarget, "Invalidated all notification caches");
}

asio::awaitable<void> NotificationCache::decrement_cached_unread_count() {
  auto guard = co_await unread_count_lock_.write();
  if (!unread_count_ || !fresh(unread_count_->cached_at, unread_count_->ttl) ||
      unread_count_->count < 1) {
    co_return;
  }
  // The timestamp is kept, so a correction doesn't prolong the entry: a count stored at 0 s and
  // lowered at 25 s still expires after 30 s.
  unread_count_->count -= 1;
  PELMOR_LOG_DEBUG(kCacheTarget, "Decremented cached unread count",
                   log::field("new_count", unread_count_->count));
}

asio::awaitable<void> NotificationCache::decrement_cached_unread_count_by(std::int32_t amount) {
  // Returns before taking the lock; a negative amount would otherwise raise the count.
  if (amount <= 0) co_return;
  auto guard = co_await unread_count_lock_.write();
  if (!unread_count_ || !fresh(unread_count_->cached_at, unread_count_->ttl) ||
      unread_count_->count <= 0) {
    co_return;
  }
  const std::int32_t lowered = unread_count_->count - amount;  // both positive: no overflow
  // Lowering 3 by 5 gives -2, which is stored as 0.
  unread_count_->count = lowered > 0 ? lowered : 0;
  PELMOR_LOG_DEBUG(kCacheTarget, "Decremented cached unread count by amount",
                   log::field("amount", amount), log::field("new_count", unread_count_->count));
}

asio::awaitable<void> NotificationCache::reset_cached_unread_count() {
  auto guard = co_await unread_count_lock_.write();
  // Unlike the decrements, this fills an empty or expired slot too and starts a new 30 s period,
  // because the value doesn't depend on the old one.
  unread_count_ = CachedUnreadCount{clock_.mono_now(), kUnreadCountTtl, 0};
  PELMOR_LOG_DEBUG(kCacheTarget, "Set cached unread count to 0");
}

}  // namespace pelmor::notifications
