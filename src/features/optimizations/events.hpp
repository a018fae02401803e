#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "features/optimizations/pendingstate.hpp"
#include "features/optimizations/types.hpp"

namespace pelmor::optimizations {

inline constexpr std::string_view kOptimizationsAppliedEvent = "optimizations-applied-event";

inline constexpr std::string_view kOptimizationsAppliedEventDoc =
    " Event emitted when optimization changes have been applied.\n"
    "\n"
    " This event is sent to the frontend after a batch of optimization changes\n"
    " has been processed, providing detailed information about the results.\n"
    "\n"
    " # Fields\n"
    "\n"
    " * `successful_ids` - List of optimization IDs that were successfully applied\n"
    " * `failed_ids` - List of optimization IDs that failed to apply\n"
    " * `restart_required_ids` - Optimizations that now require a restart\n"
    " * `requires_restart` - Convenience flag indicating if any restart is required\n"
    " * `total_changes` - Total number of changes that were attempted\n"
    " * `results` - Per-optimization outcomes for the batch\n"
    " * `updated_optimizations` - Current state of all optimizations after changes\n"
    " * `updated_pending_state` - Current pending state after successful changes were removed\n"
    "\n"
    " # Examples\n"
    "\n"
    " ```typescript\n"
    " import { listen } from './events';\n"
    " await listen('optimizations-applied-event', (event) => {\n"
    "   const { requiresRestart, updatedOptimizations } = event.payload;\n"
    "   if (requiresRestart) {\n"
    "     showRestartDialog();\n"
    "   }\n"
    "   setOptimizations(updatedOptimizations);\n"
    " });\n"
    " ```";

struct OptimizationsAppliedEvent {
  std::vector<std::string> successful_ids;
  std::vector<std::string> failed_ids;
  std::vector<std::string> restart_required_ids;
  bool requires_restart = false;
  std::uint64_t total_changes = 0;
  std::vector<OptimizationApplyResult> results;
  std::vector<Optimization> updated_optimizations;
  PendingState updated_pending_state;
  friend bool operator==(const OptimizationsAppliedEvent&, const OptimizationsAppliedEvent&) = default;

  static auto json_record() {
    using R = OptimizationsAppliedEvent;
    return json::record(
               "OptimizationsAppliedEvent",
               json::required("successfulIds", &R::successful_ids)
                   .doc(" List of optimization IDs that were successfully applied"),
               json::required("failedIds", &R::failed_ids)
                   .doc(" List of optimization IDs that failed to apply"),
               json::required("restartRequiredIds", &R::restart_required_ids)
                   .doc(" Optimization IDs that now require a restart to take effect"),
               json::required("requiresRestart", &R::requires_restart)
                   .doc(" Whether any of the successful changes require a system restart"),
               json::required("totalChanges", &R::total_changes)
                   .doc(" Total number of changes that were attempted"),
               json::required("results", &R::results)
                   .doc(" Per-change results, including non-fatal outcomes like unsupported or "
                        "unverified"),
               json::required("updatedOptimizations", &R::updated_optimizations)
                   .doc(" Current state of all optimizations after changes"),
               json::required("updatedPendingState", &R::updated_pending_state)
                   .doc(" Current pending state after successful changes were removed"))
        .doc(kOptimizationsAppliedEventDoc);
  }
};

}  // namespace pelmor::optimizations
