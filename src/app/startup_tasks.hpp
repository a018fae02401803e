#pragma once

#include <asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/hooks.hpp"
#include "commands/managed_state.hpp"
#include "context/context.hpp"
#include "core/json/json.hpp"

// The slow part of start-up: the startup tasks run side by side inside the one tracked task
// "startup:background", and "startup-progress-event" tells the front end how each one went.
namespace pelmor::app {

inline constexpr std::string_view kStartupProgressEvent = "startup-progress-event";

enum class StartupPhase {
  kEmergencyUpdate,
  kContextReady,
  kCacheInvalidation,
  kAuthService,
  kDnsOptimizer,  // declared for the front end, never sent
  kUpdater,
  kCompleted,
};
inline auto json_enum(std::type_identity<StartupPhase>) {
  using enum StartupPhase;
  return json::string_enum<StartupPhase>("StartupPhase", {{kEmergencyUpdate, "emergencyUpdate"},
                                                          {kContextReady, "contextReady"},
                                                          {kCacheInvalidation, "cacheInvalidation"},
                                                          {kAuthService, "authService"},
                                                          {kDnsOptimizer, "dnsOptimizer"},
                                                          {kUpdater, "updater"},
                                                          {kCompleted, "completed"}});
}

enum class StartupStatus { kStarted, kCompleted, kFailed };
inline auto json_enum(std::type_identity<StartupStatus>) {
  using enum StartupStatus;
  return json::string_enum<StartupStatus>(
      "StartupStatus", {{kStarted, "started"}, {kCompleted, "completed"}, {kFailed, "failed"}});
}

struct StartupProgressEvent {
  StartupPhase phase = StartupPhase::kEmergencyUpdate;
  StartupStatus status = StartupStatus::kStarted;
  std::optional<std::string> detail;  // always written, null when absent

  friend bool operator==(const StartupProgressEvent&, const StartupProgressEvent&) = default;

  static auto json_record() {
    using R = StartupProgressEvent;
    return json::record("StartupProgressEvent", json::required("phase", &R::phase),
                        json::required("status", &R::status), json::nullable("detail", &R::detail));
  }
};

// Sends the event to every window; a failure is a WARN.
void emit_startup_progress(const commands::AppHandle& app, StartupPhase phase, StartupStatus status,
                           std::optional<std::string> detail = {});

using StartupTaskBody = std::function<asio::awaitable<StartupTaskResult>(
    commands::AppHandle, std::shared_ptr<context::AppContext>)>;

struct StartupTask {
  std::string name;
  StartupTaskBody body;
  StartupPhase phase;
  bool critical;
};

// The fixed table: cache invalidation and account (critical), then the updater.
std::vector<StartupTask> startup_task_table();

// The cache row: the outcome of the version-wide invalidation that the context's set-up ran.
asio::awaitable<StartupTaskResult> run_cache_invalidation_task(
    commands::AppHandle app, std::shared_ptr<context::AppContext> context);

// One row with its events; false only when a critical row failed.
asio::awaitable<bool> run_startup_task(commands::AppHandle app,
                                       std::shared_ptr<context::AppContext> context,
                                       StartupTask task);

// The rows of `table` side by side (their first steps in table order), then the final event
// and, when no critical row failed, the success marker.
asio::awaitable<void> run_startup_tasks(commands::AppHandle app,
                                        std::shared_ptr<context::AppContext> context,
                                        std::vector<StartupTask> table);
asio::awaitable<void> run_startup_tasks(commands::AppHandle app,
                                        std::shared_ptr<context::AppContext> context);

}  // namespace pelmor::app
