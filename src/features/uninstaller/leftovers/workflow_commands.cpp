#include "features/uninstaller/leftovers/workflow_commands.hpp"

#include <utility>
#include <vector>

#include "features/uninstaller/history.hpp"
#include "features/uninstaller/leftovers/cleanup.hpp"

namespace pelmor::uninstaller {

commands::InstallFailures install_uninstall_workflow(commands::CommandTable& table,
                                                     commands::AppHandle& app) {
  leftover_findings_of(app.state());
  commands::Registrar commands(table);
  commands.add("delete_leftover_items", {"app", "items"},
               [](commands::AppHandle app, std::vector<CleanupItem> items)
                   -> asio::awaitable<UninstallerResult<DeleteLeftoversResult>> {
                 co_return co_await delete_leftovers(std::move(app), std::move(items));
               });
  register_uninstaller_history(commands);
  return std::move(commands).failures();
}

}  // namespace pelmor::uninstaller
