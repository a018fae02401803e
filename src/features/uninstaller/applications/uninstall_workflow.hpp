#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/managed_state.hpp"
#include "core/base/result.hpp"
#include "core/error.hpp"
#include "core/windows/file_system.hpp"
#include "features/uninstaller/applications/monitor.hpp"
#include "features/uninstaller/applications/uninstall_command.hpp"
#include "features/uninstaller/applications/workflow_records.hpp"
#include "features/uninstaller/error.hpp"
#include "features/uninstaller/leftovers/cleanup_item.hpp"

// Starting an application's uninstaller for the workflow, and the workflow's commands.
namespace pelmor::uninstaller {

enum class LaunchStrategy : std::uint8_t { kVisible, kDirect };

struct LaunchObservation {
  std::uint32_t process_id = 0;
  std::string process_name;
  std::vector<std::uint32_t> new_process_ids;  // ascending
};

// The text of a failed installed-software lookup.
std::string map_software_lookup_error(const core::AppError& error);
// Refuses protected and invalid records; finds the install folder and the uninstall string (the
// record's, else an uninstaller found in the folder).
base::Result<ResolvedUninstaller, std::string> resolve_uninstaller(windows::FileSystem& files,
                                                                   const InstalledSoftware& record);
// The first "unins0", "uninstall", "uninst" or "uninstaller" program (stem starting or ending
// so) up to two levels below the folder, links not followed.
std::optional<std::string> find_uninstaller_in_directory(windows::FileSystem& files,
                                                         std::string_view directory);
// "0", "2", or "terminated_by_signal" for a negative code.
std::string describe_exit_code(std::int32_t code);

// The whole launch: lookup, resolution, validation, both strategies, the early-exit check after
// 1.5 s, registration and the observation.
asio::awaitable<base::Result<UninstallProcessInfo, std::string>> launch_uninstall_target(
    commands::AppHandle app, SoftwareTarget target);

asio::awaitable<UninstallerResult<UninstallWorkflowSnapshot>> start_uninstall_workflow(
    commands::AppHandle app, SoftwareTarget target, std::uint32_t progress_step,
    std::uint32_t total_steps);
std::optional<UninstallWorkflowSnapshot> get_uninstall_workflow_snapshot(
    const commands::AppHandle& app);
asio::awaitable<UninstallerResult<void>> clear_uninstall_workflow(commands::AppHandle app,
                                                                  std::string job_id);
asio::awaitable<UninstallerResult<DeleteLeftoversResult>> delete_uninstall_workflow_leftovers(
    commands::AppHandle app, std::string job_id, std::vector<CleanupItem> items);

}  // namespace pelmor::uninstaller
