#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "commands/managed_state.hpp"
#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "features/uninstaller/applications/process.hpp"
#include "features/uninstaller/applications/recovering_lock.hpp"
#include "features/uninstaller/applications/software/model.hpp"
#include "features/uninstaller/applications/workflow_records.hpp"
#include "features/uninstaller/error.hpp"

namespace pelmor::context {
class TaskSupervisor;
}

// Which processes belong to a running uninstall, and the loop that watches them until they are
// gone, records the outcome and hands the workflow to the leftover search.
namespace pelmor::uninstaller {

// The launch's view of the application: its record, its install folder when that exists, and
// the uninstall string used.
struct ResolvedUninstaller {
  InstalledSoftware software;
  std::optional<std::string> install_directory;
  std::string uninstall_string;
};

// The tracking entry of one launched uninstaller.
struct UninstallTrackingEntry {
  std::string software_id;
  std::string software_name;
  ProcessIdSet initial_processes;
  std::optional<std::string> install_location;
  base::MonoTime started{};
  std::int64_t started_at_unix_ms = 0;
  std::vector<std::uint32_t> child_pids;
  std::vector<std::uint32_t> related_pids;
  std::optional<std::string> uninstall_file;
  std::optional<std::string> steam_manifest_path;
  std::optional<base::MonoTime> no_process_since;
  std::optional<std::int64_t> last_no_process_unix_ms;
};

using TrackingMap = std::unordered_map<std::uint32_t, UninstallTrackingEntry>;

// Managed state: the tracking entries by the process id of the launched uninstaller.
class UninstallMonitorState {
 public:
  UninstallMonitorState();
  RecoveringMutex<TrackingMap>::Guard lock() { return entries_.lock(); }

  std::optional<UninstallTrackingEntry> get_tracked_process(std::uint32_t process_id);
  // Removes the entry (DEBUG "Cleaned up tracking for process {}" when there was one).
  void cleanup_uninstall_tracking(std::uint32_t process_id);
  void reset_no_process_timer(std::uint32_t process_id);
  void add_related_process(std::uint32_t process_id, const RunningProcess& process);
  void add_child_processes(std::uint32_t process_id, const std::vector<std::uint32_t>& alive);
  // The grace test: sets the timer when clear (waiting), else waiting while fewer than 3 whole
  // seconds have passed; false without an entry.
  bool check_no_process_grace(std::uint32_t process_id, base::MonoTime now,
                              std::int64_t now_unix_ms);
  void store(std::uint32_t process_id, UninstallTrackingEntry entry);

 private:
  RecoveringMutex<TrackingMap> entries_;
};

// Milliseconds since the Unix epoch on `clock` (0 before it).
std::int64_t unix_ms_now(const base::Clock& clock);
// The instant on `clock` that lies as far back as the Unix time `unix_ms` does from now; now for
// a time ahead.
base::MonoTime instant_from_unix_ms(const base::Clock& clock, std::int64_t unix_ms);

// The Steam manifest of an uninstall string "steam://uninstall/<n>" whose install folder lies
// below a "steamapps" folder: "<steamapps>\appmanifest_<n>.acf".
std::optional<std::string> steam_manifest_path(std::string_view uninstall_string,
                                               const std::optional<std::string>& install_directory);

// Builds and stores the entry of a freshly launched uninstaller. Never fails.
void register_uninstall_process(const commands::AppHandle& app, const ResolvedUninstaller& resolved,
                                const std::optional<std::string>& executable_name,
                                std::uint32_t process_id, const ProcessIdSet& before);
// Rebuilds an entry from the workflow file.
void restore_uninstall_tracking(const commands::AppHandle& app, std::uint32_t process_id,
                                const UninstallMonitorSnapshot& snapshot);
// The workflow file's content for a snapshot: the snapshot with its tracking entry.
PersistedUninstallWorkflowSnapshot build_persisted_workflow_snapshot(
    const commands::AppHandle& app, const UninstallWorkflowSnapshot& snapshot);

inline constexpr std::chrono::seconds kMonitorPause{2};
inline constexpr std::chrono::seconds kMonitorTimeLimit{600};
inline constexpr std::chrono::seconds kMonitorGrace{3};

// One check of the uninstall of process `process_id`: finished or not, or the error text.
asio::awaitable<base::Result<bool, std::string>> check_uninstall_status(commands::AppHandle app,
                                                                        std::uint32_t process_id);
// Watches the workflow until its uninstall is over, then moves it to the leftover search.
asio::awaitable<UninstallerResult<void>> run_uninstall_monitor(commands::AppHandle app,
                                                               std::string job_id,
                                                               std::uint64_t generation);
// The task body: the loop, its error logged (WARN "Uninstall monitor loop failed: {}").
asio::awaitable<void> run_uninstall_monitor_task(commands::AppHandle app, std::string job_id,
                                                 std::uint64_t generation);
// Starts the body as "uninstaller:workflow:monitor:<job>", under `supervisor` when given, else
// the managed context's; untracked without either. Does not wait.
void spawn_uninstall_monitor(const commands::AppHandle& app, std::string job_id,
                             std::uint64_t generation,
                             const context::TaskSupervisor* supervisor = nullptr);

}  // namespace pelmor::uninstaller
