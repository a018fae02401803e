/*
 * Serves the tweak list through a cache and runs batches of changes on the machine. A fetch
 * gathers the shared objects into an OptimizerService, asks the cache for the list, computes it
 * from stored state and live detection when the cache fails, and leaves a copy in the shared
 * OptimizationState under its write lock. An apply task cuts the batch down to one change per id
 * and takes each through lookup, build gate, detection, payload capture and script. Its output
 * carries ready history entries, but the task itself stores neither state nor history: the merge
 * and collect helpers shape the output for the caller to store.
 */
#include "features/optimizations/service.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <set>
#include <utility>

#include "context/history_records.hpp"
#include "core/cache/cache.hpp"
#include "core/cache/cache_catalogue.hpp"
#include "core/config.hpp"
#include "core/i18n/lookup.hpp"
#include "core/log/log.hpp"
#include "features/optimizations/catalogue.hpp"
#include "features/optimizations/service_parts.hpp"
#include "features/optimizations/store.hpp"

namespace pelmor::optimizations {
namespace {

core::AppError no_cache_manager() { return core::AppError::unexpected("Cache manager not initialized"); }

std::string catalogue_text(std::string_view key, std::string_view title) {
  return i18n::translate_message(key, {"title"}, {title});
}

// Only the first category goes into a history entry. A null script (empty or unknown id) and a
// script without categories both give none.
std::optional<std::string> first_category(const OptimizationScript* script) {
  if (script == nullptr || script->categories.empty()) return std::nullopt;
  return std::string(context::optimization_category_name(script->categories.front()));
}

// Wall time, since history entries are dated; durations in the service use the steady clock
// instead.
history::HistoryTime service_now() {
  return history::HistoryTime::from_wall(base::system_clock().wall_now());
}

// The script is null when the id was empty or unknown, and the requested id then stands in as the
// title. No restore point is set, as the change did not go through.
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
    // Any other outcome keeps the general "failed to apply" text chosen above.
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

// Adds exactly one result and one failure per call, so the two stay in step. The order matters:
// the id and text are copied into the result and the history entry is built while the change is
// still whole, and only the last line moves them away.
void fail_change(OptimizationApplyTaskOutput& out, const OptimizationScript* script,
                 OptimizationChange change, std::string text, OptimizationApplyOutcome outcome) {
  out.results.push_back({change.id, false, text, false, outcome});
  OptimizationHistoryEntry entry = failed_change_history_entry(script, change, outcome);
  out.failures.push_back({std::move(change), std::move(entry), std::move(text)});
}

// Takes one change to exactly one result in the output, with either a success or a failure beside
// it. Errors end up there instead of being returned, so the next change still runs. The id and
// build checks come first, before the script gets to touch the machine.
void apply_optimization_change(windows::Machine& machine, OptimizationChange change,
                               const std::map<std::string, bool>& stored,
                               const RestorePayloads& payloads,
                               const std::optional<std::uint32_t>& build,
                               OptimizationApplyTaskOutput& out) {
  // An id of nothing but white space counts as empty. The trimmed form serves this test only; the
  // lookup below gets the id as it was sent.
  if (core::trim_unicode_white_space(change.id).empty()) {
    fail_change(out, nullptr, std::move(change), "Optimization ID cannot be empty.",
                OptimizationApplyOutcome::failed);
    return;
  }
  const OptimizationScript* script = find_optimization_script(change.id);
  if (script == nullptr) {
    // The text is built before the call, because the change that holds the id is moved away in it.
    std::string text = "Optimization '" + change.id + "' not found";
    fail_change(out, nullptr, std::move(change), std::move(text), OptimizationApplyOutcome::failed);
    return;
  }
  // The message reads min_build without a test, which relies on the gate turning away only scripts
  // that have one.
  if (!passes_build_gate(script->min_build, build)) {
    std::string text = "Optimization '" + script->id + "' requires Windows build " +
                       std::to_string(*script->min_build) + " or later.";
    fail_change(out, script, std::move(change), std::move(text),
                OptimizationApplyOutcome::unsupported);
    return;
  }
  scripts::ScriptContext context = scripts::script_context(machine);
  // The state before the change has to be read before the script runs. Live detection comes first
  // and the stored state is only the fallback; if neither knows, this stays unset and the change
  // goes ahead without a restore point.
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
  // Captured before the script overwrites the settings it describes, and only with a known
  // previous state, since the payload is kept inside the restore point. A failed capture leaves
  // the plain boolean to revert to.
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
  // The payload route needs all three: a restore point for this id, a script payload in it and a
  // script that can restore from one. Otherwise the script is applied with the requested flag, as
  // happens for a save, which passes an empty map, or for a revert whose restore point holds only
  // the boolean.
  const auto restore = payloads.find(change.id);
  if (restore != payloads.end() && restore->second.script_payload &&
      script->restore_from_payload != nullptr) {
    applied = script->restore_from_payload(context, *restore->second.script_payload);
  } else {
    applied = script->apply(context, apply_argument(*script, change.enabled));
  }
  if (!applied) {
    const std::string& text = applied.error();
    // Classified from the script's own text: describe_apply_error may swap it for a translated
    // message in which the English fragments would no longer be found.
    const OptimizationApplyOutcome outcome = classify_optimization_error(text);
    fail_change(out, script, std::move(change), describe_apply_error(script->id, text), outcome);
    return;
  }
  // Depends on the script alone, so turning a tweak off asks for the same restart as turning it
  // on.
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
  // The restore point holds what was found, not the opposite of what was asked. Enabling a tweak
  // that was already on stores true, so a revert leaves it on; without a restore point the revert
  // flips the enabled flag and would turn it off.
  if (previous) entry.restore_point = OptimizationRestorePoint{*previous, std::move(payload)};
  entry.status = history::ActionStatus::kSuccess;
  entry.outcome = OptimizationApplyOutcome::applied;
  // Kept last, because the change and the entry are moved away here.
  out.successes.push_back({std::move(change), std::move(entry), requires_restart});
}
// The list from the optimizer cache, else computed directly: a cache that cannot be opened, or
// a cached call that fails (a compute step that failed inside it included), is logged and the
// compute step runs once more without the cache; that run's result is final.
asio::awaitable<base::Result<std::vector<Optimization>, core::AppError>> cached_optimizations(
    const core::CacheManager& manager, const core::CacheSpec& spec,
    const core::CacheFetcher<std::vector<Optimization>>& fetch) {
  auto cache = co_await manager.get_or_create_cache<std::vector<Optimization>>(spec);
  if (!cache) {
    PELMOR_LOG_ERROR(kServiceTarget,
                     "Failed to initialise optimizer cache ({}#{}): {} \u2013 falling back",
                     spec.store_file, spec.store_key, cache.error().display());
    co_return co_await fetch();
  }
  auto cached = co_await (*cache)->get_or_fetch(fetch);
  // The list is copied out, so the caller can change or move its own without touching the one the
  // cache handed over.
  if (cached) co_return **cached;
  PELMOR_LOG_ERROR(kServiceTarget, "Optimizer cache error: {} \u2013 falling back",
                   cached.error().display());
  co_return co_await fetch();
}

}  // namespace

PendingStore OptimizerService::pending_store() const {
  return PendingStore(context::kv_store_files_of(app), *machine);
}

// A service that is returned has its context, cache manager and machine set, so its users
// dereference them without a test. The context is checked first because the cache manager is
// reached through it.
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
  // These three are made on first use and then shared through the managed state. Every service
  // therefore takes the same pending lock and writes the same OptimizationState; separate copies
  // would lock nothing against each other.
  service.pool = managed_or_new<runtime::ParallelPool>(state);
  service.state = managed_or_new<context::OptimizationState>(state);
  service.pending_lock = managed_or_new<PendingStateLock>(state);
  return service;
}

// Takes the service by value so that the coroutine's frame owns the shared pointers while it is
// suspended. It leaves OptimizationState alone; fetch_optimizations fills that.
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
  // This may be called twice, once inside the cache and once as the fallback, so it keeps its own
  // service and passes on a copy each time. The lambda is no coroutine itself, so the awaitable it
  // returns does not depend on its captures.
  core::CacheFetcher<std::vector<Optimization>> fetch = [bound]() {
    return compute_optimizations(bound);
  };
  auto list = co_await cached_optimizations(*service->cache, spec, fetch);
  if (!list) co_return optimization_error(std::move(list.error()));
  {
    // The block ends the write lock before the return. The shared state gets a copy, as the list
    // itself is moved out to the caller below.
    auto held = co_await service->state->lock.write();
    service->state->optimizations = *list;
  }
  co_return std::move(*list);
}

// Sorts an error text by the first fragment found in it, ignoring ASCII case, and answers failed
// when none is. Row order decides when several match: "Verification failed: value not found" is
// unverified, and "Access is denied, key not found" is blocked, although both also contain an
// unsupported fragment.
OptimizationApplyOutcome classify_optimization_error(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    // Only A to Z are changed, whatever the locale, so the bytes of other UTF-8 characters stay
    // intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  using enum OptimizationApplyOutcome;
  // Fragments must be in lower case, as they are compared with the lowered text. The size must
  // equal the number of rows: a spare row would hold an empty fragment, which is found in every
  // text and would end the search with its outcome.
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

// Turns a script's error into the text kept with the result and the failure. The first test wants
// the exact key; after it, other unsupported errors of sleep_study get the translated description.
// "Element not found" from sleep_study is thus replaced, while the same text from another script
// is passed on unchanged.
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
  // Walking backwards makes the last request of an id the first one seen, and the reverse
  // afterwards restores the order. For a on, b on, a off, the walk keeps a off and b on, and the
  // run does b on, then a off: an id takes the place of its last request.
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

// Updates a known id in place and appends a new one. Failed changes are not passed in, so their
// stored entries stay as they were. With a off and b on stored, successes a on and c on give a on,
// b on, c on.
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

// Copies the entries and leaves both lists whole, since the save still counts them for its log
// line.
std::vector<OptimizationHistoryEntry> collect_apply_history_entries(
    const std::vector<OptimizationApplySuccess>& successes,
    const std::vector<OptimizationApplyFailure>& failures) {
  std::vector<OptimizationHistoryEntry> entries;
  for (const auto& success : successes) entries.push_back(success.history_entry);
  for (const auto& failure : failures) entries.push_back(failure.history_entry);
  return entries;
}

}  // namespace pelmor::optimizations
