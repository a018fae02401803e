/*
 * Follows tasks from spawn to their end: completed, failed or aborted. The end can be read from
 * the handle, from the callback given to spawn, or by awaiting the handle, and the tests compare
 * these views. An exception that escapes a spawned task goes to the fatal handler, while block_on
 * hands it to its caller. Fixture tests run on a virtual clock, so their sleeps end only by
 * advance or cancel; the shutdown and death tests build their own runtimes.
 */
#include "core/runtime/task.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/this_coro.hpp>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "core/runtime/signal.hpp"
#include "core/runtime/timer.hpp"
#include "core/runtime/virtual_clock.hpp"
#include "test_support.hpp"

namespace pelmor::runtime {
namespace {

using namespace std::chrono_literals;
using testing::coro;
using testing::ends_within;
using testing::FatalRecorder;
using ::testing::HasSubstr;
using testing::options_with;

class TaskTest : public ::testing::Test {
 protected:
  FatalRecorder fatal_;
  VirtualClock clock_;
  // Declared last because it is built from the recorder and the clock. Members are destroyed in
  // reverse order, so both outlive the runtime.
  Runtime runtime_{options_with(fatal_, &clock_)};
};

asio::awaitable<int> add(int a, int b) { co_return a + b; }

asio::awaitable<void> fail_with(std::string text) {
  throw std::runtime_error(text);
  // Never reached, but it makes this function a coroutine. Without it the throw would happen in
  // the call itself, before spawn or block_on had anything to run.
  co_return;
}

TEST_F(TaskTest, BlockOnReturnsTheValueComputedOnAWorker) {
  EXPECT_FALSE(runtime_.is_worker_thread());
  // Named because the coroutine reads this through the closure, which therefore has to live until
  // block_on returns.
  auto on_worker = [this]() -> asio::awaitable<bool> { co_return runtime_.is_worker_thread(); };
  EXPECT_TRUE(block_on(runtime_, on_worker()));
  EXPECT_EQ(block_on(runtime_, add(2, 3)), 5);
}

TEST_F(TaskTest, BlockOnRethrowsWhatTheAwaitableThrows) {
  EXPECT_THROW(block_on(runtime_, fail_with("boom")), std::runtime_error);
  EXPECT_TRUE(fatal_.errors().empty());
}

TEST_F(TaskTest, EscapedExceptionIsFatalAndNamesTheSpawnCall) {
  // clang-format off
  const unsigned line = __LINE__; TaskHandle task = spawn(runtime_, fail_with("disk on fire"));
  // clang-format on
  ASSERT_TRUE(ends_within(task));
  EXPECT_EQ(task.end(), TaskEnd::kFailed);
  const auto errors = fatal_.errors();
  ASSERT_EQ(errors.size(), 1u);
  // The spawn call shares a source line with __LINE__, so the two numbers match exactly; splitting
  // that line would break the check.
  EXPECT_EQ(errors[0].where.line(), line);
  EXPECT_THAT(errors[0].where.file_name(), HasSubstr("task_test.cpp"));
  EXPECT_THAT(errors[0].message, HasSubstr("task_test.cpp:" + std::to_string(line)));
  EXPECT_THAT(errors[0].message, HasSubstr("disk on fire"));
  EXPECT_EQ(task.where().line(), line);
}

TEST_F(TaskTest, CompletedTaskReportsItsEndToCallbackAndWaiters) {
  std::atomic<bool> callback_ran{false};
  std::atomic<bool> callback_before_wait{false};
  TaskHandle task = spawn(
      runtime_, []() -> asio::awaitable<void> { co_await sleep_for(1s); }(),
      [&](TaskEnd end) { callback_ran = end == TaskEnd::kCompleted; });
  auto waiter = [&]() -> asio::awaitable<TaskEnd> {
    TaskEnd end = co_await task.wait();
    // Copies the flag at the moment the wait returns. Reading callback_ran only at the end of the
    // test would not show that the callback came first.
    callback_before_wait = callback_ran.load();
    co_return end;
  };
  TaskHandle watcher = spawn(runtime_, coro([&]() -> asio::awaitable<void> {
                               EXPECT_EQ(co_await waiter(), TaskEnd::kCompleted);
                             }));
  clock_.advance(1s);
  ASSERT_TRUE(ends_within(watcher));
  EXPECT_EQ(task.end(), TaskEnd::kCompleted);
  EXPECT_TRUE(callback_ran);
  EXPECT_TRUE(callback_before_wait);
}

TEST_F(TaskTest, CancelAbortsTheAwaitedOperation) {
  std::atomic<bool> saw_abort{false};
  std::atomic<bool> ran_past_sleep{false};
  std::atomic<int> ends_seen{0};
  TaskHandle task = spawn(runtime_, coro([&]() -> asio::awaitable<void> {
                            try {
                              co_await sleep_for(1h);
                            } catch (const std::system_error& error) {
                              saw_abort = error.code() == asio::error::operation_aborted;
                              // Rethrowing is what makes the task end as aborted; a task that
                              // swallows the error completes instead.
                              throw;
                            }
                            ran_past_sleep = true;
                          }),
                          [&](TaskEnd end) { ends_seen += end == TaskEnd::kAborted ? 1 : 100; });
  runtime_.wait_idle();
  // Shows that the task is in its sleep, so the cancel has a pending timer to remove. The count
  // must be back to 0 afterwards.
  EXPECT_EQ(clock_.pending_timers(), 1u);
  task.cancel();
  ASSERT_TRUE(ends_within(task));
  EXPECT_EQ(task.end(), TaskEnd::kAborted);
  EXPECT_TRUE(saw_abort);
  EXPECT_FALSE(ran_past_sleep);
  // An aborted end adds 1 and another end adds 100, so 1 means exactly one callback with the right
  // end. Two aborted calls would give 2.
  EXPECT_EQ(ends_seen, 1);
  EXPECT_EQ(clock_.pending_timers(), 0u);
  EXPECT_TRUE(fatal_.errors().empty());
  task.cancel();  // after the end: nothing happens
}

TEST_F(TaskTest, CancelRightAfterSpawnIsNotLost) {
  std::atomic<bool> reached_end{false};
  for (int i = 0; i < 50; ++i) {
    TaskHandle task = spawn(runtime_, coro([&]() -> asio::awaitable<void> {
                              co_await sleep_for(1ms);
                              reached_end = true;
                            }));
    // No wait_idle before this: the cancel may land before the task's first step, during it, or
    // once the task sleeps. Fifty rounds give different timings a chance, and the clock stands
    // still, so the sleep can't end by itself.
    task.cancel();
    ASSERT_TRUE(ends_within(task));
    EXPECT_EQ(task.end(), TaskEnd::kAborted);
  }
  EXPECT_FALSE(reached_end);
}

TEST_F(TaskTest, TaskThatCatchesTheCancellationCompletes) {
  TaskHandle task = spawn(runtime_, []() -> asio::awaitable<void> {
    try {
      co_await sleep_for(1h);
    } catch (const std::system_error&) {
    }
  }());
  runtime_.wait_idle();
  task.cancel();
  ASSERT_TRUE(ends_within(task));
  EXPECT_EQ(task.end(), TaskEnd::kCompleted);
}

TEST_F(TaskTest, TaskParkedOnADestroyedPrimitiveEndsAborted) {
  auto signal = std::make_unique<Signal>();
  TaskHandle task =
      spawn(runtime_, [](Signal& s) -> asio::awaitable<void> { co_await s.notified(); }(*signal));
  runtime_.wait_idle();
  EXPECT_FALSE(task.finished());
  // Destroys the signal under the parked task. The wait has to end with an abort, or the task
  // would never finish.
  signal.reset();
  ASSERT_TRUE(ends_within(task));
  EXPECT_EQ(task.end(), TaskEnd::kAborted);
  EXPECT_TRUE(fatal_.errors().empty());
}

TEST_F(TaskTest, TaskCountFollowsLiveTasks) {
  EXPECT_EQ(runtime_.task_count(), 0u);
  TaskHandle a = spawn(runtime_, []() -> asio::awaitable<void> { co_await sleep_for(1s); }());
  TaskHandle b = spawn(runtime_, []() -> asio::awaitable<void> { co_await sleep_for(2s); }());
  runtime_.wait_idle();
  EXPECT_EQ(runtime_.task_count(), 2u);
  clock_.advance(1s);
  // Read straight after advance with no wait in between, so this also expects advance to let the
  // woken tasks run to their end.
  EXPECT_TRUE(a.finished());
  EXPECT_EQ(runtime_.task_count(), 1u);
  clock_.advance(1s);
  EXPECT_TRUE(b.finished());
  EXPECT_EQ(runtime_.task_count(), 0u);
}

TEST(RuntimeShutdown, CancelsEveryTaskAndRefusesNewOnes) {
  FatalRecorder fatal;
  Runtime runtime(options_with(fatal));
  Signal never;
  std::atomic<int> aborted{0};
  for (int i = 0; i < 8; ++i) {
    spawn(
        runtime, [](Signal& s) -> asio::awaitable<void> { co_await s.notified(); }(never),
        [&](TaskEnd end) { aborted += end == TaskEnd::kAborted; });
  }
  TaskHandle sleeper = spawn(runtime, []() -> asio::awaitable<void> { co_await sleep_for(1h); }());
  runtime.wait_idle();
  runtime.shutdown();
  // Nothing is awaited after shutdown, so the tasks and their callbacks must be done by the time
  // it returns.
  EXPECT_EQ(aborted, 8);
  EXPECT_EQ(sleeper.end(), TaskEnd::kAborted);
  EXPECT_EQ(runtime.task_count(), 0u);

  std::atomic<bool> ran{false};
  TaskHandle late = spawn(runtime, coro([&]() -> asio::awaitable<void> {
                            ran = true;
                            co_return;
                          }));
  // A refused spawn still gives a usable handle, one that has already ended, and the body never
  // runs.
  EXPECT_EQ(late.end(), TaskEnd::kAborted);
  EXPECT_FALSE(ran);
  EXPECT_THROW(block_on(runtime, add(1, 1)), std::system_error);
  runtime.shutdown();  // a second call does nothing
  EXPECT_TRUE(fatal.errors().empty());
}

TEST(RuntimeShutdown, TaskSpawnedDuringShutdownIsCancelled) {
  FatalRecorder fatal;
  Runtime runtime(options_with(fatal));
  std::atomic<int> late_end{-1};
  // The first task spawns a second one while it is being cancelled.
  spawn(runtime, coro([&]() -> asio::awaitable<void> {
          try {
            co_await sleep_for(1h);
          } catch (const std::system_error&) {
            spawn(
                runtime, []() -> asio::awaitable<void> { co_await sleep_for(1h); }(),
                [&](TaskEnd end) { late_end = static_cast<int>(end); });
            throw;
          }
        }));
  // Brings the first task into its sleep inside the try block; otherwise the cancel might not
  // reach the handler that spawns the second task.
  runtime.wait_idle();
  runtime.shutdown();
  // The second task would sleep for an hour, so it can only have ended here if shutdown also
  // cancels tasks that appear while it runs.
  EXPECT_EQ(late_end, static_cast<int>(TaskEnd::kAborted));
}

using TaskDeathTest = ::testing::Test;

TEST(TaskDeathTest, EscapedExceptionEndsTheProcessWithTheDefaultHandler) {
  // The threadsafe style starts the test program afresh for the dying statement instead of just
  // forking, which matters as the runtime has threads. The long sleep keeps that process alive
  // until a worker meets the exception.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        RuntimeOptions options;
        options.worker_threads = 2;
        Runtime runtime(options);
        spawn(runtime, fail_with("unrecoverable"));
        std::this_thread::sleep_for(60s);
      },
      "task spawned at .*task_test.cpp:.*unrecoverable");
}

TEST(TaskDeathTest, BlockOnFromAWorkerEndsTheProcess) {
  // With two workers the inner awaitable could find a free thread, yet the call must still end the
  // process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        RuntimeOptions options;
        options.worker_threads = 2;
        Runtime runtime(options);
        block_on(runtime,
                 coro([&]() -> asio::awaitable<int> { co_return block_on(runtime, add(1, 2)); }));
      },
      "block_on called on a runtime worker");
}

}  // namespace
}  // namespace pelmor::runtime
