/*
 * Gives the history tests a database path in a temporary folder, a runtime, and ready-made entries
 * and clocks. A test calls open() before store(), and hands the coroutines of the history
 * functions to run(), which blocks the test thread until they finish.
 */
#pragma once

#include <gtest/gtest.h>

#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "core/base/clock.hpp"
#include "core/history/entry_with_id.hpp"
#include "core/history/store.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::history::testing {

// A history database in a fresh folder and a runtime whose blocking pool runs its statements.
class HistoryTest : public ::testing::Test {
 protected:
  HistoryTest() : runtime_(options()) {}
  // This body runs before any member is destroyed, so the runtime has stopped its work while the
  // store and the folder still exist.
  ~HistoryTest() override { runtime_.shutdown(); }

  static runtime::RuntimeOptions options() {
    runtime::RuntimeOptions options;
    options.worker_threads = 2;
    return options;
  }

  std::filesystem::path database() const { return folder_ / "history/history.db"; }

  // Calling it again replaces the store held here, so references from an earlier call must not be
  // used afterwards.
  HistoryStore& open(const PoolSettings& settings = {}) {
    auto opened = open_history_store(database(), settings);
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().display());
    store_ = std::move(*opened);
    return *store_;
  }
  // Valid only between open() and a reset of store_, which is null otherwise.
  HistoryStore& store() { return *store_; }

  template <class T>
  T run(asio::awaitable<T> work) {
    return runtime::block_on(runtime_, std::move(work));
  }

  // Members are destroyed in reverse order: the store first, then the runtime, and last the folder
  // that holds the database file.
  pelmor::testing::TempFolder folder_;
  runtime::Runtime runtime_;
  std::shared_ptr<HistoryStore> store_;
};

// A journal entry with every required field filled.
inline OperationJournalEntry journal_entry(std::string id, OperationJournalFeature feature,
                                           std::string summary = "Cleaned temporary files") {
  OperationJournalEntry entry;
  entry.journal_id = std::move(id);
  entry.feature = feature;
  entry.action_type = "clean";
  entry.target_label = "Temporary files";
  entry.summary = std::move(summary);
  entry.status = ActionStatus::kSuccess;
  entry.timestamp = HistoryTime::from_unix_seconds(1'700'000'000);
  entry.risk = OperationRisk::kSafe;
  entry.revertability = OperationRevertability::kNone;
  return entry;
}

// Only the wall time follows the argument; the monotonic time starts at one second.
inline base::ManualClock clock_at(std::int64_t unix_seconds) {
  return base::ManualClock(base::WallTime(std::chrono::seconds(unix_seconds)),
                           base::MonoTime(std::chrono::seconds(1)));
}

}  // namespace pelmor::history::testing
