#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "commands/managed_state.hpp"
#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/error.hpp"
#include "core/history/operation_journal.hpp"
#include "features/optimizations/types.hpp"

// The tweak history: each entry is one operation-journal record of the feature `optimizer`.
namespace pelmor::optimizations {

history::OperationJournalEntry history_entry_to_journal(const OptimizationHistoryEntry& entry);
OptimizationHistoryEntry history_entry_from_journal(const history::OperationJournalEntry& record);

// A new id when it has none, and the current time.
OptimizationHistoryEntry prepare_history_entry(OptimizationHistoryEntry entry,
                                               const base::Clock& clock = base::system_clock());

// The entry recording that `reverted` was undone, leaving the tweak at `state`.
OptimizationHistoryEntry build_revert_history_entry(const OptimizationHistoryEntry& reverted,
                                                    bool state);

// Whether `entry` is the newest successful, unreverted change of its tweak in `entries`; among
// entries of one second the last listed counts as the newest.
bool can_revert_history_entry(const OptimizationHistoryEntry& entry,
                              const std::vector<OptimizationHistoryEntry>& entries);

// Per tweak id, the index in `entries` of the entry that counts as the tweak's newest: the latest
// `created_at`, and among entries of one second the last listed.
std::map<std::string, std::size_t> newest_entry_of_each_tweak(
    const std::vector<OptimizationHistoryEntry>& entries);

using HistoryResult = base::Result<std::vector<OptimizationHistoryEntry>, core::AppError>;

// The optimizer's entries, newest first as the journal lists them.
asio::awaitable<HistoryResult> read_optimization_history(commands::AppHandle app);
asio::awaitable<base::Result<void, core::AppError>> add_optimization_history_entry(
    commands::AppHandle app, OptimizationHistoryEntry entry);
// In list order, each stored and (as a new row of its tweak) named its newest change even when an
// earlier one could not be: a failed entry is logged and the batch goes on; the first failure is
// the answer.
asio::awaitable<base::Result<void, core::AppError>> add_optimization_history_entries(
    commands::AppHandle app, std::vector<OptimizationHistoryEntry> entries);
// Sets the stored entry's `reverted` flag; nothing else of the record changes.
asio::awaitable<base::Result<void, core::AppError>> update_optimization_history_entry(
    commands::AppHandle app, std::string history_id, bool reverted);
// The journal record that a revert verified, marked reverted: the flag is set on that record, not
// on the row as it reads now, which another process may have rewritten since.
history::OperationJournalEntry marked_reverted(history::OperationJournalEntry verified);
// Stores the marked record in place of its row; the revert has spent the row's record for it.
asio::awaitable<base::Result<void, core::AppError>> mark_history_entry_reverted(
    commands::AppHandle app, history::OperationJournalEntry marked);

}  // namespace pelmor::optimizations
