#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/base/clock.hpp"

namespace pelmor::runtime {

// Sleeps of the runtime the calling task runs on, measured on its clock (the machine's, or the
// VirtualClock of a test). A deadline already past completes at once. Cancelling the task ends
// the sleep with operation_aborted. Call from inside a task.
asio::awaitable<void> sleep_for(std::chrono::nanoseconds duration);
asio::awaitable<void> sleep_until(base::MonoTime deadline);

// sleep_for for a sleep raced against other work (a limit on a receive), which usually ends by
// being cancelled when the work wins: true when the time has passed, false when the sleep was
// cancelled, which here raises nothing (an exception per lost race is slow).
asio::awaitable<bool> sleep_for_or_cancelled(std::chrono::nanoseconds duration);

// A limit on one operation that is not a task's own wait (a socket's receive that the limit
// cancels): calls `expired` once on `executor` when the runtime's clock reaches the deadline,
// unless cancel() came first. Far cheaper than racing the operation against a sleep in a second
// task. On the machine's clock it is an Asio steady timer; on a test's VirtualClock one of the
// clock's timers, fired by advance() in deadline order like any sleep, so a test drives the very
// path the program takes. Give it the calling task's executor: its handler then never overlaps
// the task's steps, and once cancel() has returned there (or the timer is destroyed) `expired`
// is never called, even when its deadline had already been reached and the call was queued.
// Make it from inside a task; start it once.
class DeadlineTimer {
 public:
  explicit DeadlineTimer(asio::any_io_executor executor);
  ~DeadlineTimer();
  DeadlineTimer(const DeadlineTimer&) = delete;
  DeadlineTimer& operator=(const DeadlineTimer&) = delete;

  // A duration already past (zero or negative) calls `expired` as soon as the executor runs it.
  void start_after(std::chrono::nanoseconds duration, std::move_only_function<void()> expired);
  void cancel() noexcept;

 private:
  struct Shared;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// What an interval does with ticks it missed because the task was late to ask for them:
// kBurst delivers each at once until it has caught up; kDelay ticks now and then one period
// after now; kSkip drops them and keeps the original beat (the next tick is the first on the
// schedule that is still ahead).
enum class MissedTick { kBurst, kDelay, kSkip };

// Ticks every `period` on the runtime's clock, the first tick at once. tick() returns the
// scheduled time of the tick. A period under 1 ms is taken as 1 ms. One task at a time.
class Interval {
 public:
  explicit Interval(std::chrono::nanoseconds period, MissedTick missed = MissedTick::kSkip);

  asio::awaitable<base::MonoTime> tick();

  // The next tick comes one period from now.
  void reset();

  std::chrono::nanoseconds period() const noexcept { return period_; }

 private:
  std::chrono::nanoseconds period_;
  MissedTick missed_;
  std::optional<base::MonoTime> next_;
};

}  // namespace pelmor::runtime
