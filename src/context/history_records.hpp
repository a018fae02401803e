#pragma once

#include <asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/managed_state.hpp"
#include "core/base/result.hpp"
#include "core/error.hpp"
#include "core/history/entry_with_id.hpp"
#include "core/history/operation_journal.hpp"

// The records that bind the history a revert acts on to what this program wrote. The history
// database lies in the data folder, which every process of the user can write; the program runs
// elevated. So each journal row of a feature whose entries can be reverted (booster, optimizer)
// is bound, as it is stored, to a digest of the row kept in the machine's protected records
// (HKLM\SOFTWARE\pelmorhq\HistoryRecords, which only an elevated process can write), by its
// entry id; and a revert takes a row only when it still matches its record. A row that cannot be
// bound again after a change loses its record, so no earlier bytes of it match one any more. The
// records follow the journal: those of rows it no longer holds are dropped whenever a row is bound.
//
// Only the newest change of a tweak reverts, and rows can be deleted or re-dated by anyone: so the
// protected records also name, per tweak, the newest optimizer row the program stored for it, and
// an older row of that tweak never counts as its newest change, whatever the journal lost since.
namespace pelmor::context {

inline constexpr std::string_view kHistoryRecordStore = "HistoryRecords";
// Per tweak id, the journal id of the newest optimizer row of that tweak the program stored.
inline constexpr std::string_view kLatestTweakEntryStore = "OptimizerLatest";
inline constexpr std::string_view kHistoryEntryChangedOutside =
    "This history entry was changed outside pelmor and cannot be reverted";

// Whether the rows of a feature are bound: those whose entries a revert can act on.
bool is_bound_journal_feature(history::OperationJournalFeature feature);

// Why a row was left unbound. The record its id held before is dropped with it, so that the bytes
// the row held then, written back, match nothing; `record_kept` is the error of that drop when it
// failed and a record other than the row's may still be held.
struct UnboundJournalRow {
  core::AppError error;
  std::optional<core::AppError> record_kept;
};

// Binds a row the program has just stored (append), or changed (update: only when the row it
// read matched its record, so a change never binds what someone else wrote), then drops the
// records of rows the journal no longer holds. A refusal or a failure leaves the row unbound, so
// it cannot be reverted, drops its old record and is returned.
//
// An appended optimizer row is first named the newest of its tweak, whether its own record is then
// written or not: stored, it is the tweak's newest change. When that name cannot be written, the
// row the old name points to loses its record instead, so that it cannot be reverted in place of
// the newer one once that is gone; that failure is logged, the row's binding goes on.
asio::awaitable<base::Result<void, UnboundJournalRow>> bind_journal_row(
    commands::AppHandle app, history::StoredJournalEntry row);

// The journal entry stored under `journal_id`, when its row is exactly the one the program bound.
// A row that differs, names another id, has no record or is gone fails with the Operation error
// kHistoryEntryChangedOutside; a record that cannot be read, with "Failed to read the record of
// history entry {}: {}".
asio::awaitable<base::Result<history::OperationJournalEntry, core::AppError>>
bound_journal_entry(commands::AppHandle app, std::string journal_id);

// The journal entries of `feature` whose rows are exactly the ones the program bound, newest
// first; rows that differ from their record or have none are left out, as are all rows of a
// feature that is not bound. A record that cannot be read fails as bound_journal_entry does.
asio::awaitable<base::Result<std::vector<history::OperationJournalEntry>, core::AppError>>
bound_journal_entries(commands::AppHandle app, history::OperationJournalFeature feature);

// Whether the optimizer entry is the newest row the program stored for its tweak, as the tweak's
// record in kLatestTweakEntryStore names it. A tweak without that record (its history is older
// than these records) leaves the decision to the rows; a record that cannot be read fails with
// "Failed to read the latest history entry of tweak {}: {}".
asio::awaitable<base::Result<bool, core::AppError>> is_latest_tweak_entry(
    commands::AppHandle app, history::OperationJournalEntry entry);

}  // namespace pelmor::context
