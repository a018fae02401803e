/*
 * Tests a broadcast signal that wakes the waits registered before a notify and keeps nothing for
 * later ones. Calling notified takes a ticket and awaiting it comes later, so code can take the
 * ticket, check its condition and only then wait; the stress tests depend on that order.
 * notified_after starts from a generation number kept earlier instead. Tests about parked tasks
 * call wait_idle before they notify.
 */
#include "core/runtime/signal.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "test_support.hpp"

namespace pelmor::runtime {
namespace {

using testing::coro;
using testing::ends_within;
using testing::FatalRecorder;
using testing::options_with;

class SignalTest : public ::testing::Test {
 protected:
  FatalRecorder fatal_;
  Runtime runtime_{options_with(fatal_)};
  Signal signal_;
};

TEST_F(SignalTest, NotifyAllWakesEveryWaiterRegisteredBefore) {
  std::atomic<int> woken{0};
  std::vector<TaskHandle> waiters;
  for (int i = 0; i < 16; ++i) {
    waiters.push_back(spawn(runtime_, coro([&]() -> asio::awaitable<void> {
                              co_await signal_.notified();
                              ++woken;
                            })));
  }
  runtime_.wait_idle();
  EXPECT_EQ(woken, 0);
  signal_.notify_all();
  for (auto& waiter : waiters) ASSERT_TRUE(ends_within(waiter));
  EXPECT_EQ(woken, 16);
}

TEST_F(SignalTest, WaitTakenAfterANotifyWaitsForTheNextOne) {
  signal_.notify_all();  // nobody waits: nothing is remembered for later waiters
  TaskHandle waiter =
      spawn(runtime_, coro([&]() -> asio::awaitable<void> { co_await signal_.notified(); }));
  runtime_.wait_idle();
  EXPECT_FALSE(waiter.finished());
  signal_.notify_all();
  ASSERT_TRUE(ends_within(waiter));
}

TEST_F(SignalTest, NotifyBetweenTakingAndAwaitingIsNotLost) {
  std::atomic<bool> ready{false};
  TaskHandle waiter = spawn(runtime_, coro([&]() -> asio::awaitable<void> {
                              auto notified = signal_.notified();
                              // The notify lands after the ticket was taken and before the wait.
                              ready = true;
                              // Ticket, notify and wait run in sequence inside one task, so this
                              // order is certain on each run and needs no race to show up.
                              signal_.notify_all();
                              co_await std::move(notified);
                            }));
  ASSERT_TRUE(ends_within(waiter));
  EXPECT_TRUE(ready);
}

TEST_F(SignalTest, AWaitFromAKeptGenerationSeesANotifyThatCameBeforeIt) {
  const unsigned long long seen = signal_.generation();
  // A notify while nobody waits, as while a loop does other work between its waits.
  signal_.notify_all();
  // The generation grows by one for a notify even with nobody waiting, which is how the wait from
  // seen can tell that it missed one.
  EXPECT_EQ(signal_.generation(), seen + 1);
  TaskHandle at_once = spawn(
      runtime_, coro([&]() -> asio::awaitable<void> { co_await signal_.notified_after(seen); }));
  ASSERT_TRUE(ends_within(at_once));
  // From the generation now, the wait is for the next notify.
  const unsigned long long now = signal_.generation();
  TaskHandle next = spawn(
      runtime_, coro([&]() -> asio::awaitable<void> { co_await signal_.notified_after(now); }));
  runtime_.wait_idle();
  EXPECT_FALSE(next.finished());
  signal_.notify_all();
  ASSERT_TRUE(ends_within(next));
}

TEST_F(SignalTest, NoLostWakeUpUnderStress) {
  // Two tasks hand a counter back and forth; each waits with the check-then-wait pattern. A
  // wake-up lost anywhere in 20000 hand-overs stalls them and fails the bounded wait.
  constexpr int kRounds = 20000;
  std::atomic<int> counter{0};
  // The coroutines reach the captures through this closure, so it has a name and outlives both
  // tasks.
  auto player = [&](int parity) -> asio::awaitable<void> {
    for (;;) {
      // Taken before the counter is read. If the other player stores and notifies between the read
      // and the wait, this ticket already covers that notify.
      auto notified = signal_.notified();
      const int seen = counter.load();
      if (seen >= kRounds) co_return;
      // The even player moves 0 to 1, the odd one 1 to 2, and so on. The odd player stores 20000,
      // sees it on its next pass and returns; its notify wakes the even one to do the same.
      if (seen % 2 == parity) {
        counter.store(seen + 1);
        signal_.notify_all();
        continue;
      }
      co_await std::move(notified);
    }
  };
  TaskHandle even = spawn(runtime_, player(0));
  TaskHandle odd = spawn(runtime_, player(1));
  ASSERT_TRUE(ends_within(even));
  ASSERT_TRUE(ends_within(odd));
  EXPECT_EQ(counter, kRounds);
}

TEST_F(SignalTest, NotifyFromPlainThreadsWhileTasksWait) {
  // Waiters on the workers, notifiers on plain threads, racing for 2000 rounds.
  constexpr int kRounds = 2000;
  std::atomic<int> published{0};
  std::vector<TaskHandle> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.push_back(spawn(runtime_, coro([&]() -> asio::awaitable<void> {
                              for (;;) {
                                auto notified = signal_.notified();
                                if (published.load() >= kRounds) co_return;
                                co_await std::move(notified);
                              }
                            })));
  }
  std::thread notifier([&] {
    for (int i = 0; i < kRounds; ++i) {
      // Published before the notify, so a woken waiter reads the new count. A waiter may sleep
      // through several rounds, but one that read 1999 holds a ticket older than the last notify
      // and is woken to see 2000.
      published.fetch_add(1);
      signal_.notify_all();
    }
  });
  notifier.join();
  for (auto& waiter : waiters) ASSERT_TRUE(ends_within(waiter));
}

TEST_F(SignalTest, CancelledWaiterLeavesTheOthers) {
  TaskHandle cancelled =
      spawn(runtime_, coro([&]() -> asio::awaitable<void> { co_await signal_.notified(); }));
  TaskHandle kept =
      spawn(runtime_, coro([&]() -> asio::awaitable<void> { co_await signal_.notified(); }));
  // Both tasks must be parked, so that the cancel removes one of two registered waits.
  runtime_.wait_idle();
  cancelled.cancel();
  ASSERT_TRUE(ends_within(cancelled));
  EXPECT_EQ(cancelled.end(), TaskEnd::kAborted);
  EXPECT_FALSE(kept.finished());
  signal_.notify_all();
  ASSERT_TRUE(ends_within(kept));
  EXPECT_EQ(kept.end(), TaskEnd::kCompleted);
}

}  // namespace
}  // namespace pelmor::runtime
