/*
 * Grants the lock at once when it is free and nobody is queued, and otherwise parks the caller in
 * a first-come queue. A Hold carries each granted share; dropping it updates the counts and admits
 * waiters from the front of the queue. Admission is recorded under the state's mutex, and the
 * admitted waiters are completed after it is unlocked. Parked tasks refer to the state weakly, so
 * only the lock, its holds and calls in progress keep it alive.
 */
#include "core/runtime/rw_lock.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

#include "core/runtime/detail/waiter.hpp"

namespace pelmor::runtime {

namespace {
struct Want {
  bool exclusive = false;
};
}  // namespace

using LockWaiter = detail::Waiter<RwLock::Hold, Want>;

// The mutex guards every field. While `writer` is true `readers` is 0, since take() follows a
// successful free_for() under the same lock. It is shared from this because complete() makes Holds
// that own the state.
struct RwLock::State : std::enable_shared_from_this<RwLock::State> {
  std::mutex mutex;
  std::size_t readers = 0;
  bool writer = false;
  std::deque<std::shared_ptr<LockWaiter>> queue;

  // Under the lock, with nobody queued ahead.
  bool free_for(bool exclusive) const { return !writer && (!exclusive || readers == 0); }

  void take(bool exclusive) {
    if (exclusive) {
      writer = true;
    } else {
      ++readers;
    }
  }

  // Under the lock: admits waiters from the front while they fit (a run of readers, or one
  // writer). They are completed after unlocking.
  void admit_locked(std::vector<std::shared_ptr<LockWaiter>>& admitted) {
    // With a free lock and a queue of read, read, write, read, both first readers enter (readers
    // == 2) and the write stops the loop. When those two release, the writer enters alone, and the
    // last reader waits for it. Taking the share here, before the waiter is completed, stops
    // another caller from slipping in between.
    while (!queue.empty() && free_for(queue.front()->payload.exclusive)) {
      take(queue.front()->payload.exclusive);
      admitted.push_back(std::move(queue.front()));
      queue.pop_front();
    }
  }

  // Call without the mutex: a Hold that is dropped on the way calls release(), which locks it
  // again. Each Hold takes over the share that admit_locked() already counted.
  void complete(std::vector<std::shared_ptr<LockWaiter>>& admitted) {
    for (auto& waiter : admitted) {
      const bool exclusive = waiter->payload.exclusive;
      waiter->complete({}, Hold(shared_from_this(), exclusive));
    }
  }

  void release(bool exclusive) {
    std::vector<std::shared_ptr<LockWaiter>> admitted;
    {
      std::lock_guard lock(mutex);
      if (exclusive) {
        writer = false;
      } else {
        --readers;
      }
      admit_locked(admitted);
    }
    complete(admitted);
  }
};

RwLock::Hold& RwLock::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    // The old share has to go first, because release() still reads the old exclusive_.
    release();
    state_ = std::move(other.state_);
    exclusive_ = other.exclusive_;
  }
  return *this;
}

RwLock::Hold::~Hold() { release(); }

void RwLock::Hold::release() noexcept {
  // Moving state_ out makes a second release do nothing, and the local pointer keeps the state,
  // with its mutex, alive until the release has finished.
  if (auto state = std::move(state_)) state->release(exclusive_);
}

RwLock::RwLock() : state_(std::make_shared<State>()) {}

RwLock::~RwLock() = default;

// Static and given a weak pointer, so a parked coroutine neither uses the RwLock object nor keeps
// its state alive.
asio::awaitable<RwLock::Hold> RwLock::acquire(std::weak_ptr<State> weak, bool exclusive) {
  if (auto state = weak.lock()) {
    std::unique_lock lock(state->mutex);
    if (state->queue.empty() && state->free_for(exclusive)) {
      state->take(exclusive);
      // Unlocked by hand before `state` is moved into the Hold, so that `lock` no longer refers to
      // a mutex which this frame has stopped keeping alive.
      lock.unlock();
      co_return Hold(std::move(state), exclusive);
    }
  }
  auto parked = detail::suspend<Hold, Want>(
      Want{exclusive},
      [weak](std::shared_ptr<LockWaiter> waiter) {
        auto state = weak.lock();
        if (!state) return waiter->complete(asio::error::operation_aborted, {});
        std::vector<std::shared_ptr<LockWaiter>> admitted;
        {
          std::lock_guard lock(state->mutex);
          // The lock may have become free since the first check, as the mutex was not held in
          // between. Queueing first and then admitting from the front covers that without
          // overtaking anyone, and this waiter may be among those admitted.
          state->queue.push_back(std::move(waiter));
          state->admit_locked(admitted);
        }
        state->complete(admitted);
      },
      [weak](LockWaiter& waiter) {
        auto state = weak.lock();
        if (!state) return false;
        std::vector<std::shared_ptr<LockWaiter>> admitted;
        {
          std::lock_guard lock(state->mutex);
          auto found = std::ranges::find(state->queue, &waiter, &std::shared_ptr<LockWaiter>::get);
          // Not in the queue means it was already admitted, and its share now belongs to the Hold
          // it was completed with.
          if (found == state->queue.end()) return false;
          state->queue.erase(found);
          // A writer that gave up may have been all that held back the readers behind it.
          state->admit_locked(admitted);
        }
        state->complete(admitted);
        return true;
      });
  co_return co_await std::move(parked);
}

asio::awaitable<RwLock::ReadGuard> RwLock::read() {
  auto hold = acquire(state_, false);
  co_return ReadGuard(co_await std::move(hold));
}

asio::awaitable<RwLock::WriteGuard> RwLock::write() {
  auto hold = acquire(state_, true);
  co_return WriteGuard(co_await std::move(hold));
}

std::optional<RwLock::ReadGuard> RwLock::try_read() {
  std::lock_guard lock(state_->mutex);
  // With 3 readers and an empty queue this makes 4; with a writer queued behind those 3 it returns
  // nothing.
  if (!state_->queue.empty() || !state_->free_for(false)) return std::nullopt;
  state_->take(false);
  return ReadGuard(Hold(state_, false));
}

std::optional<RwLock::WriteGuard> RwLock::try_write() {
  std::lock_guard lock(state_->mutex);
  if (!state_->queue.empty() || !state_->free_for(true)) return std::nullopt;
  state_->take(true);
  return WriteGuard(Hold(state_, true));
}

}  // namespace pelmor::runtime
