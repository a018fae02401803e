#pragma once

// The notification poller: one background task that asks for the signed-in user's unread count
// every interval and, when it rose since the previous cycle, fetches the unread notifications and
// emits "notifications-updated-event". Started after a sign-in or a restored session, stopped at
// sign-out, and it stops itself when the service refuses the session.
//
// A loop is told apart only by `generation`: it works while the counter equals the value it was
// launched with. Every change of `generation` and `running` happens inside one short critical
// section, so a loop that is stopped and wakes after a new start never marks the new poller idle,
// and an authentication stop moves the counter only from the loop's own value.

#include <asio/awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "commands/managed_state.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/rw_lock.hpp"

namespace pelmor::notifications {

inline constexpr std::string_view kPollingTarget = "pelmor::features::notifications::polling";
inline constexpr std::uint32_t kDefaultPollingIntervalSecs = 60;
inline constexpr std::uint32_t kMinPollingIntervalSecs = 15;
inline constexpr std::uint32_t kMaxPollingIntervalSecs = 300;

class NotificationPollingState {
 public:
  explicit NotificationPollingState(runtime::Runtime& runtime) : runtime_(runtime) {}

  runtime::Runtime& runtime() const { return runtime_; }

  // Readings for the commands' tests and logs.
  asio::awaitable<std::uint32_t> interval_secs();
  asio::awaitable<std::optional<std::int32_t>> last_unread_count();
  std::uint64_t generation() const { return generation_.load(); }
  bool running() const { return running_.load(); }

 private:
  friend asio::awaitable<void> start_notification_polling(commands::AppHandle,
                                                          std::optional<std::uint32_t>);
  friend asio::awaitable<void> stop_notification_polling(commands::AppHandle);
  friend asio::awaitable<void> run_notification_poll_loop(commands::AppHandle, std::uint64_t);
  friend struct NotificationPollCycle;

  asio::awaitable<void> reset_last_unread_count();

  runtime::Runtime& runtime_;
  runtime::RwLock interval_lock_;
  std::uint32_t interval_secs_ = kDefaultPollingIntervalSecs;
  runtime::RwLock last_count_lock_;
  std::optional<std::int32_t> last_unread_count_;
  // Guards the transitions of the two below; never held across a wait.
  std::mutex lifecycle_;
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<bool> running_{false};
};

// The interval a start stores: none gives 60, then held to 15..300.
std::uint32_t effective_polling_interval(std::optional<std::uint32_t> requested);

// Stores the interval and, when no poller runs, launches one. Never fails.
asio::awaitable<void> start_notification_polling(commands::AppHandle app,
                                                 std::optional<std::uint32_t> interval_secs);
// Tells a running poller to end at its next check and forgets the last count.
asio::awaitable<void> stop_notification_polling(commands::AppHandle app);
// The body of the background task; launched only by start_notification_polling.
asio::awaitable<void> run_notification_poll_loop(commands::AppHandle app, std::uint64_t generation);

}  // namespace pelmor::notifications
