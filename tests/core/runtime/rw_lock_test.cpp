/*
 * Checks who may hold a reader-writer lock together and in what order waiters get in. Most tests
 * park named tasks on the lock through the fixture, let wait_idle settle them, and read the
 * recorded order; a notify of the shared signal then makes the current holders let go. The try_
 * calls probe the lock from the test thread without waiting. The last test leaves the order open
 * and only counts who is inside while twelve tasks compete.
 */
#include "core/runtime/rw_lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/runtime/runtime.hpp"
#include "core/runtime/signal.hpp"
#include "core/runtime/task.hpp"
#include "core/runtime/timer.hpp"
#include "test_support.hpp"

namespace pelmor::runtime {
namespace {

using testing::coro;
using testing::ends_within;
using testing::FatalRecorder;
using testing::options_with;

class RwLockTest : public ::testing::Test {
 protected:
  // A task that takes the lock, notes it in `order`, and holds it until the next notify of
  // `release` after it got the lock.
  TaskHandle hold(bool exclusive, std::string name) {
    // The lambda captures nothing and takes all it needs as parameters. The closure is a temporary
    // that is gone once spawn returns, while parameters live in the coroutine's own frame.
    return spawn(runtime_,
                 [](RwLockTest& test, bool exclusive, std::string name) -> asio::awaitable<void> {
                   if (exclusive) {
                     auto guard = co_await test.lock_.write();
                     co_await test.note_and_wait(name);
                   } else {
                     auto guard = co_await test.lock_.read();
                     co_await test.note_and_wait(name);
                   }
                 }(*this, exclusive, std::move(name)));
  }

  asio::awaitable<void> note_and_wait(std::string name) {
    // The ticket is taken before the name is recorded. A test that sees the name in the order may
    // notify at once; with the two steps swapped that notify could come before the ticket, and the
    // holder would keep the lock.
    auto released = release_.notified();
    note(name);
    co_await std::move(released);
  }

  void note(const std::string& name) {
    std::lock_guard lock(mutex_);
    order_.push_back(name);
  }
  std::vector<std::string> order() {
    std::lock_guard lock(mutex_);
    return order_;
  }

  FatalRecorder fatal_;
  Runtime runtime_{options_with(fatal_)};
  RwLock lock_;
  Signal release_;
  std::mutex mutex_;
  std::vector<std::string> order_;
};

TEST_F(RwLockTest, ReadersShareAndAWriterWaitsForThemAll) {
  TaskHandle r1 = hold(false, "r1");
  TaskHandle r2 = hold(false, "r2");
  TaskHandle r3 = hold(false, "r3");
  runtime_.wait_idle();
  EXPECT_EQ(order().size(), 3u);  // all three hold it at once
  EXPECT_FALSE(lock_.try_write());
  // The guard returned here is a temporary and lets go at the end of the check, so it does not
  // hold up the writer below.
  EXPECT_TRUE(lock_.try_read());

  std::atomic<bool> wrote{false};
  TaskHandle writer = spawn(runtime_, coro([&]() -> asio::awaitable<void> {
                              auto guard = co_await lock_.write();
                              wrote = true;
                            }));
  runtime_.wait_idle();
  EXPECT_FALSE(wrote);
  release_.notify_all();
  ASSERT_TRUE(ends_within(writer));
  EXPECT_TRUE(wrote);
}

TEST_F(RwLockTest, WaitingWriterHoldsBackLaterReaders) {
  TaskHandle r1 = hold(false, "r1");
  runtime_.wait_idle();
  TaskHandle w = hold(true, "w");
  runtime_.wait_idle();
  TaskHandle r2 = hold(false, "r2");
  runtime_.wait_idle();
  EXPECT_EQ(order(), std::vector<std::string>{"r1"});
  EXPECT_FALSE(lock_.try_read());  // a writer is queued

  // r1 lets go: the writer comes first, then r2.
  release_.notify_all();
  ASSERT_TRUE(ends_within(r1));
  // Lets w take the lock and its ticket before the next notify. A ticket taken after that notify
  // would wait for yet another one.
  runtime_.wait_idle();
  EXPECT_EQ(order(), (std::vector<std::string>{"r1", "w"}));
  release_.notify_all();
  ASSERT_TRUE(ends_within(w));
  runtime_.wait_idle();
  EXPECT_EQ(order(), (std::vector<std::string>{"r1", "w", "r2"}));
  release_.notify_all();
  ASSERT_TRUE(ends_within(r2));
}

TEST_F(RwLockTest, CancelledWriterLetsTheReadersBehindItIn) {
  TaskHandle r1 = hold(false, "r1");
  runtime_.wait_idle();
  TaskHandle w = hold(true, "w");
  runtime_.wait_idle();
  TaskHandle r2 = hold(false, "r2");
  runtime_.wait_idle();
  // w is still queued and holds nothing. r1 keeps its read lock throughout, so r2 can only get in
  // because the queued writer is gone.
  w.cancel();
  ASSERT_TRUE(ends_within(w));
  EXPECT_EQ(w.end(), TaskEnd::kAborted);
  runtime_.wait_idle();
  EXPECT_EQ(order(), (std::vector<std::string>{"r1", "r2"}));
  release_.notify_all();
  ASSERT_TRUE(ends_within(r1));
  ASSERT_TRUE(ends_within(r2));
  EXPECT_TRUE(lock_.try_write());
}

TEST_F(RwLockTest, GuardsReleaseOnDestructionAndMove) {
  auto read = lock_.try_read();
  ASSERT_TRUE(read);
  EXPECT_FALSE(lock_.try_write());
  RwLock::ReadGuard moved = std::move(*read);
  // Destroys the moved-from guard, which must not release the lock a second time.
  read.reset();
  EXPECT_FALSE(lock_.try_write());  // the moved-to guard still holds it
  // Assigning an empty guard over one that holds the lock releases it, so the try_write that
  // follows succeeds.
  moved = RwLock::ReadGuard();
  auto write = lock_.try_write();
  ASSERT_TRUE(write);
  EXPECT_FALSE(lock_.try_read());
  write.reset();
  EXPECT_TRUE(lock_.try_read());
}

TEST_F(RwLockTest, ExclusionHoldsUnderContention) {
  // Readers and writers hammer the lock; every holder checks who else is inside.
  std::atomic<int> readers_inside{0};
  std::atomic<int> writers_inside{0};
  std::atomic<int> most_readers{0};
  std::atomic<bool> broken{false};
  std::vector<TaskHandle> tasks;
  for (int t = 0; t < 12; ++t) {
    // t = 0, 3, 6 and 9 are writers, which leaves eight readers.
    const bool exclusive = t % 3 == 0;
    tasks.push_back(spawn(runtime_, coro([&, exclusive]() -> asio::awaitable<void> {
                            for (int i = 0; i < 300; ++i) {
                              if (exclusive) {
                                auto guard = co_await lock_.write();
                                if (writers_inside.fetch_add(1) != 0 || readers_inside != 0) {
                                  broken = true;
                                }
                                // Suspends with the lock held, giving other tasks a chance to run
                                // and be caught inside.
                                co_await sleep_for(std::chrono::microseconds(0));
                                writers_inside.fetch_sub(1);
                              } else {
                                auto guard = co_await lock_.read();
                                const int now = readers_inside.fetch_add(1) + 1;
                                if (writers_inside != 0) broken = true;
                                int seen = most_readers.load();
                                // Raises the maximum without losing a higher one. With now = 3 and
                                // seen = 2 it tries to store 3; if another reader stored 4
                                // meanwhile, the failed exchange loads 4 into seen and the loop
                                // stops.
                                while (now > seen &&
                                       !most_readers.compare_exchange_weak(seen, now)) {
                                }
                                co_await sleep_for(std::chrono::microseconds(0));
                                readers_inside.fetch_sub(1);
                              }
                            }
                          })));
  }
  for (auto& task : tasks) ASSERT_TRUE(ends_within(task));
  EXPECT_FALSE(broken);
  // Asks only that some reader got in, since timing decides whether readers overlap.
  EXPECT_GE(most_readers, 1);
  EXPECT_TRUE(lock_.try_write());
}

}  // namespace
}  // namespace pelmor::runtime
