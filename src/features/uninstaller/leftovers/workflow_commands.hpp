#pragma once

#include "commands/command_table.hpp"
#include "commands/managed_state.hpp"
#include "commands/registrar.hpp"

// The uninstall workflow's commands and managed state.
namespace pelmor::uninstaller {

// The workflow's state, the tracking of its uninstaller, the record of leftover findings, the
// five workflow commands and the uninstaller history.
commands::InstallFailures install_uninstall_workflow(commands::CommandTable& table,
                                                     commands::AppHandle& app);

}  // namespace pelmor::uninstaller
