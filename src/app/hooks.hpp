#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "commands/managed_state.hpp"
#include "core/base/result.hpp"

// The seams of start-up where later parts of the program plug in. Program entry registers one
// StartupHooks as managed state; each empty member is skipped with a DEBUG line naming it, and
// its caller goes on as the comment says.
namespace pelmor::app {

enum class EmergencyCheckKind { kContinue, kUpdateScheduled, kRollbackScheduled, kFailed };
struct EmergencyCheckOutcome {
  EmergencyCheckKind kind = EmergencyCheckKind::kContinue;
  std::string message;  // kFailed
};
// The check's outcome, or the display text of the error that stopped it.
using EmergencyCheckResult = base::Result<EmergencyCheckOutcome, std::string>;

// What a startup task body hands back: success, or its failure text.
using StartupTaskResult = base::Result<void, std::string>;

struct StartupHooks {
  using Handle = const commands::AppHandle&;

  // Setup: the stored locale (skipped: the default language stays).
  std::function<void(Handle)> restore_locale;
  // Setup: the updater's emergency check, run to its end (skipped: Continue).
  std::function<EmergencyCheckResult(Handle, std::string_view policy_url)> emergency_check;
  // Setup: starts the metrics runtime under the supervisor (skipped: nothing runs).
  std::function<void(Handle)> start_metrics;
  // Setup: spawns the uninstall workflow's restore (skipped).
  std::function<void(Handle)> spawn_workflow_restore;
  // Setup, first run: whether the machine runs Atlas OS (skipped: false).
  std::function<bool(Handle)> check_atlas_os;
  // Window events: moves and resizes pause the metrics for a while (skipped).
  std::function<void(Handle, std::chrono::nanoseconds)> mark_window_interaction;
  // Presence: "visible" or "tray" (skipped).
  std::function<void(Handle, std::string_view mode)> update_presence_mode;
  std::function<void(Handle)> clear_presence;
  // Tray feature actions and the check mark's refresh (skipped).
  std::function<void(Handle)> tray_toggle_performance_mode;
  std::function<void(Handle)> tray_check_updates;
  std::function<void(Handle)> tray_quick_clean;
  std::function<void(Handle)> update_tray_performance_mode;
  // Entry: spawns the cleaner history writer "cleaner-history:writer" and manages the queue's
  // sending end (skipped: no queue is managed).
  std::function<void(Handle)> start_cleaner_history_writer;
  // The startup table's account and updater rows (skipped: they succeed at once).
  std::function<asio::awaitable<StartupTaskResult>(commands::AppHandle)> auth_startup;
  std::function<asio::awaitable<StartupTaskResult>(commands::AppHandle)> updater_startup;
};

// The registered hooks, or an empty set when none were registered.
const StartupHooks& startup_hooks(const commands::AppHandle& app);

// Logs that the named hook is not installed (DEBUG, target "pelmor::app::hooks").
void log_hook_skipped(std::string_view name);

}  // namespace pelmor::app
