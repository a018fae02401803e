#include "tools/pelmorctl/setup.hpp"

#include <memory>
#include <string>
#include <utility>

#include "app/install.hpp"
#include "context/context.hpp"

namespace pelmor::tools::pelmorctl {

commands::InstallFailures install_command_line_run(commands::CommandTable& table,
                                                   commands::AppHandle& app,
                                                   const CommandLineSetup& setup) {
  commands::InstallFailures failures;
  if (setup.machine != nullptr) {
    // Borrowed: the machine belongs to the caller and outlives the run.
    app.state().manage(std::shared_ptr<windows::Machine>(setup.machine, [](windows::Machine*) {}));
  }
  if (setup.data_dir)
    failures = context::install_app_context(app, table.runtime(), *setup.data_dir);
  for (std::string& failure : app::install_program(table, app)) {
    failures.push_back(std::move(failure));
  }
  return failures;
}

}  // namespace pelmor::tools::pelmorctl
