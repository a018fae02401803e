#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/managed_state.hpp"
#include "context/context.hpp"
#include "context/optimization_state.hpp"
#include "core/base/result.hpp"
#include "core/error.hpp"
#include "core/runtime/parallel.hpp"
#include "core/runtime/rw_lock.hpp"
#include "core/windows/machine.hpp"
#include "features/optimizations/events.hpp"
#include "features/optimizations/pendingstate.hpp"
#include "features/optimizations/types.hpp"

// Fetching the tweak list, applying batches of changes and reverting one.
namespace pelmor::optimizations {

// Held by a save or a revert from before its apply run until its event has been sent.
struct OptimizationApplyState {
  runtime::RwLock lock;
};

// What an apply run works with, gathered once per command.
struct OptimizerService {
  commands::AppHandle app;
  std::shared_ptr<context::AppContext> context;
  std::shared_ptr<core::CacheManager> cache;
  std::shared_ptr<windows::Machine> machine;
  std::shared_ptr<runtime::ParallelPool> pool;
  std::shared_ptr<context::OptimizationState> state;
  std::shared_ptr<PendingStateLock> pending_lock;

  PendingStore pending_store() const;
};

// "Cache manager not initialized" without a context or its cache manager.
base::Result<OptimizerService, core::AppError> build_optimizer_service(const commands::AppHandle& app);

// The list from the cache, else computed; kept in OptimizationState.
asio::awaitable<core::DomainResult<std::vector<Optimization>>> fetch_optimizations(
    commands::AppHandle app);
// The list without the cache: the stored state read, every supported script detected.
asio::awaitable<base::Result<std::vector<Optimization>, core::AppError>> compute_optimizations(
    OptimizerService service);

struct OptimizationApplySuccess {
  OptimizationChange change;
  OptimizationHistoryEntry history_entry;
  bool requires_restart = false;
};

struct OptimizationApplyFailure {
  OptimizationChange change;
  OptimizationHistoryEntry history_entry;
  std::string error;
};

struct OptimizationApplyTaskOutput {
  std::vector<OptimizationApplyResult> results;
  std::vector<OptimizationApplySuccess> successes;
  std::vector<OptimizationApplyFailure> failures;
};

using RestorePayloads = std::map<std::string, OptimizationRestorePoint>;

// The changes one after another (the last request of each id wins); never fails as a whole.
// Blocking.
OptimizationApplyTaskOutput run_optimization_apply_task(
    windows::Machine& machine, std::vector<OptimizationChange> batch,
    const std::map<std::string, bool>& stored, const RestorePayloads& payloads,
    std::optional<std::uint32_t> build);

OptimizationApplyOutcome classify_optimization_error(std::string_view text);
std::string describe_apply_error(std::string_view script_id, std::string_view text);

struct OptimizationApplyRun {
  std::vector<OptimizationApplyResult> results;
  std::vector<OptimizationApplySuccess> successes;
  std::vector<OptimizationApplyFailure> failures;
  std::vector<std::string> successful_ids;
  std::vector<std::string> failed_ids;
  std::vector<std::string> restart_required_ids;
  std::vector<Optimization> updated_optimizations;
  PendingState updated_pending_state;
  bool requires_restart = false;
};

// A run that failed after its changes were made still carries them, so that their history is
// recorded.
struct OptimizationApplyError {
  core::AppError error;
  std::vector<OptimizationApplySuccess> successes;
  std::vector<OptimizationApplyFailure> failures;
};

// Applies the batch, rewrites the stored state, recomputes the list, drops the cached one and
// updates the pending state. The caller holds the apply lock, records history and sends the
// event.
asio::awaitable<base::Result<OptimizationApplyRun, OptimizationApplyError>>
apply_optimization_changes(std::vector<OptimizationChange> batch, OptimizerService service,
                           RestorePayloads payloads);

// The successes' entries, then the failures'.
std::vector<OptimizationHistoryEntry> collect_apply_history_entries(
    const std::vector<OptimizationApplySuccess>& successes,
    const std::vector<OptimizationApplyFailure>& failures);
std::vector<OptimizationStateEntry> merge_applied_changes(
    std::vector<OptimizationStateEntry> stored, const std::vector<OptimizationApplySuccess>& successes);
OptimizationsAppliedEvent build_optimizations_applied_event(const OptimizationApplyRun& run);
void emit_optimizations_applied(const commands::AppHandle& app, const OptimizationApplyRun& run);

asio::awaitable<core::DomainResult<std::vector<OptimizationApplyResult>>> save_optimization_changes(
    commands::AppHandle app, std::vector<OptimizationChange> changes);
asio::awaitable<core::DomainResult<OptimizationsAppliedEvent>> revert_optimization_history_entry(
    commands::AppHandle app, std::string history_id);

}  // namespace pelmor::optimizations
