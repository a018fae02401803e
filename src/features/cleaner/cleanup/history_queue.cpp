/*
 * Turns cleanup summaries into history entries and passes them through a bounded channel to a
 * single writer coroutine. The cleanup side builds the entry, looks up the queue in the
 * application's managed state and pushes without waiting. The writer takes one entry, awaits its
 * storage and only then takes the next. Queue and writer share the channel, and the end of either
 * closes it: a dropped queue lets the writer finish what waits, an ended writer makes later pushes
 * fail.
 */
#include "features/cleaner/cleanup/history_queue.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "core/base/clock.hpp"
#include "core/log/log.hpp"

namespace pelmor::cleaner {
namespace {

constexpr std::string_view kHistoryQueueTarget = "pelmor::features::cleaner::cleanup::coordinator";

// Caps before the cast, since a larger value would come out negative: 2^63 gives 2^63-1.
std::int64_t held_to_i64(std::uint64_t value) {
  return static_cast<std::int64_t>(
      std::min<std::uint64_t>(value, std::numeric_limits<std::int64_t>::max()));
}

// The same cap for counts: 3,000,000,000 gives 2,147,483,647.
std::int32_t held_to_i32(std::uint64_t value) {
  return static_cast<std::int32_t>(
      std::min<std::uint64_t>(value, std::numeric_limits<std::int32_t>::max()));
}

// Closes the channel when the writer ends, however it ends, and drops what still waits: nothing
// will store it, and each waiting entry holds its application.
class WriterEnd {
 public:
  explicit WriterEnd(std::shared_ptr<CleanerHistoryChannel> channel)
      : channel_(std::move(channel)) {}
  WriterEnd(const WriterEnd&) = delete;
  WriterEnd& operator=(const WriterEnd&) = delete;
  // Closes first and drains second; the other way round, an entry pushed in between would stay in
  // the channel.
  ~WriterEnd() {
    channel_->close();
    while (channel_->try_receive()) {
    }
  }

 private:
  std::shared_ptr<CleanerHistoryChannel> channel_;
};

}  // namespace

CleanerHistoryEntry cleaner_history_entry_of(const CleanupSummary& summary,
                                             history::HistoryTime now) {
  CleanerHistoryEntry entry;
  entry.timestamp = now;
  entry.total_size = held_to_i64(summary.total_size);
  entry.categories.reserve(summary.category_stats.size());
  for (const auto& [name, stat] : summary.category_stats) {
    entry.categories.push_back(CleanerHistoryCategory{.id = name,
                                                      .name = name,
                                                      .size = held_to_i64(stat.size),
                                                      .file_count = held_to_i32(stat.count)});
  }
  return entry;
}

asio::awaitable<void> run_cleaner_history_writer(std::shared_ptr<CleanerHistoryChannel> channel,
                                                 CleanerHistoryPersist persist) {
  // Lives in the coroutine frame, so its destructor runs on a normal return, on an exception out
  // of persist and when the suspended coroutine is destroyed.
  const WriterEnd end(channel);
  // Calling an empty std::function throws, so the default argument of start_cleaner_history_queue
  // is replaced here before the loop.
  if (!persist) persist = persist_cleaner_history_entry;
  for (;;) {
    auto item = co_await channel->receive();
    if (!item) co_return;
    // The entry is moved out, so a failed one is logged and not tried again.
    auto stored = co_await persist(std::move(item->entry), std::move(item->app));
    if (!stored) {
      PELMOR_LOG_ERROR(kHistoryQueueTarget, "Failed to persist cleaner history entry",
                       log::field("error", stored.error().display()));
    }
  }
}

std::shared_ptr<CleanerHistoryQueue> start_cleaner_history_queue(
    runtime::Runtime& runtime, const context::TaskSupervisor* supervisor,
    CleanerHistoryPersist persist) {
  auto channel = std::make_shared<CleanerHistoryChannel>(kCleanerHistoryCapacity);
  // The writer gets its own reference to the channel before the queue takes over the local one.
  context::spawn_tracked_or_plain(
      supervisor, runtime, [] { return context::task_names::kCleanerHistoryWriter; },
      run_cleaner_history_writer(channel, std::move(persist)));
  return std::make_shared<CleanerHistoryQueue>(std::move(channel));
}

void enqueue_cleaner_history(const CleanupCoordinator& coordinator, const CleanupSummary& summary) {
  // The time is taken when the cleanup reports, so a wait in the queue does not shift the entry's
  // timestamp.
  CleanerHistoryEntry entry = cleaner_history_entry_of(
      summary, history::HistoryTime::from_wall(base::system_clock().wall_now()));
  const std::shared_ptr<CleanerHistoryQueue> queue =
      coordinator.app.state().get<CleanerHistoryQueue>();
  if (!queue) {
    PELMOR_LOG_ERROR(kHistoryQueueTarget,
                     "CleanerHistoryQueue state not initialized; skipping history save");
    return;
  }
  QueuedHistoryEntry item{coordinator.app, std::move(entry)};
  auto queued = queue->try_push(std::move(item));
  if (queued) return;
  // A full channel is a passing state and only a warning; any other error is treated as a closed
  // channel, which takes no further entries.
  if (queued.error() == runtime::ChannelError::kFull) {
    PELMOR_LOG_WARN(kHistoryQueueTarget, "History channel full; dropping entry (backpressure)");
  } else {
    PELMOR_LOG_ERROR(kHistoryQueueTarget, "History channel closed; cannot enqueue entry");
  }
}

}  // namespace pelmor::cleaner
