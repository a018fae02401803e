#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <optional>

namespace pelmor::runtime {

// An asynchronous read-write lock: many readers or one writer. Waiters are served in arrival
// order, and a waiting writer holds back the readers that come after it, so writers are not
// starved. The guards release on destruction, from any thread. Thread-safe. A task parked on a
// lock that is destroyed ends as aborted; guards keep the lock's state alive.
class RwLock {
  struct State;

 public:
  class ReadGuard;
  class WriteGuard;

  RwLock();
  ~RwLock();
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  asio::awaitable<ReadGuard> read();
  asio::awaitable<WriteGuard> write();

  // A guard at once, or nothing when the lock is not free for this use now (a queued waiter
  // counts as not free).
  std::optional<ReadGuard> try_read();
  std::optional<WriteGuard> try_write();

  // A hold on the lock, released when destroyed; empty when default-constructed or moved from.
  class Hold {
   public:
    Hold() = default;
    Hold(std::shared_ptr<State> state, bool exclusive) noexcept
        : state_(std::move(state)), exclusive_(exclusive) {}
    Hold(Hold&&) noexcept = default;
    Hold& operator=(Hold&& other) noexcept;
    ~Hold();
    explicit operator bool() const noexcept { return state_ != nullptr; }

   private:
    void release() noexcept;
    std::shared_ptr<State> state_;
    bool exclusive_ = false;
  };

  class ReadGuard {
   public:
    ReadGuard() = default;
    explicit ReadGuard(Hold hold) noexcept : hold_(std::move(hold)) {}
    explicit operator bool() const noexcept { return static_cast<bool>(hold_); }

   private:
    Hold hold_;
  };

  class WriteGuard {
   public:
    WriteGuard() = default;
    explicit WriteGuard(Hold hold) noexcept : hold_(std::move(hold)) {}
    explicit operator bool() const noexcept { return static_cast<bool>(hold_); }

   private:
    Hold hold_;
  };

 private:
  static asio::awaitable<Hold> acquire(std::weak_ptr<State> weak, bool exclusive);

  std::shared_ptr<State> state_;
};

}  // namespace pelmor::runtime
