#pragma once

#include "commands/command_table.hpp"
#include "commands/registrar.hpp"

namespace pelmor::cleaner {

// The cleaner's commands over the application's machine: scan_cleanup_entry for now.
commands::InstallFailures install_cleaner(commands::CommandTable& table, commands::AppHandle& app);

}  // namespace pelmor::cleaner
