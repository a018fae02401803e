// The cleaner history queue: the entry a summary gives, the writer's order under a stalled
// append, the full, missing and closed queue, and a failed append.
#include "features/cleaner/cleanup/history_queue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "core/log/testing/capture_output.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"

namespace pelmor::cleaner {
namespace {

using log::Level;
constexpr auto kPatience = std::chrono::seconds(20);

// What the stand-in append saw; the first append waits for `gate` when `stall_first` is set.
struct Appends {
  std::mutex mutex;
  std::vector<std::int64_t> totals;
  std::size_t expected = 0;
  std::promise<void> first_started;
  std::promise<void> all_done;
  std::shared_ptr<runtime::Channel<char>> gate = std::make_shared<runtime::Channel<char>>(1);
  bool stall_first = false;
  bool fail = false;
};

asio::awaitable<core::DomainResult<void>> record_append(std::shared_ptr<Appends> appends,
                                                        CleanerHistoryEntry entry) {
  bool first = false;
  {
    std::lock_guard lock(appends->mutex);
    first = appends->totals.empty();
  }
  if (first) appends->first_started.set_value();
  if (first && appends->stall_first) (void)co_await appends->gate->receive();
  std::lock_guard lock(appends->mutex);
  appends->totals.push_back(entry.total_size);
  if (appends->totals.size() == appends->expected) appends->all_done.set_value();
  if (appends->fail) {
    co_return base::Unexpected(
        core::DomainError::cleaner(core::AppError::unexpected("History store not initialized")));
  }
  co_return core::DomainResult<void>{};
}

CleanerHistoryPersist persist_into(std::shared_ptr<Appends> appends) {
  return [appends](CleanerHistoryEntry entry, commands::AppHandle) {
    return record_append(appends, std::move(entry));
  };
}

CleanupSummary summary_of(std::uint64_t total) {
  CleanupSummary summary;
  summary.total_size = total;
  return summary;
}

CleanupCoordinator coordinator_of(commands::AppHandle app) {
  CleanupCoordinator coordinator;
  coordinator.app = std::move(app);
  return coordinator;
}

class HistoryQueueTest : public ::testing::Test {
 protected:
  void use_queue(std::shared_ptr<CleanerHistoryQueue> queue) {
    ASSERT_TRUE(app_.state().manage(std::move(queue)));
  }
  void enqueue(std::uint64_t total) { enqueue_cleaner_history(coordinator_, summary_of(total)); }

  runtime::Runtime runtime_;
  commands::AppHandle app_;
  CleanupCoordinator coordinator_ = coordinator_of(app_);
};

TEST(CleanerHistoryEntryOf, HoldsSizesAndCountsToTheirRanges) {
  CleanupSummary summary;
  summary.total_size = std::numeric_limits<std::uint64_t>::max();
  summary.category_stats["Firefox"] = {.count = 3, .size = 1024};
  summary.category_stats["Windows"] = {.count = std::uint64_t{1} << 40,
                                       .size = std::numeric_limits<std::uint64_t>::max()};
  summary.high_level_stats["Browsers"] = {.count = 3, .size = 1024};
  const auto now = history::HistoryTime::from_unix_seconds(1'700'000'000);
  const CleanerHistoryEntry entry = cleaner_history_entry_of(summary, now);
  EXPECT_EQ(entry.id, "");
  EXPECT_EQ(entry.timestamp, now);
  EXPECT_EQ(entry.total_size, std::numeric_limits<std::int64_t>::max());
  ASSERT_EQ(entry.categories.size(), 2u);
  EXPECT_EQ(entry.categories[0], (CleanerHistoryCategory{"Firefox", "Firefox", 1024, 3}));
  EXPECT_EQ(entry.categories[1],
            (CleanerHistoryCategory{"Windows", "Windows", std::numeric_limits<std::int64_t>::max(),
                                    std::numeric_limits<std::int32_t>::max()}));

  const CleanerHistoryEntry empty = cleaner_history_entry_of({}, now);
  EXPECT_EQ(empty.total_size, 0);
  EXPECT_TRUE(empty.categories.empty());
}

TEST_F(HistoryQueueTest, AStalledWriterKeepsAHundredInOrderAndDropsTheNext) {
  auto appends = std::make_shared<Appends>();
  appends->stall_first = true;
  appends->expected = 1 + kCleanerHistoryCapacity;
  auto done = appends->all_done.get_future();
  use_queue(start_cleaner_history_queue(runtime_, nullptr, persist_into(appends)));
  log::testing::CaptureOutput capture;

  enqueue(0);
  ASSERT_EQ(appends->first_started.get_future().wait_for(kPatience), std::future_status::ready);
  for (std::uint64_t i = 1; i <= kCleanerHistoryCapacity; ++i) enqueue(i);
  EXPECT_FALSE(capture.contains(Level::warn, "History channel full"));
  enqueue(999);
  EXPECT_EQ(capture.find(Level::warn, "History channel full; dropping entry (backpressure)").size(),
            1u);

  char open = 0;
  ASSERT_TRUE(appends->gate->try_send(std::move(open)));
  ASSERT_EQ(done.wait_for(kPatience), std::future_status::ready);
  std::vector<std::int64_t> expected;
  for (std::int64_t i = 0; i <= static_cast<std::int64_t>(kCleanerHistoryCapacity); ++i) {
    expected.push_back(i);
  }
  std::lock_guard lock(appends->mutex);
  EXPECT_EQ(appends->totals, expected);
}

TEST_F(HistoryQueueTest, WithoutAQueueNothingIsStored) {
  log::testing::CaptureOutput capture;
  enqueue(5);
  EXPECT_TRUE(capture.contains(Level::error,
                               "CleanerHistoryQueue state not initialized; skipping history save"));
}

TEST_F(HistoryQueueTest, AfterTheWriterEndsEveryEnqueueIsRefused) {
  auto channel = std::make_shared<CleanerHistoryChannel>(kCleanerHistoryCapacity);
  auto appends = std::make_shared<Appends>();
  runtime::TaskHandle writer =
      runtime::spawn(runtime_, run_cleaner_history_writer(channel, persist_into(appends)));
  use_queue(std::make_shared<CleanerHistoryQueue>(channel));
  writer.cancel();
  EXPECT_EQ(runtime::block_on(runtime_, writer.wait()), runtime::TaskEnd::kAborted);

  log::testing::CaptureOutput capture;
  enqueue(1);
  enqueue(2);
  EXPECT_EQ(capture.find(Level::error, "History channel closed; cannot enqueue entry").size(), 2u);
  std::lock_guard lock(appends->mutex);
  EXPECT_TRUE(appends->totals.empty());
}

TEST_F(HistoryQueueTest, AFailedAppendIsLoggedAndTheWriterGoesOn) {
  auto channel = std::make_shared<CleanerHistoryChannel>(kCleanerHistoryCapacity);
  auto appends = std::make_shared<Appends>();
  appends->fail = true;
  appends->expected = 2;
  auto done = appends->all_done.get_future();
  runtime::TaskHandle writer =
      runtime::spawn(runtime_, run_cleaner_history_writer(channel, persist_into(appends)));
  auto queue = std::make_shared<CleanerHistoryQueue>(channel);
  use_queue(queue);
  log::testing::CaptureOutput capture;
  enqueue(1);
  enqueue(2);
  ASSERT_EQ(done.wait_for(kPatience), std::future_status::ready);
  // The queue's last holder gone, the channel closes and the writer ends once it is empty.
  app_ = commands::AppHandle();
  coordinator_ = coordinator_of(app_);
  queue.reset();
  EXPECT_EQ(runtime::block_on(runtime_, writer.wait()), runtime::TaskEnd::kCompleted);
  const auto failures = capture.find(Level::error, "Failed to persist cleaner history entry");
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].field_text("error"),
            "Cleaner error: Unexpected error: History store not initialized");
}

}  // namespace
}  // namespace pelmor::cleaner
