#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/json/enumeration.hpp"
#include "core/json/record.hpp"
#include "features/uninstaller/applications/software/model.hpp"
#include "features/uninstaller/leftovers/cleanup_item.hpp"

// The records of the one uninstall workflow: its snapshot and stage, the update event, the
// watched uninstaller as the front end sees it, and the workflow file with the tracking state of
// that uninstaller.
namespace pelmor::uninstaller {

enum class UninstallWorkflowStage : std::uint8_t { kUninstalling, kScanningLeftovers, kComplete };

inline json::StringEnum<UninstallWorkflowStage> json_enum(
    std::type_identity<UninstallWorkflowStage>) {
  using enum UninstallWorkflowStage;
  return json::string_enum<UninstallWorkflowStage>("UninstallWorkflowStage",
                                                   {{kUninstalling, "uninstalling"},
                                                    {kScanningLeftovers, "scanningLeftovers"},
                                                    {kComplete, "complete"}});
}

// The started uninstaller as the snapshot shows it.
struct UninstallProcessInfo {
  std::uint32_t original_process_id = 0;
  bool is_complete = false;
  std::string software_name;
  std::string process_name;
  std::vector<std::uint32_t> child_processes;  // ascending

  friend bool operator==(const UninstallProcessInfo&, const UninstallProcessInfo&) = default;

  static auto json_record() {
    namespace json = pelmor::json;
    using R = UninstallProcessInfo;
    return json::record("UninstallProcessInfo",
                        json::required("originalProcessId", &R::original_process_id),
                        json::required("isComplete", &R::is_complete),
                        json::required("softwareName", &R::software_name),
                        json::required("processName", &R::process_name),
                        json::required("childProcesses", &R::child_processes));
  }
};

// The stored form of a tracking entry; found only in the workflow file.
struct UninstallMonitorSnapshot {
  std::string software_id;
  std::string software_name;
  std::vector<std::uint32_t> initial_processes;  // ascending
  std::optional<std::string> install_location;
  std::int64_t started_at_unix_ms = 0;
  std::vector<std::uint32_t> child_pids;
  std::vector<std::uint32_t> related_pids;
  std::optional<std::string> uninstall_file;
  std::optional<std::string> steam_manifest_path;
  std::optional<std::int64_t> last_no_process_unix_ms;

  friend bool operator==(const UninstallMonitorSnapshot&,
                         const UninstallMonitorSnapshot&) = default;

  static auto json_record() {
    namespace json = pelmor::json;
    using R = UninstallMonitorSnapshot;
    return json::record("UninstallMonitorSnapshot", json::required("softwareId", &R::software_id),
                        json::required("softwareName", &R::software_name),
                        json::required("initialProcesses", &R::initial_processes),
                        json::nullable("installLocation", &R::install_location),
                        json::required("startedAtUnixMs", &R::started_at_unix_ms),
                        json::required("childPids", &R::child_pids),
                        json::required("relatedPids", &R::related_pids),
                        json::nullable("uninstallFile", &R::uninstall_file),
                        json::nullable("steamManifestPath", &R::steam_manifest_path),
                        json::nullable("lastNoProcessUnixMs", &R::last_no_process_unix_ms));
  }
};

inline constexpr std::string_view kStatusRunningUninstaller = "Running uninstaller";
inline constexpr std::string_view kStatusScanningLeftovers = "Scanning for leftover files";
inline constexpr std::string_view kStatusReviewLeftovers = "Review leftover files";
inline constexpr std::string_view kStatusUninstallComplete = "Uninstall complete";
inline constexpr std::string_view kStatusUninstallFailed = "Uninstall failed";

// The whole visible state of the one workflow.
struct UninstallWorkflowSnapshot {
  std::string job_id;
  SoftwareTarget target;
  UninstallWorkflowStage stage = UninstallWorkflowStage::kUninstalling;
  std::optional<UninstallProcessInfo> process_info;
  std::vector<CleanupItem> leftover_items;
  std::optional<std::string> error;
  std::uint32_t progress_step = 0;
  std::uint32_t total_steps = 0;
  std::string status_text;
  bool is_terminal = false;
  bool had_leftover_items = false;

  friend bool operator==(const UninstallWorkflowSnapshot&,
                         const UninstallWorkflowSnapshot&) = default;

  static auto json_record() {
    namespace json = pelmor::json;
    using R = UninstallWorkflowSnapshot;
    return json::record("UninstallWorkflowSnapshot", json::required("jobId", &R::job_id),
                        json::required("target", &R::target), json::required("stage", &R::stage),
                        json::nullable("processInfo", &R::process_info),
                        json::required("leftoverItems", &R::leftover_items),
                        json::nullable("error", &R::error),
                        json::required("progressStep", &R::progress_step),
                        json::required("totalSteps", &R::total_steps),
                        json::required("statusText", &R::status_text),
                        json::required("isTerminal", &R::is_terminal),
                        json::required("hadLeftoverItems", &R::had_leftover_items));
  }
};

// The payload of "uninstall-workflow-updated-event": null after a clear.
struct UninstallWorkflowUpdatedEvent {
  std::optional<UninstallWorkflowSnapshot> snapshot;

  friend bool operator==(const UninstallWorkflowUpdatedEvent&,
                         const UninstallWorkflowUpdatedEvent&) = default;

  static auto json_record() {
    namespace json = pelmor::json;
    using R = UninstallWorkflowUpdatedEvent;
    return json::record("UninstallWorkflowUpdatedEvent", json::nullable("snapshot", &R::snapshot));
  }
};

// The workflow file: the snapshot's keys at the top level, then the tracking entry.
struct PersistedUninstallWorkflowSnapshot {
  UninstallWorkflowSnapshot snapshot;
  std::optional<UninstallMonitorSnapshot> monitor_snapshot;

  friend bool operator==(const PersistedUninstallWorkflowSnapshot&,
                         const PersistedUninstallWorkflowSnapshot&) = default;

  static auto json_record() {
    namespace json = pelmor::json;
    using R = PersistedUninstallWorkflowSnapshot;
    return json::record("PersistedUninstallWorkflowSnapshot", json::flatten(&R::snapshot),
                        json::nullable("monitorSnapshot", &R::monitor_snapshot));
  }
};

inline constexpr std::string_view kWorkflowUpdatedEvent = "uninstall-workflow-updated-event";

}  // namespace pelmor::uninstaller
