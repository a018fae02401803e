#include "features/notifications/polling.hpp"

#include <algorithm>

#include "core/account/signed_in_requests.hpp"
#include "core/events.hpp"
#include "core/log/log.hpp"
#include "core/runtime/task.hpp"
#include "core/runtime/timer.hpp"
#include "features/notifications/api.hpp"
#include "features/notifications/cache.hpp"

namespace pelmor::notifications {

asio::awaitable<std::uint32_t> NotificationPollingState::interval_secs() {
  auto guard = co_await interval_lock_.write();
  co_return interval_secs_;
}

asio::awaitable<std::optional<std::int32_t>> NotificationPollingState::last_unread_count() {
  auto guard = co_await last_count_lock_.write();
  co_return last_unread_count_;
}

asio::awaitable<void> NotificationPollingState::reset_last_unread_count() {
  auto guard = co_await last_count_lock_.write();
  last_unread_count_.reset();
}

std::uint32_t effective_polling_interval(std::optional<std::uint32_t> requested) {
  return std::clamp(requested.value_or(kDefaultPollingIntervalSecs), kMinPollingIntervalSecs,
                    kMaxPollingIntervalSecs);
}

asio::awaitable<void> start_notification_polling(commands::AppHandle app,
                                                 std::optional<std::uint32_t> interval_secs) {
  const auto state = app.state().get<NotificationPollingState>();
  if (!state) {
    PELMOR_LOG_WARN(kPollingTarget, "Notification polling is not installed");
    co_return;
  }
  const std::uint32_t requested = interval_secs.value_or(kDefaultPollingIntervalSecs);
  {
    auto guard = co_await state->interval_lock_.write();
    state->interval_secs_ = effective_polling_interval(interval_secs);
  }
  if (state->running_.load()) {
    PELMOR_LOG_DEBUG(kPollingTarget, "Notification polling already active, updated interval",
                     log::field("interval_secs", requested));
    co_return;
  }
  co_await state->reset_last_unread_count();
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(state->lifecycle_);
    if (state->running_.load()) {
      // Another start launched a loop meanwhile.
      generation = 0;
    } else {
      generation = state->generation_.fetch_add(1) + 1;
      state->running_.store(true);
    }
  }
  if (generation == 0) {
    PELMOR_LOG_DEBUG(kPollingTarget, "Notification polling already active, updated interval",
                     log::field("interval_secs", requested));
    co_return;
  }
  runtime::spawn(state->runtime(), run_notification_poll_loop(app, generation));
  PELMOR_LOG_INFO(kPollingTarget, "Started notification polling",
                  log::field("interval_secs", requested));
}

asio::awaitable<void> stop_notification_polling(commands::AppHandle app) {
  const auto state = app.state().get<NotificationPollingState>();
  if (!state) co_return;
  bool was_running = false;
  {
    std::lock_guard lock(state->lifecycle_);
    if (state->running_.load()) {
      state->generation_.fetch_add(1);
      state->running_.store(false);
      was_running = true;
    }
  }
  co_await state->reset_last_unread_count();
  if (was_running) PELMOR_LOG_INFO(kPollingTarget, "Signaled notification polling to stop");
}

// One successful count of a cycle: the cache, the comparison with the last count and the event.
struct NotificationPollCycle {
  static asio::awaitable<void> counted(const commands::AppHandle& app,
                                       NotificationPollingState& state, NotificationCache& cache,
                                       std::int32_t count, std::uint64_t epoch) {
    co_await cache.store_unread_count(count, epoch);
    auto guard = co_await state.last_count_lock_.write();
    const std::optional<std::int32_t> previous = state.last_unread_count_;
    if (previous && count > *previous) {
      const std::int32_t new_count = notification_rise(count, *previous);
      PELMOR_LOG_DEBUG(kPollingTarget, "New notifications detected",
                       log::field("new_count", new_count), log::field("current", count),
                       log::field("last", *previous));
      NotificationsUpdatedEvent event;
      event.new_count = new_count;
      event.unread_count = count;
      const std::uint64_t list_epoch = cache.epoch();
      auto list = co_await fetch_user_notifications(app, false);
      if (list) {
        co_await cache.store_notification_list(false, *list, list_epoch);
        event.new_notifications = std::move(*list);
      } else {
        PELMOR_LOG_WARN(kPollingTarget, "Failed to fetch new notifications: {}",
                        list.error().error().message());
      }
      const auto sink = app.state().get<core::EventSink>();
      auto emitted = sink ? core::emit_event(*sink, kNotificationsUpdatedEvent, event)
                          : base::Result<void, std::string>(
                                base::Unexpected(std::string("no event sink")));
      if (!emitted) {
        PELMOR_LOG_WARN(kPollingTarget, "Failed to emit notifications-updated event: {}",
                        emitted.error());
      }
    }
    state.last_unread_count_ = count;
  }

  // Whether this loop was still the current one and moved the poller to idle.
  static bool stop_after_auth_failure(NotificationPollingState& state, std::uint64_t own) {
    std::lock_guard lock(state.lifecycle_);
    std::uint64_t expected = own;
    if (!state.generation_.compare_exchange_strong(expected, own + 1)) return false;
    state.running_.store(false);
    return true;
  }

  static void end(NotificationPollingState& state, std::uint64_t own) {
    std::lock_guard lock(state.lifecycle_);
    if (state.generation_.load() == own) state.running_.store(false);
  }
};

asio::awaitable<void> run_notification_poll_loop(commands::AppHandle app,
                                                 std::uint64_t generation) {
  const auto state = app.state().get<NotificationPollingState>();
  const auto cache = app.state().get<NotificationCache>();
  if (!state || !cache) co_return;
  PELMOR_LOG_INFO(kPollingTarget, "Notification polling started");
  // `running` was set by the start that launched this loop; setting it here again could mark a
  // poller that was stopped meanwhile as running.
  while (true) {
    if (state->generation_.load() != generation) {
      PELMOR_LOG_INFO(kPollingTarget, "Notification polling stopped by request");
      break;
    }
    std::uint32_t interval = 0;
    {
      auto guard = co_await state->interval_lock_.write();
      interval = state->interval_secs_;
    }
    co_await runtime::sleep_for(std::chrono::seconds(interval));
    if (state->generation_.load() != generation) {
      PELMOR_LOG_INFO(kPollingTarget, "Notification polling stopped by request");
      break;
    }
    const std::uint64_t epoch = cache->epoch();
    auto count = co_await fetch_unread_notification_count(app);
    if (count) {
      co_await NotificationPollCycle::counted(app, *state, *cache, *count, epoch);
      continue;
    }
    const core::DomainError& error = count.error();
    if (account::auth_error_kind_from_message(error)) {
      PELMOR_LOG_INFO(kPollingTarget, "Stopping notification polling after authentication failure",
                      log::field("error", std::string(error.error().message())));
      if (NotificationPollCycle::stop_after_auth_failure(*state, generation)) {
        co_await state->reset_last_unread_count();
        ++generation;  // the value this loop moved the poller to
      }
      co_await cache->invalidate_all_notification_caches();
      break;
    }
    PELMOR_LOG_DEBUG(kPollingTarget, "Failed to fetch unread count during polling: {}",
                     error.error().message());
  }
  NotificationPollCycle::end(*state, generation);
  PELMOR_LOG_INFO(kPollingTarget, "Notification polling loop ended");
}

}  // namespace pelmor::notifications
