#include "features/uninstaller/leftovers/workflow_commands.hpp"

#include <utility>
#include <vector>

#include "features/uninstaller/applications/monitor.hpp"
#include "features/uninstaller/applications/uninstall_workflow.hpp"
#include "features/uninstaller/applications/workflow.hpp"
#include "features/uninstaller/history.hpp"
#include "features/uninstaller/leftovers/cleanup.hpp"

namespace pelmor::uninstaller {

commands::InstallFailures install_uninstall_workflow(commands::CommandTable& table,
                                                     commands::AppHandle& app) {
  leftover_findings_of(app.state());
  uninstall_workflow_state_of(app)->set_runtime(&table.runtime());
  app.state().manage(std::make_shared<UninstallMonitorState>());
  commands::Registrar commands(table);
  commands.add("start_uninstall_workflow", {"app", "target", "progress_step", "total_steps"},
               [](commands::AppHandle app, SoftwareTarget target, std::uint32_t progress_step,
                  std::uint32_t total_steps)
                   -> asio::awaitable<UninstallerResult<UninstallWorkflowSnapshot>> {
                 co_return co_await start_uninstall_workflow(std::move(app), std::move(target),
                                                             progress_step, total_steps);
               });
  commands.add("get_uninstall_workflow_snapshot", {"app"},
               [](commands::AppHandle app)
                   -> asio::awaitable<UninstallerResult<std::optional<UninstallWorkflowSnapshot>>> {
                 co_return get_uninstall_workflow_snapshot(app);
               });
  commands.add("clear_uninstall_workflow", {"app", "job_id"},
               [](commands::AppHandle app,
                  std::string job_id) -> asio::awaitable<UninstallerResult<void>> {
                 co_return co_await clear_uninstall_workflow(std::move(app), std::move(job_id));
               });
  commands.add("delete_uninstall_workflow_leftovers", {"app", "job_id", "items"},
               [](commands::AppHandle app, std::string job_id, std::vector<CleanupItem> items)
                   -> asio::awaitable<UninstallerResult<DeleteLeftoversResult>> {
                 co_return co_await delete_uninstall_workflow_leftovers(
                     std::move(app), std::move(job_id), std::move(items));
               });
  commands.add("delete_leftover_items", {"app", "items"},
               [](commands::AppHandle app, std::vector<CleanupItem> items)
                   -> asio::awaitable<UninstallerResult<DeleteLeftoversResult>> {
                 co_return co_await delete_leftovers(std::move(app), std::move(items));
               });
  register_uninstaller_history(commands);
  return std::move(commands).failures();
}

}  // namespace pelmor::uninstaller
