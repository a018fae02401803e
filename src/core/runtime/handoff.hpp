#pragma once

#include <asio/awaitable.hpp>
#include <asio/error.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/multiple_exceptions.hpp>
#include <asio/system_error.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/base/clock.hpp"
#include "core/runtime/signal.hpp"
#include "core/runtime/timer.hpp"

namespace pelmor::runtime {

// A one-shot hand-off from a plain thread to a task: the thread completes it once (or drops it
// unanswered), the task awaits it with a deadline on its runtime's clock. Shared by both sides.
template <typename T>
class Handoff {
 public:
  enum class Outcome { kValue, kDropped, kTimedOut };

  // The first answer wins; later ones are ignored. False when nobody waits any more.
  bool complete(T value) {
    {
      std::lock_guard lock(mutex_);
      if (done_) return !abandoned_;
      value_.emplace(std::move(value));
      done_ = true;
    }
    signal_.notify_all();
    return true;
  }
  // Ends the hand-off without an answer.
  void drop() {
    {
      std::lock_guard lock(mutex_);
      if (done_) return;
      done_ = true;
    }
    signal_.notify_all();
  }
  // The waiter has gone: an answer that comes now is dropped.
  void abandon() {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
  }
  bool abandoned() const {
    std::lock_guard lock(mutex_);
    return abandoned_;
  }

  // Waits for the answer until `deadline`. An answer present when the wait wakes wins over a
  // deadline that has just passed. On kValue the value is in `out`.
  asio::awaitable<Outcome> wait_until(base::MonoTime deadline, const base::Clock& clock,
                                      std::optional<T>& out) {
    using namespace asio::experimental::awaitable_operators;
    for (;;) {
      auto notified = signal_.notified();
      {
        std::lock_guard lock(mutex_);
        if (done_) {
          if (!value_) co_return Outcome::kDropped;
          out = std::move(value_);
          value_.reset();
          co_return Outcome::kValue;
        }
      }
      if (clock.mono_now() >= deadline) co_return Outcome::kTimedOut;
      auto sleep = runtime::sleep_until(deadline);
      try {
        (void)co_await (std::move(notified) || std::move(sleep));
      } catch (const asio::multiple_exceptions&) {
        // Both waits ended by a cancellation of the task.
        throw asio::system_error(asio::error::operation_aborted);
      }
    }
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
  bool done_ = false;
  bool abandoned_ = false;
  Signal signal_;
};

}  // namespace pelmor::runtime
