/*
 * Waits measured on the runtime's clock: plain sleeps, a one-shot callback and a periodic tick.
 * Relative durations first become absolute deadlines through saturating_add; the wait then goes to
 * the virtual clock when the core has one, and to an Asio steady timer otherwise. Interval relies
 * on the core's sleep for that choice, while DeadlineTimer and sleep_for_or_cancelled make it
 * themselves.
 */
#include "core/runtime/timer.hpp"

#include <algorithm>
#include <atomic>
#include <asio/bind_executor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/system_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/runtime/detail/core.hpp"
#include "core/runtime/detail/waiter.hpp"
#include "core/runtime/virtual_clock.hpp"

namespace pelmor::runtime {

namespace detail {

asio::awaitable<void> Core::sleep_until(base::MonoTime deadline) {
  if (virtual_clock_ != nullptr) {
    co_await virtual_clock_->sleep_until(deadline);
    co_return;
  }
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  // With use_awaitable an error is thrown as asio::system_error, so a cancelled sleep leaves by
  // exception.
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace detail

namespace {

// Also keeps the period above zero, since tick() divides by it.
constexpr std::chrono::nanoseconds kShortestPeriod = std::chrono::milliseconds(1);

// now + duration, held at the largest time point instead of overflowing.
base::MonoTime saturating_add(base::MonoTime now, std::chrono::nanoseconds duration) {
  // Comparing with the room left avoids an addition that could overflow: with 5 ns of room, 4
  // gives now + 4, while 5 or more gives the maximum.
  const auto room = base::MonoTime::max() - now;
  if (duration >= room) return base::MonoTime::max();
  return now + std::chrono::duration_cast<base::MonoTime::duration>(duration);
}

}  // namespace

asio::awaitable<void> sleep_until(base::MonoTime deadline) {
  co_await detail::require_core("sleep_until").sleep_until(deadline);
}

asio::awaitable<void> sleep_for(std::chrono::nanoseconds duration) {
  detail::Core& core = detail::require_core("sleep_for");
  // An Asio coroutine starts suspended, so the clock is read when the sleep is first awaited, not
  // when sleep_for is called.
  co_await core.sleep_until(saturating_add(core.clock().mono_now(), duration));
}

asio::awaitable<bool> sleep_for_or_cancelled(std::chrono::nanoseconds duration) {
  detail::Core& core = detail::require_core("sleep_for_or_cancelled");
  const base::MonoTime deadline = saturating_add(core.clock().mono_now(), duration);
  if (core.virtual_clock() != nullptr) {
    // Test time: a cancelled sleep raises here, and is caught once.
    bool elapsed = true;
    try {
      co_await core.sleep_until(deadline);
    } catch (const asio::system_error& error) {
      if (error.code() != asio::error::operation_aborted) throw;
      elapsed = false;
    }
    co_return elapsed;
  }
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  asio::error_code ec;
  // redirect_error stores the outcome in ec instead of throwing it; errors other than a
  // cancellation are still thrown below.
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  if (ec == asio::error::operation_aborted) co_return false;
  if (ec) throw asio::system_error(ec);
  co_return true;
}

// What the timer's handler reaches: it may outlive the timer (a handler already queued when the
// timer is cancelled or destroyed), and then finds `armed` cleared.
struct DeadlineTimer::Shared {
  std::atomic<bool> armed{false};
  std::move_only_function<void()> expired;
  void fire() {
    // The exchange claims the single call: after cancel() or an earlier fire() it yields false and
    // `expired` is left alone.
    if (armed.exchange(false)) expired();
  }
};

struct DeadlineTimer::Impl {
  Impl(asio::any_io_executor executor, detail::Core& core)
      : executor(std::move(executor)), core(core) {}
  asio::any_io_executor executor;
  detail::Core& core;
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  std::optional<asio::steady_timer> steady;        // on the machine's clock
  std::move_only_function<bool()> disarm_virtual;  // on a VirtualClock
};

DeadlineTimer::DeadlineTimer(asio::any_io_executor executor)
    : impl_(std::make_unique<Impl>(std::move(executor), detail::require_core("DeadlineTimer"))) {}

DeadlineTimer::~DeadlineTimer() { cancel(); }

void DeadlineTimer::start_after(std::chrono::nanoseconds duration,
                                std::move_only_function<void()> expired) {
  // `armed` alone is not enough: it is false again after firing or cancelling, but `steady` or
  // `disarm_virtual` stays set and still marks the timer as used.
  if (impl_->shared->armed.load() || impl_->steady || impl_->disarm_virtual) {
    detail::fail_fast("DeadlineTimer::start_after called twice on one timer");
  }
  const base::MonoTime now = impl_->core.clock().mono_now();
  const base::MonoTime deadline =
      duration <= std::chrono::nanoseconds::zero() ? now : saturating_add(now, duration);
  // Both are set before either clock gets the handler, because a deadline that is not ahead can
  // complete at once and fire() needs them.
  impl_->shared->expired = std::move(expired);
  impl_->shared->armed.store(true);
  if (VirtualClock* clock = impl_->core.virtual_clock()) {
    // The waiter is completed from whichever thread calls advance(), so the handler is bound to
    // the timer's own executor. It holds `shared`, not the DeadlineTimer, which may be gone by
    // then.
    auto handler = asio::bind_executor(
        impl_->executor, [shared = impl_->shared](std::error_code error, std::monostate) {
          if (!error) shared->fire();
        });
    impl_->disarm_virtual = clock->arm(
        deadline, std::make_shared<VirtualClock::Timer>(std::move(handler), std::monostate{}));
    return;
  }
  impl_->steady.emplace(impl_->executor, deadline);
  impl_->steady->async_wait([shared = impl_->shared](const asio::error_code& error) {
    if (!error) shared->fire();
  });
}

void DeadlineTimer::cancel() noexcept {
  // Cleared first, for a handler that is already queued without an error and that cancelling the
  // clock's timer can no longer stop. Before start_after the rest does nothing.
  impl_->shared->armed.store(false);
  if (impl_->steady) impl_->steady->cancel();
  if (impl_->disarm_virtual) (void)impl_->disarm_virtual();
}

Interval::Interval(std::chrono::nanoseconds period, MissedTick missed)
    : period_(std::max(period, kShortestPeriod)), missed_(missed) {}

void Interval::reset() {
  // Called before the first tick(), this also delays that tick by one period instead of letting it
  // come at once.
  next_ = saturating_add(detail::require_core("Interval::reset").clock().mono_now(), period_);
}

asio::awaitable<base::MonoTime> Interval::tick() {
  detail::Core& core = detail::require_core("Interval::tick");
  if (!next_) next_ = core.clock().mono_now();
  const base::MonoTime due = *next_;
  // If the sleep is cancelled, the exception leaves next_ unchanged, so the same tick is still due
  // at the next call.
  co_await core.sleep_until(due);
  const base::MonoTime now = core.clock().mono_now();
  // Counted from the scheduled time, not from now, so small delays do not add up.
  base::MonoTime next = saturating_add(due, period_);
  if (next <= now) {
    switch (missed_) {
      case MissedTick::kBurst:
        break;
      case MissedTick::kDelay:
        next = saturating_add(now, period_);
        break;
      case MissedTick::kSkip:
        // With a period of 10 ms, due at 100 and now at 135, this is 100 + 10 * (3 + 1) = 140;
        // kBurst keeps 110 and kDelay gives 145. The + 1 keeps the result strictly after now: at
        // exactly 110 it gives 120.
        next = saturating_add(due, period_ * ((now - due) / period_ + 1));
        break;
    }
  }
  next_ = next;
  co_return due;
}

}  // namespace pelmor::runtime
