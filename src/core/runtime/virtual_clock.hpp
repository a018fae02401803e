#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "core/base/clock.hpp"

namespace pelmor::runtime {

class DeadlineTimer;

namespace detail {
class Core;
struct ThreadSleeper;
template <typename V, typename P>
class Waiter;
}

// A clock that only moves when a test moves it. A runtime made with it (RuntimeOptions::
// virtual_clock) measures its timers on it, so code that reads mono_now() and code that sleeps
// agree, and a test of a one-hour lifetime advances an hour instead of waiting one.
//
// advance(d) first lets the runtime settle (every task runs until it waits), then fires the
// timers due within d one by one in deadline order (equal deadlines in the order they were
// set), with the clock standing at each timer's deadline while its continuation runs, and
// waits after each until the runtime is idle again; timers set by those continuations fire too
// when they fall due within d. The clock then stands at the old time plus d. Call it from a
// plain thread (the test's), never from a task. Wall time moves with monotonic time.
class VirtualClock final : public base::Clock {
 public:
  explicit VirtualClock(base::WallTime wall_start = kDefaultWallStart,
                        base::MonoTime mono_start = kDefaultMonoStart);
  ~VirtualClock() override;
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;

  base::WallTime wall_now() const override;
  base::MonoTime mono_now() const override;

  void advance(std::chrono::nanoseconds by);

  // For a plain thread whose work `core` counts (ExternalWork): stops counting it, blocks until
  // advance() reaches `deadline`, which counts it again before waking it.
  void block_thread_until(base::MonoTime deadline, detail::Core* core);
  // The same for a sleeper that another thread may fire before the deadline (a helper thread's
  // answer, helper_thread.hpp); true when the deadline woke the thread.
  bool block_sleeper_until(base::MonoTime deadline,
                           const std::shared_ptr<detail::ThreadSleeper>& sleeper);

  // The number of timers waiting (sleeping threads included), and the earliest deadline.
  std::size_t pending_timers() const;
  std::optional<base::MonoTime> next_deadline() const;

  // 2024-01-01T00:00:00Z, and a monotonic start well clear of the zero time point.
  static constexpr base::WallTime kDefaultWallStart{std::chrono::seconds(1704067200)};
  static constexpr base::MonoTime kDefaultMonoStart{std::chrono::hours(24)};

 private:
  friend class detail::Core;
  friend class DeadlineTimer;
  struct State;
  using Timer = detail::Waiter<std::monostate, std::monostate>;

  // Used by the runtime: its sleeps, and the runtime whose idleness advance() waits for.
  asio::awaitable<void> sleep_until(base::MonoTime deadline);
  // Parks `timer` until advance() reaches `deadline`, or completes it at once when the deadline
  // has passed. The answer takes it out again unless it has fired: true when it was waiting.
  std::move_only_function<bool()> arm(base::MonoTime deadline, std::shared_ptr<Timer> timer);
  void attach(detail::Core* core);
  void detach(detail::Core* core);
  void wait_idle() const;

  const base::WallTime wall_start_;
  const base::MonoTime mono_start_;
  std::shared_ptr<State> state_;
};

}  // namespace pelmor::runtime
