#pragma once

// The last notification lists and unread count the web service returned, so that the front
// end's frequent list and badge queries do not each cost a request. Three independent slots: a
// list for each value of `include_read` (2 minutes) and the unread count (30 seconds), each
// behind its own asynchronous lock, on the runtime's monotonic clock. The cache never refreshes
// itself: callers store what they fetched and correct or drop entries when they change the read
// state.
//
// Emptying everything (sign-out) also advances an epoch: a caller takes the epoch before its
// request and passes it with the store, and a reply that was in flight while the caches were
// emptied is dropped instead of serving the next user.

#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/base/clock.hpp"
#include "core/runtime/rw_lock.hpp"
#include "features/notifications/types.hpp"

namespace pelmor::notifications {

inline constexpr std::string_view kCacheTarget = "pelmor::features::notifications::cache";
inline constexpr std::chrono::seconds kNotificationListTtl{120};
inline constexpr std::chrono::seconds kUnreadCountTtl{30};

struct CachedNotificationList {
  std::vector<UserNotification> notifications;
  base::MonoTime cached_at;
  std::chrono::nanoseconds ttl = kNotificationListTtl;
};

struct CachedUnreadCount {
  base::MonoTime cached_at;
  std::chrono::nanoseconds ttl = kUnreadCountTtl;
  std::int32_t count = 0;
};

class NotificationCache {
 public:
  explicit NotificationCache(const base::Clock& clock) : clock_(clock) {}

  // The epoch to pass with a store of what a request is about to fetch.
  std::uint64_t epoch() const { return epoch_.load(); }

  // A copy of the list when the slot's entry is fresh (age at most 120 s).
  asio::awaitable<std::optional<std::vector<UserNotification>>> get_cached_notification_list(
      bool include_read);
  // Stores the list, unless the caches were emptied since `fetched_in` was taken.
  asio::awaitable<void> store_notification_list(bool include_read,
                                                std::vector<UserNotification> list,
                                                std::uint64_t fetched_in);
  asio::awaitable<std::optional<std::int32_t>> get_cached_unread_count();
  asio::awaitable<void> store_unread_count(std::int32_t count, std::uint64_t fetched_in);

  asio::awaitable<void> invalidate_notification_list_caches();
  asio::awaitable<void> invalidate_unread_count_cache();
  // Both lists and the count, after advancing the epoch.
  asio::awaitable<void> invalidate_all_notification_caches();

  // A fresh count of at least 1 lowered by one, keeping its age.
  asio::awaitable<void> decrement_cached_unread_count();
  // A fresh positive count lowered by `amount`, not below 0; nothing for an amount of 0 or less.
  asio::awaitable<void> decrement_cached_unread_count_by(std::int32_t amount);
  // A fresh count of 0, whatever the slot held.
  asio::awaitable<void> reset_cached_unread_count();

 private:
  struct ListSlot {
    runtime::RwLock lock;
    std::optional<CachedNotificationList> entry;
  };
  ListSlot& slot(bool include_read) { return include_read ? list_with_read_ : list_without_read_; }
  bool fresh(base::MonoTime cached_at, std::chrono::nanoseconds ttl) const;

  const base::Clock& clock_;
  std::atomic<std::uint64_t> epoch_{0};
  ListSlot list_without_read_;
  ListSlot list_with_read_;
  runtime::RwLock unread_count_lock_;
  std::optional<CachedUnreadCount> unread_count_;
};

}  // namespace pelmor::notifications
