#pragma once

#include "commands/command_table.hpp"
#include "commands/registrar.hpp"

namespace pelmor::cleaner {

// The cleaner's commands over the application's machine: get_cleanup_entries and
// scan_cleanup_entry for now. Registers the RuleDatabase of the managed machine.
commands::InstallFailures install_cleaner(commands::CommandTable& table, commands::AppHandle& app);

}  // namespace pelmor::cleaner
