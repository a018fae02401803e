#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "context/feature_gate.hpp"
#include "context/history_records.hpp"
#include "context/journal.hpp"
#include "core/base/rfc3339.hpp"
#include "core/log/log.hpp"
#include "features/optimizations/history.hpp"
#include "features/optimizations/service.hpp"
#include "features/optimizations/service_parts.hpp"

namespace pelmor::optimizations {

asio::awaitable<core::DomainResult<OptimizationsAppliedEvent>> revert_optimization_history_entry(
    commands::AppHandle app, std::string history_id) {
  std::vector<std::string> keys = {"optimizer"};
  auto allowed = co_await context::require_feature_flag(app, std::move(keys));
  if (!allowed) co_return optimization_error(std::move(allowed.error()));
  auto apply_state = managed_or_new<OptimizationApplyState>(app.state());
  auto held = co_await apply_state->lock.write();
  auto service = build_optimizer_service(app);
  if (!service) co_return optimization_error(std::move(service.error()));
  const auto started = std::chrono::steady_clock::now();

  auto records =
      co_await context::read_journal_entries(app, history::OperationJournalFeature::kOptimizer);
  if (!records) co_return optimization_error(std::move(records.error()));
  std::optional<history::OperationJournalEntry> found;
  for (history::OperationJournalEntry& record : *records) {
    if (record.source_history_id && *record.source_history_id == history_id) {
      found = std::move(record);
      break;
    }
  }
  if (!found) {
    co_return optimization_error(
        core::AppError::operation("Optimization history entry '" + history_id + "' not found"));
  }
  const OptimizationHistoryEntry entry = history_entry_from_journal(*found);
  // The data folder is the user's to write: only the rows the program bound decide the change,
  // the entry itself and the newer changes of its tweak that stand in its way alike. A row made
  // or rewritten by someone else (an old change copied and dated newest, say) counts for nothing.
  auto bound = co_await context::bound_journal_entry(app, found->journal_id);
  if (!bound) co_return optimization_error(std::move(bound.error()));
  if (bound->entry != *found) {
    co_return optimization_error(
        core::AppError::operation(std::string(context::kHistoryEntryChangedOutside)));
  }
  auto bound_rows =
      co_await context::bound_journal_entries(app, history::OperationJournalFeature::kOptimizer);
  if (!bound_rows) co_return optimization_error(std::move(bound_rows.error()));
  std::vector<OptimizationHistoryEntry> all;
  all.reserve(bound_rows->size());
  for (const history::OperationJournalEntry& row : *bound_rows) {
    all.push_back(history_entry_from_journal(row));
  }
  // Deleting or re-dating the newer rows of the tweak leaves no newer bound row behind: the
  // protected name of the tweak's newest row still says that the entry is not it. A tweak whose
  // history is older than the names leaves this decision to its bound rows, and is named now, so
  // that rows deleted later cannot make an older change its newest.
  auto latest = co_await context::is_latest_tweak_entry(app, bound->entry);
  if (!latest) co_return optimization_error(std::move(latest.error()));
  std::map<std::string, std::string> newest;
  for (const auto& [tweak, index] : newest_entry_of_each_tweak(all)) {
    if (!tweak.empty()) newest.emplace(tweak, (*bound_rows)[index].journal_id);
  }
  co_await context::name_unnamed_tweaks(app, std::move(newest));
  if (!*latest || !can_revert_history_entry(entry, all)) {
    co_return optimization_error(core::AppError::operation(
        "Only the latest successful optimization change can be reverted."));
  }
  // The row's record is spent for the mark before the tweak changes: whatever the database does
  // with the mark, the row as it was verified cannot be reverted a second time.
  history::OperationJournalEntry marked = marked_reverted(bound->entry);
  auto spent = co_await context::spend_journal_record(app, *bound, marked);
  if (!spent) co_return optimization_error(std::move(spent.error()));

  const bool target = entry.restore_point ? entry.restore_point->previous_enabled : !entry.enabled;
  OptimizationChange change;
  change.id = entry.id;
  change.enabled = target;
  change.last_edited =
      base::format_rfc3339(base::system_clock().wall_now(), base::TimePrecision::kMillis);
  RestorePayloads payloads;
  if (entry.restore_point) payloads.emplace(entry.id, *entry.restore_point);
  std::vector<OptimizationChange> batch = {std::move(change)};
  auto run = co_await apply_optimization_changes(std::move(batch), *service, std::move(payloads));

  // Whatever happened after the change was made, its record is kept: failures as entries, a
  // success as the mark and the revert entry.
  const auto& successes = run ? run->successes : run.error().successes;
  const auto& failures = run ? run->failures : run.error().failures;
  std::vector<OptimizationHistoryEntry> to_record;
  for (const OptimizationApplyFailure& failure : failures) to_record.push_back(failure.history_entry);
  const bool succeeded = !successes.empty();
  if (succeeded) {
    auto stored = co_await mark_history_entry_reverted(app, std::move(marked));
    if (!stored) {
      PELMOR_LOG_ERROR(kServiceTarget, "Failed to mark reverted optimizer history entry {}: {}",
                       entry.history_id, stored.error().display());
    }
    to_record.push_back(build_revert_history_entry(entry, target));
  } else {
    // Nothing changed, so the claim on the entry is given back. It can be reverted again only
    // when the run recorded no failure entry: a failed change's entry is newer than it, of the
    // same tweak, and so keeps it from being reverted again.
    co_await context::give_back_journal_record(app, std::move(*spent));
  }
  auto recorded = co_await add_optimization_history_entries(app, std::move(to_record));
  if (!recorded) {
    PELMOR_LOG_ERROR(kServiceTarget, "Failed to persist optimizer revert history: {}",
                     recorded.error().display());
  }
  if (!run) co_return optimization_error(std::move(run.error().error));
  if (run->results.empty()) {
    co_return optimization_error(
        core::AppError::operation("No optimizer result was produced during revert."));
  }
  emit_optimizations_applied(app, *run);
  PELMOR_LOG_DEBUG(kServiceTarget, "Reverted optimizer history entry",
                   log::field("duration", std::to_string(service_elapsed_ms(started)) + "ms"),
                   log::field("history_id", history_id),
                   log::field("success", run->results.front().success));
  co_return build_optimizations_applied_event(*run);
}

}  // namespace pelmor::optimizations
