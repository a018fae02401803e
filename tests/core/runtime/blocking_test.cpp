#include "core/runtime/blocking.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "test_support.hpp"

namespace pelmor::runtime {
namespace {

using testing::coro;
using testing::ends_within;
using testing::FatalRecorder;
using testing::options_with;

TEST(RunBlocking, RunsOnItsOwnThreadsAndReturnsTheValue) {
  FatalRecorder fatal;
  Runtime runtime(options_with(fatal));
  std::thread::id job_thread;
  bool job_on_worker = true;
  const auto result = block_on(runtime, coro([&]() -> asio::awaitable<BlockingResult<int>> {
                                 const std::thread::id task_thread = std::this_thread::get_id();
                                 auto job = [&] {
                                   job_thread = std::this_thread::get_id();
                                   job_on_worker = runtime.is_worker_thread();
                                   return 42;
                                 };
                                 auto result = co_await run_blocking(job);
                                 EXPECT_NE(job_thread, task_thread);
                                 co_return result;
                               }));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, 42);
  EXPECT_FALSE(job_on_worker);
  EXPECT_NE(job_thread, std::this_thread::get_id());
}

TEST(RunBlocking, JobThatThrowsIsReportedNotFatal) {
  FatalRecorder fatal;
  Runtime runtime(options_with(fatal));
  auto result = block_on(runtime, coro([]() -> asio::awaitable<BlockingResult<std::string>> {
                           auto job = []() -> std::string { throw std::runtime_error("no disk"); };
                           co_return co_await run_blocking(job);
                         }));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, BlockingError::Kind::kFailed);
  EXPECT_EQ(result.error().message, "no disk");

  auto odd = block_on(runtime, coro([]() -> asio::awaitable<BlockingResult<void>> {
                        auto job = [] { throw 7; };
                        co_return co_await run_blocking(job);
                      }));
  ASSERT_FALSE(odd.has_value());
  EXPECT_EQ(odd.error().kind, BlockingError::Kind::kFailed);
  EXPECT_TRUE(fatal.errors().empty());
}

TEST(RunBlocking, VoidJob) {
  FatalRecorder fatal;
  Runtime runtime(options_with(fatal));
  std::atomic<bool> ran{false};
  auto result = block_on(runtime, coro([&]() -> asio::awaitable<BlockingResult<void>> {
                           auto job = [&] { ran = true; };
                           co_return co_await run_blocking(job);
                         }));
  EXPECT_TRUE(result.has_value());
  EXPECT_TRUE(ran);
}

TEST(RunBlocking, JobMayBlockOnAsyncWork) {
  // A blocking job is a plain thread as far as block_on is concerned.
  FatalRecorder fatal;
  Runtime runtime(options_with(fatal));
  auto result =
      block_on(runtime, coro([&]() -> asio::awaitable<BlockingResult<int>> {
                 auto job = [&] {
                   return block_on(runtime, coro([]() -> asio::awaitable<int> { co_return 3; }));
                 };
                 co_return co_await run_blocking(job);
               }));
  EXPECT_EQ(result.value(), 3);
}

TEST(RunBlocking, BlockedJobsDoNotHoldUpTheWorkers) {
  // One worker: a job that waits for a task can only finish if the worker is free meanwhile.
  FatalRecorder fatal;
  Runtime runtime(options_with(fatal, nullptr, 1));
  std::promise<void> job_started;
  std::promise<void> go;
  std::shared_future<void> gone = go.get_future().share();
  TaskHandle waiter = spawn(runtime, coro([&]() -> asio::awaitable<void> {
                              auto job = [&] {
                                job_started.set_value();
                                gone.wait();
                              };
                              EXPECT_TRUE((co_await run_blocking(job)).has_value());
                            }));
  job_started.get_future().wait();
  TaskHandle releaser = spawn(runtime, coro([&]() -> asio::awaitable<void> {
                                go.set_value();
                                co_return;
                              }));
  ASSERT_TRUE(ends_within(releaser));
  ASSERT_TRUE(ends_within(waiter));
}

TEST(RunBlocking, PoolGrowsToRunJobsSideBySide) {
  // Four jobs that each wait for all four can only end if they run at the same time.
  FatalRecorder fatal;
  Runtime runtime(options_with(fatal));
  // A rendezvous of our own: libstdc++ 12's std::barrier, built on atomic waits, hung here under
  // Wine on a loaded machine. A bounded wait also lets a pool that did not grow fail the test
  // instead of hanging it.
  std::mutex mutex;
  std::condition_variable arrived;
  int waiting = 0;
  std::set<std::thread::id> threads;
  std::vector<TaskHandle> tasks;
  for (int i = 0; i < 4; ++i) {
    tasks.push_back(spawn(runtime, coro([&]() -> asio::awaitable<void> {
                            auto job = [&] {
                              std::unique_lock lock(mutex);
                              threads.insert(std::this_thread::get_id());
                              if (++waiting == 4) arrived.notify_all();
                              arrived.wait_for(lock, std::chrono::seconds(60),
                                               [&] { return waiting == 4; });
                            };
                            EXPECT_TRUE((co_await run_blocking(job)).has_value());
                          })));
  }
  for (auto& task : tasks) ASSERT_TRUE(ends_within(task));
  EXPECT_EQ(threads.size(), 4u);
}

TEST(RunBlocking, JobsNotStartedWhenThePoolShutsDownAreCancelled) {
  FatalRecorder fatal;
  RuntimeOptions options = options_with(fatal);
  options.max_blocking_threads = 1;
  Runtime runtime(options);

  // The only pool thread is held by the first job until the test lets it go.
  std::promise<void> first_started;
  std::promise<void> release_first;
  std::shared_future<void> released = release_first.get_future().share();
  spawn(runtime, coro([&]() -> asio::awaitable<void> {
          auto job = [&] {
            first_started.set_value();
            released.wait();
          };
          (void)co_await run_blocking(job);
        }));
  first_started.get_future().wait();

  // The second job is queued behind it in the same step that sets `queued`.
  std::atomic<bool> queued{false};
  std::atomic<bool> second_ran{false};
  std::promise<BlockingError::Kind> second_outcome;
  spawn(runtime, coro([&]() -> asio::awaitable<void> {
          auto job = [&] { second_ran = true; };
          queued = true;
          auto result = co_await run_blocking(job);
          second_outcome.set_value(result ? BlockingError::Kind::kFailed : result.error().kind);
        }));
  while (!queued) std::this_thread::yield();

  std::thread stopper([&] { runtime.shutdown(); });
  EXPECT_EQ(second_outcome.get_future().get(), BlockingError::Kind::kCancelled);
  release_first.set_value();
  stopper.join();
  EXPECT_FALSE(second_ran);
  EXPECT_TRUE(fatal.errors().empty());
}

}  // namespace
}  // namespace pelmor::runtime
