#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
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

// For a limit on one I/O operation that an Asio steady timer may measure itself (a timer that
// cancels the operation, far cheaper than a race of two tasks): the deadline `duration` from now
// on the machine's steady clock, or nothing when the calling task's runtime measures time on a
// VirtualClock, where the limit must be a sleep_for_or_cancelled raced against the operation.
std::optional<base::MonoTime> steady_deadline_after(std::chrono::nanoseconds duration);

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
