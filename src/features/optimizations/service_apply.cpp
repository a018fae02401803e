/*
 * Carries a batch of changes from the request to the stored state, and tells the rest of the
 * program about it. The save passes the feature gate, takes the apply lock and hands the batch to
 * the apply run, then records history and sends the event. The run applies the changes on a
 * blocking thread, detects the list anew, writes the state file, refreshes the shared list, drops
 * the cached one and removes the handled ids from the pending state. Once changes have been
 * applied, a failed list or state write still returns their successes and failures, so that
 * history can be recorded.
 */
#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "context/feature_gate.hpp"
#include "core/cache/cache.hpp"
#include "core/cache/cache_catalogue.hpp"
#include "core/events.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "features/optimizations/catalogue.hpp"
#include "features/optimizations/history.hpp"
#include "features/optimizations/service.hpp"
#include "features/optimizations/service_parts.hpp"
#include "features/optimizations/store.hpp"

namespace pelmor::optimizations {
namespace {

// The enabled flag comes from the freshly built list, the edit time from the merged state. An id
// present in the map with no time clears the record's own time; only an id absent from the map
// keeps it.
std::vector<OptimizationStateEntry> state_entries_from_optimizations(
    const std::vector<Optimization>& list,
    const std::map<std::string, std::optional<std::string>>& last_edited) {
  std::vector<OptimizationStateEntry> entries;
  entries.reserve(list.size());
  for (const Optimization& record : list) {
    OptimizationStateEntry entry{record.id, record.enabled, record.last_edited};
    if (auto found = last_edited.find(record.id); found != last_edited.end()) {
      entry.last_edited = found->second;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Empties the task's lists into the error, so it is only for the way out. Before the apply task
// has run, the lists are empty and the error reports no changes.
base::Unexpected<OptimizationApplyError> run_failed(core::AppError error,
                                                    OptimizationApplyTaskOutput& task) {
  return base::Unexpected(OptimizationApplyError{std::move(error), std::move(task.successes),
                                                 std::move(task.failures)});
}

// Adds an apply run's history entries; a failure to store them is logged, never the run's answer.
asio::awaitable<void> record_apply_history(commands::AppHandle app,
                                           std::vector<OptimizationHistoryEntry> entries) {
  auto recorded = co_await add_optimization_history_entries(app, std::move(entries));
  if (!recorded) {
    PELMOR_LOG_ERROR(kServiceTarget, "Failed to batch add history entries: {}",
                     recorded.error().display());
  }
}

}  // namespace

// The order of steps matters: the list is built after the machine has changed, the state is
// written from that list, and the cache is dropped only once the file is new. A failure up to the
// write ends the run; later ones are logged, as the changes are made and stored by then.
asio::awaitable<base::Result<OptimizationApplyRun, OptimizationApplyError>>
apply_optimization_changes(std::vector<OptimizationChange> batch, OptimizerService service,
                           RestorePayloads payloads) {
  OptimizationApplyTaskOutput task;
  auto path = optimizations_state_path(*service.context);
  if (!path) co_return run_failed(std::move(path.error()), task);
  auto stored = co_await load_optimization_states(*path);
  if (!stored) co_return run_failed(std::move(stored.error()), task);
  std::map<std::string, bool> stored_enabled;
  // This is what the task falls back on when a script cannot detect its live state.
  for (const OptimizationStateEntry& entry : *stored) stored_enabled[entry.id] = entry.enabled;
  windows::Machine& machine = *service.machine;
  const std::optional<std::uint32_t> build = windows_build(machine);

  // Captures by reference, which holds because the coroutine waits for the job and its frame keeps
  // the captured values alive. The batch is moved out, so the job can run only once.
  const auto job = [&] {
    return run_optimization_apply_task(machine, std::move(batch), stored_enabled, payloads, build);
  };
  auto ran = co_await runtime::run_blocking(std::ref(job));
  if (!ran) {
    co_return run_failed(
        core::AppError::unexpected("Optimization apply task failed: " + ran.error().message), task);
  }
  task = std::move(*ran);

  OptimizationApplyRun run;
  for (const OptimizationApplyFailure& failure : task.failures) {
    PELMOR_LOG_ERROR(kServiceTarget, "Failed to apply optimization {}: {}", failure.change.id,
                     failure.error);
  }
  // Duplicate ids were dropped by the task, so an id lands in one of the two lists, once.
  for (const OptimizationApplyResult& result : task.results) {
    (result.success ? run.successful_ids : run.failed_ids).push_back(result.id);
  }
  // Failed changes ask for no restart, even when their script has restart requirements.
  for (const OptimizationApplySuccess& success : task.successes) {
    if (success.requires_restart) run.restart_required_ids.push_back(success.change.id);
  }
  run.requires_restart = !run.restart_required_ids.empty();

  std::vector<OptimizationStateEntry> merged = merge_applied_changes(*stored, task.successes);
  std::map<std::string, std::optional<std::string>> last_edited;
  for (const OptimizationStateEntry& entry : merged) last_edited[entry.id] = entry.last_edited;
  // Built from the merged entries, so the new choices are known to it before anything is written.
  auto list = co_await build_optimization_list(machine, *service.pool, merged);
  if (!list) co_return run_failed(std::move(list.error()), task);
  // Entries of tweaks the build gate leaves out of the list are carried over, so a later build
  // that lets them in still finds what the user chose.
  std::vector<OptimizationStateEntry> entries = state_entries_from_optimizations(*list, last_edited);
  for (const OptimizationStateEntry& entry : merged) {
    const bool listed = std::any_of(list->begin(), list->end(),
                                    [&](const Optimization& o) { return o.id == entry.id; });
    // An entry whose id no longer has a script is dropped from the stored state here.
    if (!listed && find_optimization_script(entry.id) != nullptr) entries.push_back(entry);
  }
  auto written = co_await write_optimization_states(*path, std::move(entries));
  if (!written) co_return run_failed(std::move(written.error()), task);

  {
    // A copy, since the run takes the list itself at the end. The block frees the lock before the
    // cache is awaited.
    auto held = co_await service.state->lock.write();
    service.state->optimizations = *list;
  }
  const core::CacheSpec spec = core::caches::kOptimizations.spec(service.context->cache_lifetimes());
  // Done after the state file is written: dropped earlier, the cache could be refilled from the
  // old file and go on serving it.
  auto invalidated = co_await service.cache->invalidate_cache_entry<std::vector<Optimization>>(spec);
  if (!invalidated) {
    PELMOR_LOG_ERROR(kServiceTarget, "Failed to invalidate optimizer cache after save: {}",
                     invalidated.error().display());
  }

  // Takes failed ids as well as successful ones, so a change that failed does not stay pending
  // either. It has to come before the results are moved into the run.
  std::vector<std::string> processed;
  for (const OptimizationApplyResult& result : task.results) processed.push_back(result.id);
  {
    // Held over both the load and the store, so that another holder of the lock cannot write in
    // between and have its change overwritten.
    auto held = co_await service.pending_lock->lock.write();
    const PendingStore pending = service.pending_store();
    const bool requires_restart = run.requires_restart;
    // When the load fails, this answers with no pending changes and only this run's restart flag,
    // and stores nothing, so the file keeps what it had.
    const auto pending_job = [&]() -> PendingState {
      auto loaded = pending.load();
      if (!loaded) {
        PELMOR_LOG_ERROR(kServiceTarget,
                         "Failed to load pending state after optimization apply: {}",
                         loaded.error().display());
        return PendingState{{}, requires_restart};
      }
      // A restart already due stays due: stored true with a run that needs none gives true.
      PendingState updated{remove_pending_changes_by_ids(std::move(loaded->pending_changes), processed),
                           loaded->requires_restart || requires_restart};
      if (auto saved = pending.store(updated); !saved) {
        PELMOR_LOG_ERROR(kServiceTarget,
                         "Failed to persist pending state after optimization apply: {}",
                         saved.error().display());
      }
      // Returned even when it could not be stored, so the event shows the state as this run left
      // it.
      return updated;
    };
    auto updated = co_await runtime::run_blocking(std::ref(pending_job));
    run.updated_pending_state = updated ? std::move(*updated) : PendingState{{}, requires_restart};
  }

  run.results = std::move(task.results);
  run.successes = std::move(task.successes);
  run.failures = std::move(task.failures);
  run.updated_optimizations = std::move(*list);
  co_return run;
}

// Copies from the run, because the save still returns its results after the event is sent. The
// total counts results, not requests: three requests with one id repeated give two.
OptimizationsAppliedEvent build_optimizations_applied_event(const OptimizationApplyRun& run) {
  OptimizationsAppliedEvent event;
  event.successful_ids = run.successful_ids;
  event.failed_ids = run.failed_ids;
  event.restart_required_ids = run.restart_required_ids;
  event.requires_restart = run.requires_restart;
  event.total_changes = run.results.size();
  event.results = run.results;
  event.updated_optimizations = run.updated_optimizations;
  event.updated_pending_state = run.updated_pending_state;
  return event;
}

// A missing sink or a failed send is only logged, as the changes are already made and the caller's
// answer must not turn into an error.
void emit_optimizations_applied(const commands::AppHandle& app, const OptimizationApplyRun& run) {
  const auto sink = app.state().get<core::EventSink>();
  if (!sink) {
    PELMOR_LOG_ERROR(kServiceTarget, "Failed to emit optimizations applied event: {}",
                     "no event sink");
    return;
  }
  const OptimizationsAppliedEvent event = build_optimizations_applied_event(run);
  if (auto sent = core::emit_event(*sink, kOptimizationsAppliedEvent, event); !sent) {
    PELMOR_LOG_ERROR(kServiceTarget, "Failed to emit optimizations applied event: {}", sent.error());
  }
}

// A success here means that the run was completed, not that each change was: a tweak that failed
// is reported in its own result. The feature gate is asked before the lock, so a refused call does
// not wait for a running one.
asio::awaitable<core::DomainResult<std::vector<OptimizationApplyResult>>> save_optimization_changes(
    commands::AppHandle app, std::vector<OptimizationChange> changes) {
  std::vector<std::string> keys = {"optimizer"};
  auto allowed = co_await context::require_feature_flag(app, std::move(keys));
  if (!allowed) co_return optimization_error(std::move(allowed.error()));
  auto apply_state = managed_or_new<OptimizationApplyState>(app.state());
  // Held until the coroutine ends, so saves and reverts run one at a time, history and event
  // included. It is declared after apply_state and so is released before the pointer that keeps
  // the lock alive.
  auto held = co_await apply_state->lock.write();
  auto service = build_optimizer_service(app);
  if (!service) co_return optimization_error(std::move(service.error()));
  const auto started = std::chrono::steady_clock::now();
  // Left empty: a save applies the requested flags, and only a revert brings restore points.
  RestorePayloads payloads;
  auto run = co_await apply_optimization_changes(std::move(changes), *service, std::move(payloads));
  if (!run) {
    // The machine has been changed: what the changes did stays on record.
    auto entries = collect_apply_history_entries(run.error().successes, run.error().failures);
    co_await record_apply_history(app, std::move(entries));
    co_return optimization_error(std::move(run.error().error));
  }
  auto entries = collect_apply_history_entries(run->successes, run->failures);
  // Awaited before the event goes out, so a listener that reads the history in response finds the
  // new entries, unless storing them failed.
  co_await record_apply_history(app, std::move(entries));
  emit_optimizations_applied(app, *run);
  PELMOR_LOG_DEBUG(kServiceTarget, "Processed optimizer changes",
                   log::field("duration", std::to_string(service_elapsed_ms(started)) + "ms"),
                   log::field("total_changes", static_cast<std::uint64_t>(run->results.size())),
                   log::field("successes", static_cast<std::uint64_t>(run->successes.size())),
                   log::field("failures", static_cast<std::uint64_t>(run->failures.size())));
  co_return std::move(run->results);
}

}  // namespace pelmor::optimizations
