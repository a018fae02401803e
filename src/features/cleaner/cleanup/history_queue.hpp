#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <memory>

#include "commands/managed_state.hpp"
#include "context/supervisor.hpp"
#include "core/base/result.hpp"
#include "core/error.hpp"
#include "core/history/types.hpp"
#include "core/runtime/channel.hpp"
#include "features/cleaner/cleanup/coordinator.hpp"
#include "features/cleaner/cleanup/models.hpp"
#include "features/cleaner/history/cleaner_history.hpp"

namespace pelmor::runtime {
class Runtime;
}

// The hand-off of category cleanups to the cleaner history: a bounded queue filled without
// waiting and one writer task, "cleaner-history:writer", that stores its entries one at a time
// in the order they came.
namespace pelmor::cleaner {

inline constexpr std::size_t kCleanerHistoryCapacity = 100;

// One waiting entry, with the application it is stored through.
struct QueuedHistoryEntry {
  commands::AppHandle app;
  CleanerHistoryEntry entry;
};

using CleanerHistoryChannel = runtime::Channel<QueuedHistoryEntry>;

// How the writer stores an entry; persist_cleaner_history_entry unless a test says otherwise.
using CleanerHistoryPersist = std::function<asio::awaitable<core::DomainResult<void>>(
    CleanerHistoryEntry, commands::AppHandle)>;

// The sending side (managed state). Dropping it closes the channel: the writer stores what is
// still waiting and ends.
class CleanerHistoryQueue {
 public:
  explicit CleanerHistoryQueue(std::shared_ptr<CleanerHistoryChannel> channel)
      : channel_(std::move(channel)) {}
  ~CleanerHistoryQueue() { channel_->close(); }
  CleanerHistoryQueue(const CleanerHistoryQueue&) = delete;
  CleanerHistoryQueue& operator=(const CleanerHistoryQueue&) = delete;

  // Never waits: kFull while 100 entries wait, kClosed once the writer has ended.
  base::Result<void, runtime::ChannelError> try_push(QueuedHistoryEntry&& item) {
    return channel_->try_send(std::move(item));
  }

 private:
  std::shared_ptr<CleanerHistoryChannel> channel_;
};

// The entry a cleanup's summary gives: no id yet, the time `now`, the total and each category of
// `category_stats` (id and name its key) with sizes held to 2^63-1 and counts to 2^31-1.
CleanerHistoryEntry cleaner_history_entry_of(const CleanupSummary& summary,
                                             history::HistoryTime now);

// The writer: stores the channel's entries one at a time, each after the previous one's append
// finished, logging a failed one and going on. Ends when the channel is closed and empty; when
// it ends in any way the channel is closed and what still waits is dropped.
asio::awaitable<void> run_cleaner_history_writer(std::shared_ptr<CleanerHistoryChannel> channel,
                                                 CleanerHistoryPersist persist);

// Makes the channel of 100, starts the writer on it as "cleaner-history:writer" under
// `supervisor` (a plain task on `runtime` when there is none) and returns the queue, for the
// caller to register afterwards.
std::shared_ptr<CleanerHistoryQueue> start_cleaner_history_queue(
    runtime::Runtime& runtime, const context::TaskSupervisor* supervisor,
    CleanerHistoryPersist persist = {});

// Queues the entry of `summary` for the CleanerHistoryQueue of the coordinator's application.
// Never waits and reports nothing: a missing queue, a full one (the entry is dropped) and a
// closed one are only logged.
void enqueue_cleaner_history(const CleanupCoordinator& coordinator, const CleanupSummary& summary);

}  // namespace pelmor::cleaner
