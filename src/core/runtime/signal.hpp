#pragma once

#include <asio/awaitable.hpp>
#include <memory>

namespace pelmor::runtime {

// Wakes every waiter at once. notified() takes the signal's current generation when it is
// called and returns a wait that completes once notify_all() has been called after that, at
// once if it already has. Take it before checking the condition you wait for, so a notify
// between the check and the wait is not lost:
//
//   for (;;) {
//     auto notified = signal.notified();
//     if (ready()) break;
//     co_await std::move(notified);
//   }
//
// Thread-safe; notify_all() may be called from any thread. A task parked on a signal that is
// destroyed ends as aborted.
class Signal {
 public:
  Signal();
  ~Signal();
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  asio::awaitable<void> notified();
  void notify_all();

  // For a loop that does other work between its waits: it keeps the generation it last saw and
  // waits with notified_after(seen), which completes once notify_all() has been called since that
  // generation was read (at once if it already has), so a notify that came while the loop was
  // busy, or while another wake-up won, is still seen at its next wait.
  unsigned long long generation() const;
  asio::awaitable<void> notified_after(unsigned long long seen);

 private:
  struct State;
  static asio::awaitable<void> wait_since(std::weak_ptr<State> weak, unsigned long long seen);

  std::shared_ptr<State> state_;
};

}  // namespace pelmor::runtime
