/*
 * Describes the program's commands and events as data and writes them out as TypeScript.
 * export_typed_bindings renders the text through render_program_bindings, which fills a command
 * table and passes it to build_ipc_registry. Commands and events add the records they use to one
 * shared type catalogue, which the renderer then reads.
 */
#include "app/bindings.hpp"

#include <algorithm>
#include <fstream>
#include <map>

#include "app/install.hpp"
#include "app/startup_tasks.hpp"
#include "commands/ipc_commands.hpp"
#include "core/account/records.hpp"
#include "core/cache/cache_invalidation.hpp"
#include "core/log/format.hpp"
#include "core/runtime/runtime.hpp"
#include "features/cleaner/scanner/coordinator.hpp"
#include "features/cleaner/scanner/models.hpp"
#include "features/notifications/types.hpp"
#include "features/optimizations/events.hpp"
#include "features/performance_mode/models.hpp"
#include "features/uninstaller/applications/uwp/events.hpp"
#include "features/uninstaller/applications/workflow_records.hpp"

namespace pelmor::app {

// This list is written by hand, apart from the payloads in build_ipc_registry, so a new event has
// to be added in both places.
std::vector<std::string> registered_event_names() {
  return {"startup-progress-event",
          "cache-invalidation-event",
          "auth-logout-required-event",
          "o-auth-callback-event",
          "cleaner-scan-progress-event",
          "cleaner-scan-result-event",
          "cleaner-scan-complete-event",
          "performance-mode-expired-event",
          "performance-mode-state-changed-event",
          "notifications-updated-event",
          "optimizations-applied-event",
          "uninstall-workflow-updated-event",
          "uwp-packages-changed-event"};
}

// Twelve events take their wire names from their payload types. The thirteenth has no payload
// record and is added by hand below.
IpcRegistry build_ipc_registry(const commands::CommandTable& table) {
  IpcRegistry registry;
  registry.commands = commands::collect_ipc_commands(table, registry.types);
  json::TypeCatalog& types = registry.types;
  // In registration order; the payload's name gives the wire name.
  const std::vector<json::TypeDescription> payloads = {
      json::describe<StartupProgressEvent>(types),
      json::describe<core::CacheInvalidationEvent>(types),
      account::auth_logout_required_event_type_description(types),
      account::oauth_callback_event_type_description(types),
      json::describe<cleaner::CleanerScanProgressEvent>(types),
      json::describe<cleaner::CleanerScanResultEvent>(types),
      json::describe<cleaner::CleanerScanCompleteEvent>(types),
      json::describe<performance_mode::PerformanceModeStateChangedEvent>(types),
      json::describe<notifications::NotificationsUpdatedEvent>(types),
      json::describe<optimizations::OptimizationsAppliedEvent>(types),
      json::describe<uninstaller::UninstallWorkflowUpdatedEvent>(types),
      json::describe<uninstaller::UwpPackagesChangedEvent>(types),
  };
  std::map<std::string, json::TypeDescription> by_name;
  for (const json::TypeDescription& payload : payloads) {
    const std::string name = commands::kebab_case(payload.reference.name);
    // Two payload names that give the same kebab-case name would share one wire name, so a
    // duplicate stops the program before any bindings are written.
    if (!by_name.emplace(name, payload).second) {
      std::fprintf(stderr, "Another event with name %s is already registered!\n", name.c_str());
      std::abort();
    }
  }
  for (auto& [name, payload] : by_name) registry.events.push_back({name, std::move(payload), {}});
  // The expiry carries nothing: its payload is the literal null.
  registry.events.push_back(
      {"performance-mode-expired-event", json::TypeDescription::unit(), "performanceModeExpiredEvent"});
  // The map gave its events in name order, but the expiry was appended after
  // "uwp-packages-changed-event". Sorting moves it to just before
  // "performance-mode-state-changed-event".
  std::ranges::sort(registry.events, {}, &commands::BindingsEvent::name);
  return registry;
}

std::string render_program_bindings() {
  // The runtime is declared before the table that is built on it, so it is destroyed after it. The
  // app handle is default-constructed, as the commands are described here and not run.
  runtime::Runtime runtime;
  commands::CommandTable table(runtime);
  commands::AppHandle app;
  (void)install_program(table, app);
  IpcRegistry registry = build_ipc_registry(table);
  commands::BindingsOptions options;
  return commands::render_typescript_bindings(registry.commands, registry.events, registry.types,
                                              options);
}

base::Result<void, std::string> export_typed_bindings(const std::string& path) {
  // Rendered in full before the file is opened, since opening truncates it: an abort during
  // rendering leaves the old bindings in place.
  const std::string text = render_program_bindings();
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return base::Unexpected(fmt::format("cannot open {} for writing", path));
  file << text;
  file.close();
  // Buffered text may reach the disk only at close, so this second test catches late write errors
  // such as a full disk. The formatter then gets a closed, complete file.
  if (!file) return base::Unexpected(fmt::format("cannot write {}", path));
  run_bindings_formatter(path);
  return {};
}

}  // namespace pelmor::app
