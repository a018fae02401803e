/*
 * Keeps time as a stored number that advance() moves from one pending deadline to the next.
 * Waiting timers and blocked threads sit in two maps ordered by deadline, under one mutex. Whoever
 * takes an entry out of its map decides how that wait ends: advance() fires it, a cancellation
 * withdraws it. Between steps advance() waits for the attached core to be idle, so threads that
 * block here must keep the core's count of running work exact.
 */
#include "core/runtime/virtual_clock.hpp"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

#include "core/runtime/detail/core.hpp"
#include "core/runtime/detail/thread_sleeper.hpp"
#include "core/runtime/detail/waiter.hpp"

namespace pelmor::runtime {

using Timer = detail::Waiter<std::monostate>;

namespace detail {

// Only the first of fire() and settle() returns true. The thread is counted as work again before
// it can wake, so the core never looks idle between the wake-up and the thread's next step.
bool ThreadSleeper::fire() {
  std::lock_guard lock(mutex);
  if (fired) return false;
  if (core != nullptr) core->enter();
  fired = true;
  woken.notify_all();
  return true;
}

// Claims the sleeper without waking or counting anyone: the caller is the thread that would have
// slept, and it is still counted.
bool ThreadSleeper::settle() {
  std::lock_guard lock(mutex);
  if (fired) return false;
  fired = true;
  return true;
}

void ThreadSleeper::wait() {
  std::unique_lock lock(mutex);
  // The predicate also covers a fire() that came before the wait.
  woken.wait(lock, [&] { return fired; });
}

}  // namespace detail

using detail::ThreadSleeper;

struct VirtualClock::State {
  explicit State(base::MonoTime start) : now(start) {}

  mutable std::mutex mutex;
  base::MonoTime now;  // written under the mutex; read through mono_rep
  // Initialised from `now`, so it must be declared after it. Lets mono_now() read the time without
  // the mutex.
  std::atomic<base::MonoTime::rep> mono_rep{now.time_since_epoch().count()};
  // Equal deadlines keep their insertion order.
  std::multimap<base::MonoTime, std::shared_ptr<Timer>> timers;
  std::multimap<base::MonoTime, std::shared_ptr<ThreadSleeper>> sleepers;
  detail::Core* core = nullptr;

  void set_now_locked(base::MonoTime t) {
    // The maximum keeps the clock from ever moving backwards.
    now = std::max(now, t);
    mono_rep.store(now.time_since_epoch().count(), std::memory_order_release);
  }
};

VirtualClock::VirtualClock(base::WallTime wall_start, base::MonoTime mono_start)
    : wall_start_(wall_start),
      mono_start_(mono_start),
      state_(std::make_shared<State>(mono_start)) {}

VirtualClock::~VirtualClock() = default;

base::MonoTime VirtualClock::mono_now() const {
  return base::MonoTime(base::MonoTime::duration(state_->mono_rep.load(std::memory_order_acquire)));
}

base::WallTime VirtualClock::wall_now() const {
  return wall_start_ +
         std::chrono::duration_cast<base::WallTime::duration>(mono_now() - mono_start_);
}

void VirtualClock::advance(std::chrono::nanoseconds by) {
  // A worker or pool thread waiting for the runtime to go idle would be waiting for itself.
  if (detail::current_core() != nullptr || detail::BlockingPool::on_pool_thread()) {
    detail::fail_fast(
        "VirtualClock::advance called from inside a runtime: it waits for the runtime");
  }
  // Fixed before anything runs, so continuations cannot stretch the advance. A negative amount
  // counts as zero.
  const base::MonoTime target = mono_now() + std::max(by, std::chrono::nanoseconds::zero());
  // Lets tasks that are still running reach their sleeps, so their timers are in the map before
  // the first look.
  wait_idle();
  // Each round looks at the maps afresh, since the last continuation may have added timers.
  // Advancing by 10 from 0 with a task that sleeps 3 and then 4 fires at 3 and at 7, then leaves
  // the clock at 10.
  for (;;) {
    std::shared_ptr<Timer> due;
    std::shared_ptr<ThreadSleeper> sleeper;
    {
      std::lock_guard lock(state_->mutex);
      const bool timer_due =
          !state_->timers.empty() && state_->timers.begin()->first <= target;
      const bool sleeper_due =
          !state_->sleepers.empty() && state_->sleepers.begin()->first <= target;
      if (!timer_due && !sleeper_due) {
        state_->set_now_locked(target);
        return;
      }
      // On equal deadlines timers go before sleeping threads.
      if (timer_due &&
          (!sleeper_due || state_->timers.begin()->first <= state_->sleepers.begin()->first)) {
        auto first = state_->timers.begin();
        state_->set_now_locked(first->first);
        // Taken out under the mutex, so a cancellation arriving from here on no longer finds it
        // and reports that it came too late.
        due = std::move(first->second);
        state_->timers.erase(first);
      } else {
        auto first = state_->sleepers.begin();
        state_->set_now_locked(first->first);
        sleeper = std::move(first->second);
        state_->sleepers.erase(first);
      }
    }
    // Both run after the mutex is released, because what they wake may set new timers and needs
    // it.
    if (due) due->complete({}, {});
    if (sleeper) sleeper->fire();
    wait_idle();
  }
}

std::size_t VirtualClock::pending_timers() const {
  std::lock_guard lock(state_->mutex);
  return state_->timers.size() + state_->sleepers.size();
}

std::optional<base::MonoTime> VirtualClock::next_deadline() const {
  std::lock_guard lock(state_->mutex);
  std::optional<base::MonoTime> next;
  if (!state_->timers.empty()) next = state_->timers.begin()->first;
  if (!state_->sleepers.empty() && (!next || state_->sleepers.begin()->first < *next)) {
    next = state_->sleepers.begin()->first;
  }
  return next;
}

void VirtualClock::block_thread_until(base::MonoTime deadline, detail::Core* core) {
  (void)block_sleeper_until(deadline, std::make_shared<ThreadSleeper>(core));
}

bool VirtualClock::block_sleeper_until(base::MonoTime deadline,
                                       const std::shared_ptr<detail::ThreadSleeper>& sleeper) {
  {
    std::lock_guard lock(state_->mutex);
    // Compared and parked under one lock, so advance() cannot pass the deadline in between.
    if (deadline > state_->now) {
      state_->sleepers.emplace(deadline, sleeper);
    } else if (sleeper->settle()) {
      return true;
    } else {
      // Fired by another thread, which counted this one once more than it needs.
      if (sleeper->core != nullptr) sleeper->core->leave();
      return false;
    }
  }
  // Only after parking: were the count dropped first, advance() could see an idle core and an
  // empty map and jump past this deadline. The enter() in fire() balances this call.
  if (sleeper->core != nullptr) sleeper->core->leave();
  sleeper->wait();
  // Whether the entry is still in the map tells who woke the thread. If it is, someone other than
  // advance() fired the sleeper, and the stale entry has to go.
  std::lock_guard lock(state_->mutex);
  auto [first, last] = state_->sleepers.equal_range(deadline);
  auto found = std::find_if(first, last, [&](const auto& entry) { return entry.second == sleeper; });
  if (found == last) return true;  // advance() took it: the deadline woke the thread
  state_->sleepers.erase(found);
  return false;
}

std::move_only_function<bool()> VirtualClock::arm(base::MonoTime deadline,
                                                  std::shared_ptr<Timer> timer) {
  // Weakly held: once fired and gone, its address may serve another timer of the same deadline.
  std::weak_ptr<Timer> parked = timer;
  std::weak_ptr<State> weak = state_;
  {
    std::unique_lock lock(state_->mutex);
    // Parking moves the pointer away and leaves `timer` null, so the test below completes only a
    // timer whose deadline was not ahead, and does so outside the lock.
    if (deadline > state_->now) state_->timers.emplace(deadline, std::move(timer));
  }
  if (timer) timer->complete({}, {});
  return [weak, deadline, parked = std::move(parked)]() {
    auto state = weak.lock();
    // The strong reference keeps the timer's address from being reused while it is compared.
    const auto waiting = parked.lock();
    if (!state || !waiting) return false;
    std::lock_guard lock(state->mutex);
    auto [first, last] = state->timers.equal_range(deadline);
    auto found = std::find_if(first, last,
                              [&](const auto& entry) { return entry.second == waiting; });
    // Either advance() has taken the timer or it was never parked.
    if (found == last) return false;
    state->timers.erase(found);
    return true;
  };
}

asio::awaitable<void> VirtualClock::sleep_until(base::MonoTime deadline) {
  std::weak_ptr<State> weak = state_;
  // Built in a statement without co_await because the lambdas own a weak_ptr; see the rules in
  // task.hpp. The first lambda parks the timer, the second withdraws it.
  auto parked = detail::suspend<std::monostate>(
      std::monostate{},
      [weak, deadline](std::shared_ptr<Timer> timer) {
        auto state = weak.lock();
        if (!state) return timer->complete(asio::error::operation_aborted, {});
        std::unique_lock lock(state->mutex);
        // Tested under the lock that guards the insertion; otherwise the clock could move past the
        // deadline first and leave the timer parked behind it.
        if (deadline > state->now) {
          state->timers.emplace(deadline, std::move(timer));
          return;
        }
        // Released before completing, as the continuation may sleep again and take the same mutex.
        lock.unlock();
        timer->complete({}, {});
      },
      [weak, deadline](Timer& timer) {
        auto state = weak.lock();
        if (!state) return false;
        std::lock_guard lock(state->mutex);
        auto [first, last] = state->timers.equal_range(deadline);
        auto found = std::find_if(first, last,
                                  [&](const auto& entry) { return entry.second.get() == &timer; });
        // False means advance() already took the timer and is completing it.
        if (found == last) return false;
        state->timers.erase(found);
        return true;
      });
  co_await std::move(parked);
}

void VirtualClock::attach(detail::Core* core) {
  std::lock_guard lock(state_->mutex);
  if (state_->core != nullptr) {
    detail::fail_fast("a VirtualClock serves one runtime at a time");
  }
  state_->core = core;
}

void VirtualClock::detach(detail::Core* core) {
  std::lock_guard lock(state_->mutex);
  // A core that is not the attached one changes nothing.
  if (state_->core == core) state_->core = nullptr;
}

void VirtualClock::wait_idle() const {
  detail::Core* core;
  {
    // The pointer is copied out and the mutex released before waiting: tasks need that mutex to
    // park their sleeps, so holding it would keep the core from ever going idle. With no core
    // attached there is nothing to wait for.
    std::lock_guard lock(state_->mutex);
    core = state_->core;
  }
  if (core != nullptr) core->wait_idle();
}

}  // namespace pelmor::runtime
