/*
 * Turns each notify into a step of a generation counter, so a wait is a comparison with the number
 * its caller saw earlier. A wait whose number is out of date ends at once; otherwise it parks a
 * waiter that the next notify_all() takes out. The counter and the list change together under one
 * mutex, and waiters are completed outside it.
 */
#include "core/runtime/signal.hpp"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/runtime/detail/waiter.hpp"

namespace pelmor::runtime {

using Parked = detail::Waiter<std::monostate>;

struct Signal::State {
  std::mutex mutex;
  unsigned long long generation = 0;
  std::vector<std::shared_ptr<Parked>> waiters;
};

asio::awaitable<void> Signal::wait_since(std::weak_ptr<State> weak, unsigned long long seen) {
  if (auto state = weak.lock()) {
    std::lock_guard lock(state->mutex);
    if (state->generation != seen) co_return;
  }
  auto parked = detail::suspend<std::monostate>(
      std::monostate{},
      [weak, seen](std::shared_ptr<Parked> waiter) {
        if (auto state = weak.lock()) {
          std::unique_lock lock(state->mutex);
          // Compared again under the lock that adds the waiter, since a notify_all() after the
          // first check would have found no waiter to wake.
          if (state->generation == seen) {
            state->waiters.push_back(std::move(waiter));
            return;
          }
          lock.unlock();
          waiter->complete({}, {});
        } else {
          waiter->complete(asio::error::operation_aborted, {});
        }
      },
      [weak](Parked& waiter) {
        auto state = weak.lock();
        if (!state) return false;
        std::lock_guard lock(state->mutex);
        auto found = std::ranges::find(state->waiters, &waiter, &std::shared_ptr<Parked>::get);
        // False when notify_all() has already taken the waiter and will complete it.
        if (found == state->waiters.end()) return false;
        state->waiters.erase(found);
        return true;
      });
  co_await std::move(parked);
}

Signal::Signal() : state_(std::make_shared<State>()) {}

Signal::~Signal() = default;

// Deliberately a plain function: a coroutine body would read the generation only when awaited. If
// 4 is read here and notify_all() makes it 5 before the await, wait_since() sees 5 != 4 and
// returns at once.
asio::awaitable<void> Signal::notified() {
  unsigned long long generation;
  {
    std::lock_guard lock(state_->mutex);
    generation = state_->generation;
  }
  return wait_since(state_, generation);
}

unsigned long long Signal::generation() const {
  std::lock_guard lock(state_->mutex);
  return state_->generation;
}

asio::awaitable<void> Signal::notified_after(unsigned long long seen) {
  return wait_since(state_, seen);
}

void Signal::notify_all() {
  std::vector<std::shared_ptr<Parked>> woken;
  {
    std::lock_guard lock(state_->mutex);
    ++state_->generation;
    // Emptying the list in the same locked step as the increment leaves no waiter behind with an
    // old generation.
    woken.swap(state_->waiters);
  }
  for (auto& waiter : woken) waiter->complete({}, {});
}

}  // namespace pelmor::runtime
