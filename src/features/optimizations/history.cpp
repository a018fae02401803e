/*
 * Converts optimization history entries to and from operation-journal records, and reads, appends
 * and updates those records through the journal functions of `context`. A write goes from entry to
 * prepared entry to record to append; a read takes the records back through
 * `history_entry_from_journal`, so the keys that `history_details` writes must match those the
 * reader looks up. Entry fields with no place of their own in the record travel in its `details`
 * object. The `reverted` flag is one of them, and both ways of marking an entry reverted change it
 * there. Journal errors go back to the caller.
 */
#include "features/optimizations/history.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "context/journal.hpp"
#include "core/base/uuid.hpp"
#include "core/i18n/lookup.hpp"
#include "core/json/json.hpp"
#include "core/log/log.hpp"

namespace pelmor::optimizations {
namespace {

constexpr std::string_view kHistoryTarget = "pelmor::features::optimizations::history";

using history::OperationJournalEntry;
using history::OperationJournalFeature;

// Writes every key even when its value is absent, with null in its place. An outcome or restore
// point that fails to serialize also stays null, so the entry can still be stored without it; on
// reading, null leaves the field unset.
json::Value history_details(const OptimizationHistoryEntry& entry) {
  json::Value details = json::Value::object();
  details["enabled"] = entry.enabled;
  details["category"] = entry.category ? json::Value(*entry.category) : json::Value(nullptr);
  details["outcome"] = nullptr;
  if (entry.outcome) {
    if (auto outcome = json::to_value(*entry.outcome)) details["outcome"] = std::move(*outcome);
  }
  details["reverted"] = entry.reverted;
  details["revertedHistoryId"] =
      entry.reverted_history_id ? json::Value(*entry.reverted_history_id) : json::Value(nullptr);
  details["restorePoint"] = nullptr;
  if (entry.restore_point) {
    if (auto point = json::to_value(*entry.restore_point)) details["restorePoint"] = std::move(*point);
  }
  return details;
}

// Leaves a record without a details object as it is: the flag has no other place in the record.
void set_reverted(OperationJournalEntry& record, bool reverted) {
  if (record.details && record.details->is_object()) (*record.details)["reverted"] = reverted;
}

// Uses the steady clock, so a change of the wall clock during the work cannot distort the
// duration. Fractions are cut off: 1.9 ms is logged as 1.
std::int64_t history_elapsed_ms(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               started)
      .count();
}

}  // namespace

OperationJournalEntry history_entry_to_journal(const OptimizationHistoryEntry& entry) {
  OperationJournalEntry record;
  record.feature = OperationJournalFeature::kOptimizer;
  // The reader gets `is_revert` back by comparing with "revert", so this text and that comparison
  // must change together.
  record.action_type = entry.is_revert ? "revert" : "optimization";
  record.target_id = entry.id;
  record.target_label = entry.title;
  record.summary = entry.description;
  record.status = entry.status;
  record.timestamp = entry.created_at;
  record.risk = history::OperationRisk::kCaution;
  record.revertability = history::OperationRevertability::kAutomatic;
  using history::OperationRollbackStatus;
  // `is_revert` is tested first, so a revert entry counts as applied whatever its own `reverted`
  // flag says.
  record.rollback_status = entry.is_revert  ? OperationRollbackStatus::kApplied
                           : entry.reverted ? OperationRollbackStatus::kFailed
                                            : OperationRollbackStatus::kAvailable;
  history::OperationPreflight preflight;
  // An empty optional never equals a value, so an entry without an outcome keeps the default
  // preflight, as does an applied one. For the two outcomes handled here the description serves as
  // the preflight's text too.
  if (entry.outcome == OptimizationApplyOutcome::blocked) {
    preflight = {history::OperationPreflightStatus::kBlocked, entry.description};
  } else if (entry.outcome == OptimizationApplyOutcome::unsupported) {
    preflight = {history::OperationPreflightStatus::kSkipped, entry.description};
  }
  record.preflight = std::move(preflight);
  record.details = history_details(entry);
  record.source_history_id = entry.history_id;
  return record;
}

// Reads leniently: a detail that is missing or has the wrong type leaves the field at its default
// instead of failing the whole entry. One odd record therefore does not make the rest of the
// history unreadable.
OptimizationHistoryEntry history_entry_from_journal(const OperationJournalEntry& record) {
  OptimizationHistoryEntry entry;
  // A record that carries no history id is identified by its journal id, and one without a target
  // id by its label, so both fields are filled from what the record has.
  entry.history_id = record.source_history_id.value_or(record.journal_id);
  entry.id = record.target_id.value_or(record.target_label);
  entry.title = record.target_label;
  entry.description = record.summary;
  entry.created_at = record.timestamp;
  entry.is_revert = record.action_type == "revert";
  entry.status = record.status;
  if (record.details && record.details->is_object()) {
    const json::Value& details = *record.details;
    // The returned pointer refers into `record.details`, which outlives its use here; null means
    // that the key is absent.
    const auto member = [&](const char* name) -> const json::Value* {
      auto found = details.find(name);
      return found == details.end() ? nullptr : &*found;
    };
    if (const json::Value* v = member("enabled"); v && v->is_boolean()) entry.enabled = v->get<bool>();
    if (const json::Value* v = member("category"); v && v->is_string()) {
      entry.category = v->get<std::string>();
    }
    if (const json::Value* v = member("reverted"); v && v->is_boolean()) entry.reverted = v->get<bool>();
    if (const json::Value* v = member("revertedHistoryId"); v && v->is_string()) {
      entry.reverted_history_id = v->get<std::string>();
    }
    // Null is what the writer stores for an absent value. A value that does not parse is skipped
    // in the same way, here and for the outcome below.
    if (const json::Value* v = member("restorePoint"); v && !v->is_null()) {
      if (auto point = json::from_value<OptimizationRestorePoint>(*v)) entry.restore_point = *point;
    }
    if (const json::Value* v = member("outcome"); v && !v->is_null()) {
      if (auto outcome = json::from_value<OptimizationApplyOutcome>(*v)) entry.outcome = *outcome;
    }
  }
  return entry;
}

OptimizationHistoryEntry prepare_history_entry(OptimizationHistoryEntry entry,
                                               const base::Clock& clock) {
  if (entry.history_id.empty()) entry.history_id = base::new_uuid();
  // Overwrites a time that came with the entry: what is stored is the moment of recording. An id
  // that is already set is kept, so a caller can choose it beforehand and refer to it later.
  entry.created_at = history::HistoryTime::from_wall(clock.wall_now());
  return entry;
}

OptimizationHistoryEntry build_revert_history_entry(const OptimizationHistoryEntry& reverted,
                                                    bool state) {
  // `state` is where the tweak ends up, so the message names the opposite change: undoing a
  // disabling leaves the tweak enabled, hence true picks "reverted_disabling".
  const std::string_view key = state ? "optimizer.history.reverted_disabling"
                                     : "optimizer.history.reverted_enabling";
  OptimizationHistoryEntry entry;
  entry.id = reverted.id;
  entry.title = reverted.title;
  entry.category = reverted.category;
  entry.description = i18n::translate_message(key, {"title"}, {reverted.title});
  entry.enabled = state;
  entry.created_at = history::HistoryTime::from_wall(base::system_clock().wall_now());
  entry.is_revert = true;
  // Links the new entry to the one it undoes. Its own history id is not set here;
  // `prepare_history_entry` supplies one when the entry is added, and renews the time as well.
  entry.reverted_history_id = reverted.history_id;
  entry.status = history::ActionStatus::kSuccess;
  entry.outcome = OptimizationApplyOutcome::applied;
  return entry;
}

std::map<std::string, std::size_t> newest_entry_of_each_tweak(
    const std::vector<OptimizationHistoryEntry>& entries) {
  std::map<std::string, std::size_t> newest;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto [at, added] = newest.try_emplace(entries[i].id, i);
    // With `>=` a tie goes to the later index. For one id with times 10, 12, 12 at indexes 0, 1, 2
    // the index moves from 0 to 1 to 2; with `>` it would stop at 1.
    if (!added && entries[i].created_at >= entries[at->second].created_at) at->second = i;
  }
  return newest;
}

bool can_revert_history_entry(const OptimizationHistoryEntry& entry,
                              const std::vector<OptimizationHistoryEntry>& entries) {
  // The cheap refusals come first, before the map over the whole list is built. A revert entry is
  // itself never revertible.
  if (entry.reverted || entry.is_revert || entry.status == history::ActionStatus::kFailed ||
      entries.empty()) {
    return false;
  }
  const auto newest = newest_entry_of_each_tweak(entries);
  const auto found = newest.find(entry.id);
  // Compares history ids, not addresses, so `entry` may be a copy of the listed one. A newer
  // failed or revert entry of the same tweak still counts as its newest and so blocks the older
  // one.
  return found != newest.end() && entries[found->second].history_id == entry.history_id;
}

asio::awaitable<HistoryResult> read_optimization_history(commands::AppHandle app) {
  auto records = co_await context::read_journal_entries(app, OperationJournalFeature::kOptimizer);
  if (!records) co_return base::Unexpected(std::move(records.error()));
  std::vector<OptimizationHistoryEntry> entries;
  entries.reserve(records->size());
  // Keeps the order in which the journal returned the records; sorting is left to the caller.
  for (const OperationJournalEntry& record : *records) {
    entries.push_back(history_entry_from_journal(record));
  }
  co_return entries;
}

asio::awaitable<base::Result<void, core::AppError>> add_optimization_history_entry(
    commands::AppHandle app, OptimizationHistoryEntry entry) {
  const auto started = std::chrono::steady_clock::now();
  // The record is built from the prepared entry, because id and time are copied into it as they
  // stand at that moment.
  OperationJournalEntry record = history_entry_to_journal(prepare_history_entry(std::move(entry)));
  auto appended = co_await context::append_journal_entry(app, std::move(record));
  if (!appended) co_return base::Unexpected(std::move(appended.error()));
  PELMOR_LOG_DEBUG(kHistoryTarget, "Added entry to optimization history",
                   log::field("duration_ms", history_elapsed_ms(started)));
  co_return base::Result<void, core::AppError>();
}

asio::awaitable<base::Result<void, core::AppError>> add_optimization_history_entries(
    commands::AppHandle app, std::vector<OptimizationHistoryEntry> entries) {
  if (entries.empty()) co_return base::Result<void, core::AppError>();
  const auto started = std::chrono::steady_clock::now();
  std::vector<OperationJournalEntry> records;
  records.reserve(entries.size());
  for (OptimizationHistoryEntry& entry : entries) {
    // The whole batch is prepared before the first append, so the times reflect the preparation
    // and not how long the storing took.
    records.push_back(history_entry_to_journal(prepare_history_entry(std::move(entry))));
  }
  // A later entry is its tweak's newest change even when an earlier one of the batch could not be
  // stored: left out, it would leave the tweak named by an older change.
  std::optional<core::AppError> first_failure;
  for (OperationJournalEntry& record : records) {
    // Copied before the record is moved into the append, since the warning below still needs it.
    const std::string history_id = record.source_history_id.value_or("");
    auto appended = co_await context::append_journal_entry(app, std::move(record));
    if (appended) continue;
    PELMOR_LOG_WARN(kHistoryTarget, "Failed to add optimization history entry {}: {}", history_id,
                    appended.error().display(), log::field("history_id", history_id));
    // Later failures are only logged. With entries A, B, C where B and C fail, A stays stored and
    // the caller receives B's error.
    if (!first_failure) first_failure = std::move(appended.error());
  }
  if (first_failure) co_return base::Unexpected(std::move(*first_failure));
  // Reached only when every append succeeded. Moving the records out did not shrink the vector, so
  // its size is still the number of entries.
  PELMOR_LOG_DEBUG(kHistoryTarget, "Batch added entries to optimization history",
                   log::field("duration_ms", history_elapsed_ms(started)),
                   log::field("count", static_cast<std::uint64_t>(records.size())));
  co_return base::Result<void, core::AppError>();
}

namespace {

// Stores `change` of the journal row `journal_id`, binding it again, and logs the update.
asio::awaitable<base::Result<void, core::AppError>> change_history_row(
    commands::AppHandle app, std::string journal_id, history::JournalEntryChange change,
    std::chrono::steady_clock::time_point started) {
  // `journal_id` is a by-value parameter and thus lives in the coroutine frame across the wait,
  // where the log line still finds it.
  auto updated = co_await context::update_journal_entry(app, journal_id, std::move(change));
  if (!updated) co_return base::Unexpected(std::move(updated.error()));
  PELMOR_LOG_DEBUG(kHistoryTarget, "Updated history entry",
                   log::field("elapsed_ms", history_elapsed_ms(started)),
                   log::field("entry_id", journal_id));
  co_return base::Result<void, core::AppError>();
}

}  // namespace

asio::awaitable<base::Result<void, core::AppError>> update_optimization_history_entry(
    commands::AppHandle app, std::string history_id, bool reverted) {
  const auto started = std::chrono::steady_clock::now();
  // Callers know the history id while rows are updated by journal id, so the row is looked up
  // first. A failed lookup ends the call before anything is changed.
  auto found = co_await context::find_journal_entry_by_source_history(
      app, history_id, OperationJournalFeature::kOptimizer);
  if (!found) co_return base::Unexpected(std::move(found.error()));
  // Captures the flag by value, so the change does not depend on this function's parameter when it
  // is applied to the record.
  history::JournalEntryChange change = [reverted](OperationJournalEntry& record) {
    set_reverted(record, reverted);
  };
  co_return co_await change_history_row(app, found->journal_id, std::move(change), started);
}

// Works on its own copy and stores nothing; `mark_history_entry_reverted` does the storing.
OperationJournalEntry marked_reverted(OperationJournalEntry verified) {
  set_reverted(verified, true);
  return verified;
}

asio::awaitable<base::Result<void, core::AppError>> mark_history_entry_reverted(
    commands::AppHandle app, OperationJournalEntry marked) {
  const auto started = std::chrono::steady_clock::now();
  // Taken before `marked` is moved away, for the log line after the store.
  const std::string journal_id = marked.journal_id;
  auto stored = co_await context::store_marked_journal_entry(app, std::move(marked));
  if (!stored) co_return base::Unexpected(std::move(stored.error()));
  PELMOR_LOG_DEBUG(kHistoryTarget, "Updated history entry",
                   log::field("elapsed_ms", history_elapsed_ms(started)),
                   log::field("entry_id", journal_id));
  co_return base::Result<void, core::AppError>();
}

}  // namespace pelmor::optimizations
