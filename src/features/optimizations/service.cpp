#include "features/optimizations/service.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <set>
#include <utility>

#include "context/booster_history.hpp"
#include "context/history_records.hpp"
#include "context/journal.hpp"
#include "core/base/rfc3339.hpp"
#include "core/cache/cache.hpp"
#include "core/cache/cache_catalogue.hpp"
#include "core/config.hpp"
#include "core/events.hpp"
#include "core/i18n/lookup.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "features/optimizations/catalogue.hpp"
#include "features/optimizations/history.hpp"
#include "features/optimizations/store.hpp"

namespace pelmor::optimizations {
namespace {

constexpr std::string_view kServiceTarget = "pelmor::features::optimizations";

core::AppError no_cache_manager() { return core::AppError::unexpected("Cache manager not initialized"); }

base::Unexpected<core::DomainError> optimization_error(core::AppError error) {
  return base::Unexpected(core::DomainError::optimization(std::move(error)));
}

// The managed object of type T, made on first use; the managed state keeps the first one given,
// so two first uses at once share it.
template <class T>
std::shared_ptr<T> managed_or_new(commands::ManagedState& state) {
  if (auto found = state.get<T>()) return found;
  state.manage(std::make_shared<T>());
  return state.get<T>();
}

std::string catalogue_text(std::string_view key, std::string_view title) {
  return i18n::translate_message(key, {"title"}, {title});
}

std::optional<std::string> first_category(const OptimizationScript* script) {
  if (script == nullptr || script->categories.empty()) return std::nullopt;
  return std::string(context::optimization_category_name(script->categories.front()));
}

history::HistoryTime service_now() {
  return history::HistoryTime::from_wall(base::system_clock().wall_now());
}

OptimizationHistoryEntry failed_change_history_entry(const OptimizationScript* script,
                                                     const OptimizationChange& change,
                                                     OptimizationApplyOutcome outcome) {
  OptimizationHistoryEntry entry;
  entry.id = change.id;
  entry.title = script != nullptr ? script->id : change.id;
  std::string_view key = "optimizer.history.failed_to_apply";
  switch (outcome) {
    case OptimizationApplyOutcome::unsupported:
      key = "optimizer.history.unsupported_description";
      break;
    case OptimizationApplyOutcome::blocked:
      key = "optimizer.history.blocked_description";
      break;
    case OptimizationApplyOutcome::unverified:
      key = "optimizer.history.unverified_description";
      break;
    default:
      break;
  }
  entry.description = catalogue_text(key, entry.title);
  entry.enabled = change.enabled;
  entry.category = first_category(script);
  entry.created_at = service_now();
  entry.status = history::ActionStatus::kFailed;
  entry.outcome = outcome;
  return entry;
}

void fail_change(OptimizationApplyTaskOutput& out, const OptimizationScript* script,
                 OptimizationChange change, std::string text, OptimizationApplyOutcome outcome) {
  out.results.push_back({change.id, false, text, false, outcome});
  OptimizationHistoryEntry entry = failed_change_history_entry(script, change, outcome);
  out.failures.push_back({std::move(change), std::move(entry), std::move(text)});
}

void apply_optimization_change(windows::Machine& machine, OptimizationChange change,
                               const std::map<std::string, bool>& stored,
                               const RestorePayloads& payloads,
                               const std::optional<std::uint32_t>& build,
                               OptimizationApplyTaskOutput& out) {
  if (core::trim_unicode_white_space(change.id).empty()) {
    fail_change(out, nullptr, std::move(change), "Optimization ID cannot be empty.",
                OptimizationApplyOutcome::failed);
    return;
  }
  const OptimizationScript* script = find_optimization_script(change.id);
  if (script == nullptr) {
    std::string text = "Optimization '" + change.id + "' not found";
    fail_change(out, nullptr, std::move(change), std::move(text), OptimizationApplyOutcome::failed);
    return;
  }
  if (!passes_build_gate(script->min_build, build)) {
    std::string text = "Optimization '" + script->id + "' requires Windows build " +
                       std::to_string(*script->min_build) + " or later.";
    fail_change(out, script, std::move(change), std::move(text),
                OptimizationApplyOutcome::unsupported);
    return;
  }
  scripts::ScriptContext context = scripts::script_context(machine);
  std::optional<bool> previous;
  if (auto detected = script->detect(context)) {
    previous = *detected;
  } else {
    PELMOR_LOG_DEBUG(kServiceTarget,
                     "Failed to detect live optimizer state before apply, falling back to snapshot "
                     "state",
                     log::field("optimization_id", script->id),
                     log::field("error", detected.error()));
    if (auto found = stored.find(script->id); found != stored.end()) previous = found->second;
  }
  std::optional<json::Value> payload;
  if (previous && script->capture_restore_payload != nullptr) {
    auto captured = script->capture_restore_payload(context);
    if (captured) {
      payload = std::move(*captured);
    } else {
      PELMOR_LOG_ERROR(kServiceTarget,
                       "Failed to capture optimizer restore payload; continuing with boolean "
                       "restore point",
                       log::field("optimization_id", script->id),
                       log::field("error", captured.error()));
    }
  }
  scripts::ApplyResult applied;
  const auto restore = payloads.find(change.id);
  if (restore != payloads.end() && restore->second.script_payload &&
      script->restore_from_payload != nullptr) {
    applied = script->restore_from_payload(context, *restore->second.script_payload);
  } else {
    applied = script->apply(context, apply_argument(*script, change.enabled));
  }
  if (!applied) {
    const std::string& text = applied.error();
    const OptimizationApplyOutcome outcome = classify_optimization_error(text);
    fail_change(out, script, std::move(change), describe_apply_error(script->id, text), outcome);
    return;
  }
  const bool requires_restart = !script->restart_requirements.empty();
  out.results.push_back({change.id, true, std::nullopt, requires_restart,
                         OptimizationApplyOutcome::applied});
  OptimizationHistoryEntry entry;
  entry.id = change.id;
  entry.title = script->id;
  entry.description = catalogue_text(change.enabled ? "optimizer.history.enabled_description"
                                                    : "optimizer.history.disabled_description",
                                     script->id);
  entry.enabled = change.enabled;
  entry.category = first_category(script);
  entry.created_at = service_now();
  if (previous) entry.restore_point = OptimizationRestorePoint{*previous, std::move(payload)};
  entry.status = history::ActionStatus::kSuccess;
  entry.outcome = OptimizationApplyOutcome::applied;
  out.successes.push_back({std::move(change), std::move(entry), requires_restart});
}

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

base::Unexpected<OptimizationApplyError> run_failed(core::AppError error,
                                                    OptimizationApplyTaskOutput& task) {
  return base::Unexpected(OptimizationApplyError{std::move(error), std::move(task.successes),
                                                 std::move(task.failures)});
}

std::int64_t service_elapsed_ms(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               started)
      .count();
}

}  // namespace

PendingStore OptimizerService::pending_store() const {
  return PendingStore(context::kv_store_files_of(app), *machine);
}

base::Result<OptimizerService, core::AppError> build_optimizer_service(
    const commands::AppHandle& app) {
  OptimizerService service;
  service.app = app;
  service.context = app.state().get<context::AppContext>();
  if (!service.context) return base::Unexpected(no_cache_manager());
  auto manager = service.context->cache_manager();
  if (!manager) return base::Unexpected(no_cache_manager());
  service.cache = *manager;
  service.machine = app.state().get<windows::Machine>();
  if (!service.machine) {
    return base::Unexpected(core::AppError::unexpected("Windows platform not available"));
  }
  commands::ManagedState& state = const_cast<commands::AppHandle&>(app).state();
  service.pool = managed_or_new<runtime::ParallelPool>(state);
  service.state = managed_or_new<context::OptimizationState>(state);
  service.pending_lock = managed_or_new<PendingStateLock>(state);
  return service;
}

asio::awaitable<base::Result<std::vector<Optimization>, core::AppError>> compute_optimizations(
    OptimizerService service) {
  const auto started = std::chrono::steady_clock::now();
  auto path = optimizations_state_path(*service.context);
  if (!path) co_return base::Unexpected(std::move(path.error()));
  auto stored = co_await load_optimization_states(*path);
  if (!stored) co_return base::Unexpected(std::move(stored.error()));
  auto list = co_await build_optimization_list(*service.machine, *service.pool, std::move(*stored));
  if (!list) co_return base::Unexpected(std::move(list.error()));
  PELMOR_LOG_DEBUG(kServiceTarget, "Computed optimizations (no cache)",
                   log::field("duration", std::to_string(service_elapsed_ms(started)) + "ms"),
                   log::field("count", static_cast<std::uint64_t>(list->size())));
  co_return std::move(*list);
}

asio::awaitable<core::DomainResult<std::vector<Optimization>>> fetch_optimizations(
    commands::AppHandle app) {
  auto service = build_optimizer_service(app);
  if (!service) co_return optimization_error(std::move(service.error()));
  const core::CacheSpec spec =
      core::caches::kOptimizations.spec(service->context->cache_lifetimes());
  const OptimizerService bound = *service;
  auto fetch = [bound]() { return compute_optimizations(bound); };
  auto list = co_await core::get_or_fetch_cached<std::vector<Optimization>>(*service->cache, spec,
                                                                            fetch);
  if (!list) co_return optimization_error(std::move(list.error()));
  {
    auto held = co_await service->state->lock.write();
    service->state->optimizations = *list;
  }
  co_return std::move(*list);
}

OptimizationApplyOutcome classify_optimization_error(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  using enum OptimizationApplyOutcome;
  static constexpr std::array<std::pair<std::string_view, OptimizationApplyOutcome>, 21> kRows = {{
      {"verification failed", unverified},
      {"access is denied", blocked},
      {"administrator privileges", blocked},
      {"requested operation requires elevation", blocked},
      {"elevation required", blocked},
      {"privilege not held", blocked},
      {"not held by the client", blocked},
      {"permission denied", blocked},
      {"optimizer::sleep_study::unsupported_no_modern_standby", unsupported},
      {"could not be found", unsupported},
      {"not found", unsupported},
      {"cannot find", unsupported},
      {"the system cannot find the file specified", unsupported},
      {"the specified channel could not be found", unsupported},
      {"failed to open channel config", unsupported},
      {"not recognized as an internal or external command", unsupported},
      {"object name not found", unsupported},
      {"element not found", unsupported},
      {"this command is not supported", unsupported},
      {"modern standby is not supported", unsupported},
      {"sleepstudy is unsupported", unsupported},
  }};
  for (const auto& [needle, outcome] : kRows) {
    if (lower.find(needle) != std::string::npos) return outcome;
  }
  return failed;
}

std::string describe_apply_error(std::string_view script_id, std::string_view text) {
  if (text == "optimizer::sleep_study::unsupported_no_modern_standby") {
    return i18n::translate_message("optimizer.errors.sleep_study_unsupported_no_modern_standby");
  }
  if (script_id == "sleep_study" &&
      classify_optimization_error(text) == OptimizationApplyOutcome::unsupported) {
    return catalogue_text("optimizer.history.unsupported_description",
                          i18n::translate_message("optimizer.tweaks.sleep_study.title"));
  }
  return std::string(text);
}

OptimizationApplyTaskOutput run_optimization_apply_task(
    windows::Machine& machine, std::vector<OptimizationChange> batch,
    const std::map<std::string, bool>& stored, const RestorePayloads& payloads,
    std::optional<std::uint32_t> build) {
  std::set<std::string> seen;
  std::vector<OptimizationChange> kept;
  for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
    if (seen.insert(it->id).second) kept.push_back(std::move(*it));
  }
  std::reverse(kept.begin(), kept.end());
  OptimizationApplyTaskOutput out;
  for (OptimizationChange& change : kept) {
    apply_optimization_change(machine, std::move(change), stored, payloads, build, out);
  }
  return out;
}

std::vector<OptimizationStateEntry> merge_applied_changes(
    std::vector<OptimizationStateEntry> stored,
    const std::vector<OptimizationApplySuccess>& successes) {
  for (const OptimizationApplySuccess& success : successes) {
    auto found = std::find_if(stored.begin(), stored.end(), [&](const OptimizationStateEntry& e) {
      return e.id == success.change.id;
    });
    if (found != stored.end()) {
      found->enabled = success.change.enabled;
      found->last_edited = success.change.last_edited;
    } else {
      stored.push_back({success.change.id, success.change.enabled, success.change.last_edited});
    }
  }
  return stored;
}

std::vector<OptimizationHistoryEntry> collect_apply_history_entries(
    const std::vector<OptimizationApplySuccess>& successes,
    const std::vector<OptimizationApplyFailure>& failures) {
  std::vector<OptimizationHistoryEntry> entries;
  for (const auto& success : successes) entries.push_back(success.history_entry);
  for (const auto& failure : failures) entries.push_back(failure.history_entry);
  return entries;
}

namespace {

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

asio::awaitable<base::Result<OptimizationApplyRun, OptimizationApplyError>>
apply_optimization_changes(std::vector<OptimizationChange> batch, OptimizerService service,
                           RestorePayloads payloads) {
  OptimizationApplyTaskOutput task;
  auto path = optimizations_state_path(*service.context);
  if (!path) co_return run_failed(std::move(path.error()), task);
  auto stored = co_await load_optimization_states(*path);
  if (!stored) co_return run_failed(std::move(stored.error()), task);
  std::map<std::string, bool> stored_enabled;
  for (const OptimizationStateEntry& entry : *stored) stored_enabled[entry.id] = entry.enabled;
  windows::Machine& machine = *service.machine;
  const std::optional<std::uint32_t> build = windows_build(machine);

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
  for (const OptimizationApplyResult& result : task.results) {
    (result.success ? run.successful_ids : run.failed_ids).push_back(result.id);
  }
  for (const OptimizationApplySuccess& success : task.successes) {
    if (success.requires_restart) run.restart_required_ids.push_back(success.change.id);
  }
  run.requires_restart = !run.restart_required_ids.empty();

  std::vector<OptimizationStateEntry> merged = merge_applied_changes(*stored, task.successes);
  std::map<std::string, std::optional<std::string>> last_edited;
  for (const OptimizationStateEntry& entry : merged) last_edited[entry.id] = entry.last_edited;
  auto list = co_await build_optimization_list(machine, *service.pool, merged);
  if (!list) co_return run_failed(std::move(list.error()), task);
  // Entries of tweaks the build gate leaves out of the list are carried over, so a later build
  // that lets them in still finds what the user chose.
  std::vector<OptimizationStateEntry> entries = state_entries_from_optimizations(*list, last_edited);
  for (const OptimizationStateEntry& entry : merged) {
    const bool listed = std::any_of(list->begin(), list->end(),
                                    [&](const Optimization& o) { return o.id == entry.id; });
    if (!listed && find_optimization_script(entry.id) != nullptr) entries.push_back(entry);
  }
  auto written = co_await write_optimization_states(*path, std::move(entries));
  if (!written) co_return run_failed(std::move(written.error()), task);

  {
    auto held = co_await service.state->lock.write();
    service.state->optimizations = *list;
  }
  const core::CacheSpec spec = core::caches::kOptimizations.spec(service.context->cache_lifetimes());
  auto invalidated = co_await service.cache->invalidate_cache_entry<std::vector<Optimization>>(spec);
  if (!invalidated) {
    PELMOR_LOG_ERROR(kServiceTarget, "Failed to invalidate optimizer cache after save: {}",
                     invalidated.error().display());
  }

  std::vector<std::string> processed;
  for (const OptimizationApplyResult& result : task.results) processed.push_back(result.id);
  {
    auto held = co_await service.pending_lock->lock.write();
    const PendingStore pending = service.pending_store();
    const bool requires_restart = run.requires_restart;
    const auto pending_job = [&]() -> PendingState {
      auto loaded = pending.load();
      if (!loaded) {
        PELMOR_LOG_ERROR(kServiceTarget,
                         "Failed to load pending state after optimization apply: {}",
                         loaded.error().display());
        return PendingState{{}, requires_restart};
      }
      PendingState updated{remove_pending_changes_by_ids(std::move(loaded->pending_changes), processed),
                           loaded->requires_restart || requires_restart};
      if (auto saved = pending.store(updated); !saved) {
        PELMOR_LOG_ERROR(kServiceTarget,
                         "Failed to persist pending state after optimization apply: {}",
                         saved.error().display());
      }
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

asio::awaitable<core::DomainResult<std::vector<OptimizationApplyResult>>> save_optimization_changes(
    commands::AppHandle app, std::vector<OptimizationChange> changes) {
  std::vector<std::string> keys = {"optimizer"};
  auto allowed = co_await context::require_feature_flag(app, std::move(keys));
  if (!allowed) co_return optimization_error(std::move(allowed.error()));
  auto apply_state = managed_or_new<OptimizationApplyState>(app.state());
  auto held = co_await apply_state->lock.write();
  auto service = build_optimizer_service(app);
  if (!service) co_return optimization_error(std::move(service.error()));
  const auto started = std::chrono::steady_clock::now();
  RestorePayloads payloads;
  auto run = co_await apply_optimization_changes(std::move(changes), *service, std::move(payloads));
  if (!run) {
    // The machine has been changed: what the changes did stays on record.
    auto entries = collect_apply_history_entries(run.error().successes, run.error().failures);
    co_await record_apply_history(app, std::move(entries));
    co_return optimization_error(std::move(run.error().error));
  }
  auto entries = collect_apply_history_entries(run->successes, run->failures);
  co_await record_apply_history(app, std::move(entries));
  emit_optimizations_applied(app, *run);
  PELMOR_LOG_DEBUG(kServiceTarget, "Processed optimizer changes",
                   log::field("duration", std::to_string(service_elapsed_ms(started)) + "ms"),
                   log::field("total_changes", static_cast<std::uint64_t>(run->results.size())),
                   log::field("successes", static_cast<std::uint64_t>(run->successes.size())),
                   log::field("failures", static_cast<std::uint64_t>(run->failures.size())));
  co_return std::move(run->results);
}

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
  auto all = co_await read_optimization_history(app);
  if (!all) co_return optimization_error(std::move(all.error()));
  if (!can_revert_history_entry(entry, *all)) {
    co_return optimization_error(core::AppError::operation(
        "Only the latest successful optimization change can be reverted."));
  }
  // The data folder is the user's to write: only the row the program bound decides the change.
  auto bound = co_await context::bound_journal_entry(app, found->journal_id);
  if (!bound) co_return optimization_error(std::move(bound.error()));
  if (*bound != *found) {
    co_return optimization_error(
        core::AppError::operation(std::string(context::kHistoryEntryChangedOutside)));
  }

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
    auto marked = co_await update_optimization_history_entry(app, entry.history_id, true);
    if (!marked) {
      PELMOR_LOG_ERROR(kServiceTarget, "Failed to mark reverted optimizer history entry {}: {}",
                       entry.history_id, marked.error().display());
    }
    to_record.push_back(build_revert_history_entry(entry, target));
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
