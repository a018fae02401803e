#pragma once

#include <asio/awaitable.hpp>
#include <map>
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
// is bound to a digest of the row kept in the machine's protected records
// (HKLM\SOFTWARE\pelmorhq\HistoryRecords\<SID>, the key of the account the program runs as,
// which only an elevated process can write; context/account_records.hpp), by its entry id; and a
// revert takes a row only when it still matches its record. Another account's records, and the
// old ones from before they were kept per account that bind none of this journal's rows, are
// never read, narrowed or swept.
//
// The records move first, the database follows. Any write to the database can fail, half-fail
// (a prune that fails after its row was stored) or be held up by another process, so a record is
// written before its row, and a revert spends the record of the row it acts on before it changes
// the machine. Whatever the database then does, the old bytes of a row match nothing: a failed
// write leaves a row unrevertable, never revertable once more. The records follow the journal:
// those of rows it no longer holds are dropped whenever a row is stored.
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

// How a row the program stores is bound.
enum class RowBinding {
  // A row the program adds: bound to a new record. An optimizer row is first named the newest of
  // its tweak, whether its own record is then written or not: once stored, it is the tweak's
  // newest change.
  kNew,
  // A change of a stored row (`previous_payload`): bound only when the row it started from matched
  // its record, so a change never binds what someone else wrote.
  kChange,
  // A revert's mark, whose record the revert has already spent for it: bound as it is.
  kMark,
};

// Stores a row the program has made, for a bound feature: under one lock, its record (and for a
// new optimizer row its tweak's name) first, then the row, then the records of rows the journal no
// longer holds go. The store's error when the row could not be written (or pruned: the row then
// stays); the row is then unbound, as it is when its record cannot be written or the change is
// refused, which is logged and only keeps it from being reverted. When the record the row's id held
// before cannot be dropped either, so that some other bytes of the row might still match, that is
// the error.
//
// When a tweak's name cannot be written, the row the old name points to loses its record instead,
// so that it cannot be reverted in place of the newer one once that is gone; that failure is
// logged, the row's binding goes on.
asio::awaitable<base::Result<void, core::AppError>> store_bound_journal_row(
    commands::AppHandle app, history::StoredJournalEntry row, RowBinding binding,
    const base::Clock& clock);

// A journal entry whose row was exactly the one the program bound, and the record it matched.
struct VerifiedJournalEntry {
  history::OperationJournalEntry entry;
  std::string record;
};

// The journal entry stored under `journal_id`, when its row is exactly the one the program bound.
// A row that differs, names another id, has no record or is gone fails with the Operation error
// kHistoryEntryChangedOutside; a record that cannot be read, with "Failed to read the record of
// history entry {}: {}".
asio::awaitable<base::Result<VerifiedJournalEntry, core::AppError>> bound_journal_entry(
    commands::AppHandle app, std::string journal_id);

// The journal entries of `feature` whose rows are exactly the ones the program bound, newest
// first; rows that differ from their record or have none are left out, as are all rows of a
// feature that is not bound. A record that cannot be read fails as bound_journal_entry does.
asio::awaitable<base::Result<std::vector<history::OperationJournalEntry>, core::AppError>>
bound_journal_entries(commands::AppHandle app, history::OperationJournalFeature feature);

// The record of a verified row, spent by a revert before it changes the machine: `verified` is
// what the record held, `marked` what it holds now, the record of the row the revert will write.
struct SpentJournalRecord {
  std::string journal_id;
  std::string verified;
  std::string marked;
};

// Spends the record of `verified` for `marked`, the same entry as the revert will store it: under
// the binding lock the record must still be the one the row was verified by (else
// kHistoryEntryChangedOutside), and it becomes the marked row's. From then on the verified row's
// bytes match nothing, whether the mark is ever written or not. A record that cannot be read or
// written fails with "Failed to read the record of history entry {}: {}" or "Failed to write the
// record of history entry {}: {}"; nothing is spent then.
asio::awaitable<base::Result<SpentJournalRecord, core::AppError>> spend_journal_record(
    commands::AppHandle app, const VerifiedJournalEntry& verified,
    history::OperationJournalEntry marked);

// Gives a spent record back, for a revert that failed before it changed anything: the verified row
// matches its record again. Only a record still spent is given back; a failure is logged.
asio::awaitable<void> give_back_journal_record(commands::AppHandle app, SpentJournalRecord spent);

// Whether the optimizer entry is the newest row the program stored for its tweak, as the tweak's
// record in kLatestTweakEntryStore names it. A tweak without that record (its history is older
// than these records) leaves the decision to the rows; a record that cannot be read fails with
// "Failed to read the latest history entry of tweak {}: {}".
asio::awaitable<base::Result<bool, core::AppError>> is_latest_tweak_entry(
    commands::AppHandle app, history::OperationJournalEntry entry);

// Names, for each tweak of `newest` (tweak id -> journal id of its newest bound row) that has no
// name yet, that row: a history written before the names gets them once, so that deleting or
// re-dating its rows later makes no older change the newest. A tweak named meanwhile keeps its
// name; failures are logged.
asio::awaitable<void> name_unnamed_tweaks(commands::AppHandle app,
                                          std::map<std::string, std::string> newest);

}  // namespace pelmor::context
