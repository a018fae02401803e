/*
 * Drives a one-time cell from runtime tasks and from plain threads. Tasks park in get or wait
 * until a set call succeeds, while try_get and value look at the stored object without waiting.
 * Where a test needs parked readers it calls wait_idle before set, so that the wake-up path is
 * taken and not the shortcut for a cell already filled.
 */
#include "core/runtime/once_cell.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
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

TEST(OnceCell, GetWaitsUntilSetAndEveryWaiterSeesTheValue) {
  FatalRecorder fatal;
  Runtime runtime(options_with(fatal));
  OnceCell<std::string> cell;
  std::atomic<int> matched{0};
  std::vector<TaskHandle> readers;
  for (int i = 0; i < 8; ++i) {
    readers.push_back(spawn(runtime, coro([&]() -> asio::awaitable<void> {
                              const std::string value = co_await cell.get();
                              if (value == "ready") ++matched;
                            })));
  }
  // Without this a reader could start after set and never park, and the check below would pass for
  // tasks that had not run yet.
  runtime.wait_idle();
  for (auto& reader : readers) EXPECT_FALSE(reader.finished());
  EXPECT_TRUE(cell.set("ready"));
  for (auto& reader : readers) ASSERT_TRUE(ends_within(reader));
  EXPECT_EQ(matched, 8);
  // Once set, a wait returns at once.
  EXPECT_EQ(block_on(runtime, cell.get()), "ready");
}

TEST(OnceCell, SecondSetIsRefusedAndTheFirstValueStays) {
  OnceCell<std::string> cell;
  EXPECT_FALSE(cell.is_set());
  EXPECT_EQ(cell.try_get(), nullptr);
  EXPECT_TRUE(cell.set("first"));
  const std::string* stored = cell.try_get();
  ASSERT_NE(stored, nullptr);
  EXPECT_FALSE(cell.set("second"));
  EXPECT_EQ(*cell.try_get(), "first");
  EXPECT_EQ(cell.try_get(), stored);  // the value never moves
  EXPECT_EQ(&cell.value(), stored);
}

TEST(OnceCell, RacingSettersLeaveExactlyOneWinner) {
  OnceCell<int> cell;
  std::atomic<int> winners{0};
  std::vector<std::thread> setters;
  for (int i = 0; i < 8; ++i) {
    // i is captured by value because the loop changes it while earlier threads may still be
    // running. Two winners would make the sum 2.
    setters.emplace_back([&, i] { winners += cell.set(i) ? 1 : 0; });
  }
  for (auto& setter : setters) setter.join();
  EXPECT_EQ(winners, 1);
  EXPECT_TRUE(cell.is_set());
}

TEST(OnceCell, MoveOnlyValueIsReadInPlace) {
  FatalRecorder fatal;
  Runtime runtime(options_with(fatal));
  OnceCell<std::unique_ptr<int>> cell;
  TaskHandle reader = spawn(runtime, coro([&]() -> asio::awaitable<void> {
                              co_await cell.wait();
                              // The dereference goes through the pointer inside the cell: a
                              // unique_ptr can't be copied out, so the reader waits first and then
                              // looks in place.
                              EXPECT_EQ(*cell.value(), 5);
                            }));
  runtime.wait_idle();
  EXPECT_TRUE(cell.set(std::make_unique<int>(5)));
  ASSERT_TRUE(ends_within(reader));
  EXPECT_EQ(reader.end(), TaskEnd::kCompleted);
}

}  // namespace
}  // namespace pelmor::runtime
