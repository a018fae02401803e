#pragma once

#include "commands/command_table.hpp"
#include "commands/managed_state.hpp"
#include "commands/registrar.hpp"

// The uninstall workflow's commands and managed state.
namespace pelmor::uninstaller {

// The record of leftover findings, `delete_leftover_items` and the uninstaller history.
commands::InstallFailures install_uninstall_workflow(commands::CommandTable& table,
                                                     commands::AppHandle& app);

}  // namespace pelmor::uninstaller
