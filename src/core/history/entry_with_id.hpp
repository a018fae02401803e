#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/error.hpp"
#include "core/history/operation_journal.hpp"
#include "core/history/store.hpp"

// The entry layer: operation-journal entries written to and read from the history database
// as typed records. Every feature history is written as journal entries of its feature and
// read back as the journal filtered by that feature.
namespace pelmor::history {

inline constexpr std::string_view kJournalFileName = "operation_journal.json";
inline constexpr std::uint64_t kJournalMaxEntries = 1000;

// The journal's group of rows: "operation_journal.json", newest 1000 kept.
HistoryFile journal_history_file();

// A journal entry as its row was stored: the entry, the payload written, and for an update the
// payload the row held before the change.
struct StoredJournalEntry {
  OperationJournalEntry entry;
  json::Value payload;
  std::optional<json::Value> previous_payload;
};

// The row of `entry` as it stands (its id and time kept), with its payload: for storing a row the
// program has already made.
base::Result<StoredJournalEntry, core::AppError> journal_row(OperationJournalEntry entry);

// The row an append stores, made and not yet stored: the entry prepared (a new id when it has
// none, the clock's current time) and its payload.
base::Result<StoredJournalEntry, core::AppError> journal_append_row(
    OperationJournalEntry entry, const base::Clock& clock = base::system_clock());

// Stores a made row under its entry's `journalId` (replacing a row of that id) and prunes the
// journal to its newest 1000, on the calling thread: for work that already runs on the pool for
// blocking work. When the prune fails the row stays stored and the prune's error is returned.
base::Result<void, core::AppError> store_journal_row_blocking(
    const HistoryStore& store, const StoredJournalEntry& row,
    const base::Clock& clock = base::system_clock());

// The DEBUG event of a row stored by an append ("Inserted entry into history store") or, with
// `replaced`, by an update of the row ("Updated history entry"), timed from `started`.
void log_journal_row_stored(std::string_view journal_id, bool replaced,
                            std::chrono::steady_clock::time_point started);

// store_journal_row_blocking on the pool for blocking work.
asio::awaitable<base::Result<void, core::AppError>> store_journal_row(
    const HistoryStore& store, const StoredJournalEntry& row,
    const base::Clock& clock = base::system_clock());

// Prepares the entry (a new id when it has none, the current time), stores it under its
// `journalId` (replacing an entry of that id) and prunes the journal to its newest 1000. When
// the prune fails the entry stays stored and the prune's error is returned.
asio::awaitable<base::Result<void, core::AppError>> append_journal_entry(
    const HistoryStore& store, OperationJournalEntry entry,
    const base::Clock& clock = base::system_clock());
// The same, answering the row as it was stored.
asio::awaitable<base::Result<StoredJournalEntry, core::AppError>> append_journal_entry_row(
    const HistoryStore& store, OperationJournalEntry entry,
    const base::Clock& clock = base::system_clock());

// Every entry, newest first, or those of `feature`. A stored entry that no longer decodes is
// left out with a warning naming its id: one damaged row must not hide every history.
asio::awaitable<base::Result<std::vector<OperationJournalEntry>, core::AppError>>
read_journal_entries(const HistoryStore& store, std::optional<OperationJournalFeature> feature);

using JournalEntryChange = std::function<void(OperationJournalEntry&)>;

// Reads the entry stored under `entry_id`, applies `change` and stores it back under that same
// id (its `journalId` stays that id, whatever the change did), then prunes as append does. The
// timestamp is kept unless the change alters it. Build the change in its own statement before
// the co_await (see runtime/task.hpp).
asio::awaitable<base::Result<void, core::AppError>> update_journal_entry(const HistoryStore& store,
                                                                         std::string entry_id,
                                                                         JournalEntryChange change);
// The same, answering the row as it was stored, with the payload it held before.
asio::awaitable<base::Result<StoredJournalEntry, core::AppError>> update_journal_entry_row(
    const HistoryStore& store, std::string entry_id, JournalEntryChange change);
// The row that update stores, made from the row it reads and not yet stored.
asio::awaitable<base::Result<StoredJournalEntry, core::AppError>> journal_update_row(
    const HistoryStore& store, std::string entry_id, JournalEntryChange change);

// The entries of `feature`, in their order.
std::vector<OperationJournalEntry> filter_journal_by_feature(
    std::vector<OperationJournalEntry> entries, OperationJournalFeature feature);

}  // namespace pelmor::history
