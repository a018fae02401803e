#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "context/optimization_state.hpp"
#include "core/history/types.hpp"
#include "core/json/json.hpp"
#include "core/system/restart.hpp"

// The records of the tweak feature: a requested change, the stored state of one tweak, the
// result of applying a change, and the history entry with its restore point.
namespace pelmor::optimizations {

using context::Optimization;
using context::OptimizationCategory;
using context::OptimizationWarnings;
using core::RestartRequirement;

enum class OptimizationApplyOutcome { applied, unverified, unsupported, blocked, failed };

inline auto json_enum(std::type_identity<OptimizationApplyOutcome>) {
  using enum OptimizationApplyOutcome;
  return json::string_enum<OptimizationApplyOutcome>("OptimizationApplyOutcome",
                                                     {{applied, "applied"},
                                                      {unverified, "unverified"},
                                                      {unsupported, "unsupported"},
                                                      {blocked, "blocked"},
                                                      {failed, "failed"}});
}

// One change the user asks for, as the front end sends it within a batch.
struct OptimizationChange {
  std::string id;
  bool enabled = false;
  OptimizationWarnings warnings;
  std::optional<std::string> last_edited;
  friend bool operator==(const OptimizationChange&, const OptimizationChange&) = default;

  static auto json_record() {
    using R = OptimizationChange;
    return json::record("OptimizationChange", json::required("id", &R::id),
                        json::required("enabled", &R::enabled),
                        json::required("warnings", &R::warnings),
                        json::nullable("lastEdited", &R::last_edited));
  }
};

// The stored state of one tweak: what the user last applied through the program.
struct OptimizationStateEntry {
  std::string id;
  bool enabled = false;
  std::optional<std::string> last_edited;
  friend bool operator==(const OptimizationStateEntry&, const OptimizationStateEntry&) = default;

  static auto json_record() {
    using R = OptimizationStateEntry;
    return json::record("OptimizationStateEntry", json::required("id", &R::id),
                        json::defaulted("enabled", &R::enabled),
                        json::defaulted("lastEdited", &R::last_edited));
  }
};

struct OptimizationApplyResult {
  std::string id;
  bool success = false;
  std::optional<std::string> error;
  bool requires_restart = false;
  OptimizationApplyOutcome outcome = OptimizationApplyOutcome::failed;
  friend bool operator==(const OptimizationApplyResult&, const OptimizationApplyResult&) = default;

  static auto json_record() {
    using R = OptimizationApplyResult;
    return json::record("OptimizationApplyResult", json::required("id", &R::id),
                        json::required("success", &R::success), json::nullable("error", &R::error),
                        json::required("requiresRestart", &R::requires_restart),
                        json::required("outcome", &R::outcome));
  }
};

// What undoing one change needs: the state before it and what the script captured, if anything.
struct OptimizationRestorePoint {
  bool previous_enabled = false;
  std::optional<json::Value> script_payload;
  friend bool operator==(const OptimizationRestorePoint&, const OptimizationRestorePoint&) = default;

  static auto json_record() {
    using R = OptimizationRestorePoint;
    return json::record("OptimizationRestorePoint",
                        json::required("previousEnabled", &R::previous_enabled),
                        json::optional("scriptPayload", &R::script_payload).trailing());
  }
};

// One recorded change of a tweak, or the revert of one. Its members are snake_case.
struct OptimizationHistoryEntry {
  std::string history_id;
  std::string id;
  std::string title;
  std::string description;
  bool enabled = false;
  std::optional<std::string> category;
  history::HistoryTime created_at;
  bool reverted = false;
  bool is_revert = false;
  std::optional<std::string> reverted_history_id;
  std::optional<OptimizationRestorePoint> restore_point;
  history::ActionStatus status = history::ActionStatus::kSuccess;
  std::optional<OptimizationApplyOutcome> outcome;
  friend bool operator==(const OptimizationHistoryEntry&, const OptimizationHistoryEntry&) = default;

  static auto json_record() {
    using R = OptimizationHistoryEntry;
    return json::record(
        "OptimizationHistoryEntry", json::required("history_id", &R::history_id),
        json::required("id", &R::id), json::required("title", &R::title),
        json::required("description", &R::description), json::required("enabled", &R::enabled),
        json::nullable("category", &R::category),
        json::required("created_at", &R::created_at).with(history::timestamp_format),
        json::required("reverted", &R::reverted), json::required("is_revert", &R::is_revert),
        json::nullable("reverted_history_id", &R::reverted_history_id),
        json::optional("restore_point", &R::restore_point),
        json::required("status", &R::status), json::optional("outcome", &R::outcome));
  }
  // The array form: the status eleventh, the restore point and the outcome last, both of which
  // may be left off.
  static auto json_array_record() {
    using R = OptimizationHistoryEntry;
    return json::record(
        "OptimizationHistoryEntry", json::required("history_id", &R::history_id),
        json::required("id", &R::id), json::required("title", &R::title),
        json::required("description", &R::description), json::required("enabled", &R::enabled),
        json::nullable("category", &R::category),
        json::required("created_at", &R::created_at).with(history::timestamp_format),
        json::required("reverted", &R::reverted), json::required("is_revert", &R::is_revert),
        json::nullable("reverted_history_id", &R::reverted_history_id),
        json::required("status", &R::status),
        json::optional("restore_point", &R::restore_point).trailing(),
        json::optional("outcome", &R::outcome).trailing());
  }
};

}  // namespace pelmor::optimizations
