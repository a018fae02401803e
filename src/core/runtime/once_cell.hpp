#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <concepts>
#include <mutex>
#include <optional>

#include "core/runtime/signal.hpp"

namespace pelmor::runtime {

// A value that is set once and then only read. wait() suspends until the value is set; a
// second set() is refused and leaves the first value in place. Once set, the value never moves,
// so the reference from value() stays valid for the life of the cell. Thread-safe.
template <typename T>
class OnceCell {
 public:
  OnceCell() = default;
  OnceCell(const OnceCell&) = delete;
  OnceCell& operator=(const OnceCell&) = delete;

  // Stores the value and wakes every waiter; false (the value is dropped) when already set.
  [[nodiscard]] bool set(T value) {
    {
      std::lock_guard lock(mutex_);
      if (value_) return false;
      value_.emplace(std::move(value));
      is_set_.store(true, std::memory_order_release);
    }
    signal_.notify_all();
    return true;
  }

  bool is_set() const noexcept { return is_set_.load(std::memory_order_acquire); }

  // The value, or nullptr while unset.
  const T* try_get() const noexcept { return is_set() ? &*value_ : nullptr; }

  // Waits until the value is set; then value() may be read.
  asio::awaitable<void> wait() {
    for (;;) {
      auto notified = signal_.notified();
      if (is_set()) co_return;
      co_await std::move(notified);
    }
  }

  // The value once set. Call after wait() or when is_set().
  const T& value() const noexcept { return *value_; }

  // Waits until the value is set and returns a copy of it.
  asio::awaitable<T> get() requires std::copy_constructible<T> {
    co_await wait();
    co_return *value_;
  }

 private:
  std::mutex mutex_;
  std::optional<T> value_;
  std::atomic<bool> is_set_{false};
  Signal signal_;
};

}  // namespace pelmor::runtime
