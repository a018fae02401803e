// The eight notification commands: the list and count from the cache or the service, the
// read-state changes with their cache corrections, and the cache's invalidation.
#include <limits>

#include "core/account/signed_in_services.hpp"
#include "core/log/log.hpp"
#include "features/notifications/api.hpp"
#include "features/notifications/cache.hpp"
#include "features/notifications/notifications.hpp"
#include "features/notifications/polling.hpp"

namespace pelmor::notifications {
namespace {

// The same type the request functions return, so their errors are passed on unchanged.
template <class T>
using CommandReply = core::DomainResult<T>;

// The shared pointer keeps the cache alive while a command is suspended. Commands use the result
// without a null check, relying on install_notifications to put the cache into the state before it
// adds them.
std::shared_ptr<NotificationCache> commands_cache(const commands::AppHandle& app) {
  return app.state().get<NotificationCache>();
}

// Answers from the cache when the entry is fresh and asks the service otherwise. A failed request
// stores nothing, so the next call tries again.
asio::awaitable<CommandReply<std::vector<UserNotification>>> fetch_notifications(
    commands::AppHandle app, bool include_read) {
  const auto span = PELMOR_SPAN_INFO(kCommandsTarget, "fetch_notifications",
                                     log::field("include_read", include_read));
  PELMOR_LOG_DEBUG(kCommandsTarget, "Fetching notifications (include_read: {})", include_read);
  const auto cache = commands_cache(app);
  if (auto cached = co_await cache->get_cached_notification_list(include_read)) {
    PELMOR_LOG_DEBUG(kCommandsTarget, "Returning {} cached notifications", cached->size());
    co_return std::move(*cached);
  }
  // Taken before the request starts. If it is 4 here and the caches are emptied during the
  // request, it becomes 5, and the store below, still passing 4, is dropped. Reading it after the
  // reply would let the old list in. The caller gets the fetched list in either case.
  const std::uint64_t epoch = cache->epoch();
  auto list = co_await fetch_user_notifications(app, include_read);
  if (!list) co_return base::Unexpected(std::move(list.error()));
  // Stores a copy, as the list itself is moved to the caller on the next line.
  co_await cache->store_notification_list(include_read, *list, epoch);
  co_return std::move(*list);
}

// Skips the lookup but not the store, so later calls of fetch_notifications with the same flag
// benefit from the result. If the request fails, the earlier entry stays and can still be served
// until it expires.
asio::awaitable<CommandReply<std::vector<UserNotification>>> fetch_notifications_fresh(
    commands::AppHandle app, bool include_read) {
  const auto span = PELMOR_SPAN_INFO(kCommandsTarget, "fetch_notifications_fresh",
                                     log::field("include_read", include_read));
  PELMOR_LOG_DEBUG(kCommandsTarget, "Fetching fresh notifications (include_read: {})",
                   include_read);
  const auto cache = commands_cache(app);
  const std::uint64_t epoch = cache->epoch();
  auto list = co_await fetch_user_notifications(app, include_read);
  if (!list) co_return base::Unexpected(std::move(list.error()));
  co_await cache->store_notification_list(include_read, *list, epoch);
  co_return std::move(*list);
}

asio::awaitable<CommandReply<std::int32_t>> get_unread_notifications_count(
    commands::AppHandle app) {
  const auto span = PELMOR_SPAN_INFO(kCommandsTarget, "get_unread_notifications_count");
  PELMOR_LOG_DEBUG(kCommandsTarget, "Fetching unread notification count");
  const auto cache = commands_cache(app);
  if (auto cached = co_await cache->get_cached_unread_count()) {
    PELMOR_LOG_DEBUG(kCommandsTarget, "Returning cached unread count: {}", *cached);
    co_return *cached;
  }
  // Taken before the request, for the same reason as with the lists.
  const std::uint64_t epoch = cache->epoch();
  auto count = co_await fetch_unread_notification_count(app);
  if (!count) co_return base::Unexpected(std::move(count.error()));
  co_await cache->store_unread_count(*count, epoch);
  co_return *count;
}

// The service is told first and the caches are corrected only after it succeeds, so a failed
// request leaves them as they were. The lists are dropped and refetched on demand, while the count
// is adjusted locally to spare a request: a fresh 7 becomes 6.
asio::awaitable<CommandReply<void>> mark_notification_as_read(commands::AppHandle app,
                                                              std::string notification_id) {
  const auto span = PELMOR_SPAN_INFO(kCommandsTarget, "mark_notification_as_read",
                                     log::field("notification_id", notification_id));
  PELMOR_LOG_DEBUG(kCommandsTarget, "Marking notification as read: {}", notification_id);
  // The id is copied, not moved, because the last log line still needs it.
  auto marked = co_await mark_user_notification_read(app, notification_id);
  if (!marked) co_return base::Unexpected(std::move(marked.error()));
  const auto cache = commands_cache(app);
  co_await cache->invalidate_notification_list_caches();
  co_await cache->decrement_cached_unread_count();
  PELMOR_LOG_DEBUG(kCommandsTarget, "Notification marked as read: {}", notification_id);
  co_return CommandReply<void>{};
}

asio::awaitable<CommandReply<void>> mark_notifications_as_read(
    commands::AppHandle app, std::vector<std::string> notification_ids) {
  // Nothing selected counts as success, with no request sent and the caches untouched.
  if (notification_ids.empty()) co_return CommandReply<void>{};
  // Taken now because the vector is moved into the request below and its size can't be relied on
  // afterwards.
  const std::size_t count = notification_ids.size();
  const auto span = PELMOR_SPAN_INFO(kCommandsTarget, "mark_notifications_as_read");
  PELMOR_LOG_DEBUG(kCommandsTarget, "Marking selected notifications as read",
                   log::field("count", count));
  auto marked = co_await mark_user_notifications_read(app, std::move(notification_ids));
  if (!marked) co_return base::Unexpected(std::move(marked.error()));
  const auto cache = commands_cache(app);
  co_await cache->invalidate_notification_list_caches();
  // Clamped before narrowing. A count of 3,000,000,000 becomes 2,147,483,647; a bare cast would
  // give -1,294,967,296, which the decrement ignores as not positive.
  const auto amount = static_cast<std::int32_t>(
      std::min<std::size_t>(count, std::numeric_limits<std::int32_t>::max()));
  co_await cache->decrement_cached_unread_count_by(amount);
  PELMOR_LOG_DEBUG(kCommandsTarget, "Selected notifications marked as read",
                   log::field("count", count));
  co_return CommandReply<void>{};
}

// After success the count is known without asking, so it is set to 0 even if none was cached, and
// count queries in the next 30 seconds are answered from that. The lists have no such known result
// and are dropped.
asio::awaitable<CommandReply<void>> mark_all_notifications_as_read(commands::AppHandle app) {
  const auto span = PELMOR_SPAN_INFO(kCommandsTarget, "mark_all_notifications_as_read");
  PELMOR_LOG_DEBUG(kCommandsTarget, "Marking all notifications as read");
  auto marked = co_await mark_all_user_notifications_read(app);
  if (!marked) co_return base::Unexpected(std::move(marked.error()));
  const auto cache = commands_cache(app);
  co_await cache->invalidate_notification_list_caches();
  co_await cache->reset_cached_unread_count();
  PELMOR_LOG_DEBUG(kCommandsTarget, "All notifications marked as read");
  co_return CommandReply<void>{};
}

// Only reports the click. Neither the lists nor the count are touched, so a caller that also wants
// the notification read must use the command for that.
asio::awaitable<CommandReply<void>> track_notification_click(commands::AppHandle app,
                                                             std::string notification_id) {
  const auto span = PELMOR_SPAN_INFO(kCommandsTarget, "track_notification_click",
                                     log::field("notification_id", notification_id));
  PELMOR_LOG_DEBUG(kCommandsTarget, "Tracking notification click: {}", notification_id);
  auto tracked = co_await track_user_notification_click(app, notification_id);
  if (!tracked) co_return base::Unexpected(std::move(tracked.error()));
  PELMOR_LOG_DEBUG(kCommandsTarget, "Notification click tracked: {}", notification_id);
  co_return CommandReply<void>{};
}

asio::awaitable<CommandReply<void>> invalidate_notification_cache(commands::AppHandle app) {
  const auto span = PELMOR_SPAN_INFO(kCommandsTarget, "invalidate_notification_cache");
  PELMOR_LOG_DEBUG(kCommandsTarget, "Invalidating notification cache");
  // Goes through the full emptying, which advances the epoch, so a fetch already under way can't
  // refill the caches with its reply. The temporary shared pointer lives until the awaited call
  // has finished.
  co_await commands_cache(app)->invalidate_all_notification_caches();
  co_return CommandReply<void>{};
}

// What sign-in, start-up and sign-out reach the poller and the cache through.
class PollingNotificationControl final : public account::NotificationControl {
 public:
  explicit PollingNotificationControl(std::weak_ptr<commands::ManagedState> state)
      : state_(std::move(state)) {}

  // Reports success on every path that returns, including when the state is already gone and
  // nothing is started.
  asio::awaitable<base::Result<void, std::string>> start_polling(
      std::optional<std::uint64_t> interval_secs) override {
    // The strong reference lasts for the call and is handed on to the AppHandle below.
    auto state = state_.lock();
    if (!state) co_return base::Result<void, std::string>{};
    std::optional<std::uint32_t> interval;
    // An absent interval is passed on as absent, leaving the choice to the poller. A given one is
    // clamped to 32 bits: 5,000,000,000 becomes 4,294,967,295, where a bare cast would wrap to
    // 705,032,704.
    if (interval_secs) {
      interval = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(*interval_secs, std::numeric_limits<std::uint32_t>::max()));
    }
    co_await start_notification_polling(commands::AppHandle(std::move(state)), interval);
    co_return base::Result<void, std::string>{};
  }
  asio::awaitable<void> stop_polling() override {
    // With the state gone there is nothing left to stop through it.
    if (auto state = state_.lock()) {
      co_await stop_notification_polling(commands::AppHandle(std::move(state)));
    }
  }
  asio::awaitable<void> invalidate_caches() override {
    // Held in a local so that the state survives the suspension below.
    auto state = state_.lock();
    if (!state) co_return;
    // Checked for null, unlike in the commands, so a state without a notification cache makes this
    // a no-op.
    if (auto cache = state->get<NotificationCache>()) {
      co_await cache->invalidate_all_notification_caches();
    }
  }

 private:
  // Weak: the control is part of the state it reaches.
  std::weak_ptr<commands::ManagedState> state_;
};

}  // namespace

// Puts the shared objects into the state first and adds the commands after, since the handlers
// look the cache up there when they run. The returned failures are those the registrar collected.
commands::InstallFailures install_notifications(commands::CommandTable& table,
                                                commands::AppHandle& app) {
  // The cache keeps a reference to this clock, so the clock has to outlive it.
  app.state().manage(std::make_shared<NotificationCache>(table.runtime().clock()));
  app.state().manage(std::make_shared<NotificationPollingState>(table.runtime()));
  // Managed under the interface type, which is how account code can look it up without knowing the
  // poller or the cache.
  app.state().manage<account::NotificationControl>(
      std::make_shared<PollingNotificationControl>(app.weak_state()));
  commands::Registrar commands(table);
  // The names are listed in the order of the handler's parameters, starting with the app handle.
  // Keep the two in step when changing a signature.
  commands.add("fetch_notifications", {"app", "include_read"}, fetch_notifications);
  commands.add("fetch_notifications_fresh", {"app", "include_read"}, fetch_notifications_fresh);
  commands.add("get_unread_notifications_count", {"app"}, get_unread_notifications_count);
  commands.add("mark_notification_as_read", {"app", "notification_id"}, mark_notification_as_read);
  commands.add("mark_notifications_as_read", {"app", "notification_ids"},
               mark_notifications_as_read);
  commands.add("mark_all_notifications_as_read", {"app"}, mark_all_notifications_as_read);
  commands.add("track_notification_click", {"app", "notification_id"}, track_notification_click);
  commands.add("invalidate_notification_cache", {"app"}, invalidate_notification_cache);
  // Called on an rvalue, so this must remain the registrar's last use.
  return std::move(commands).failures();
}

}  // namespace pelmor::notifications
