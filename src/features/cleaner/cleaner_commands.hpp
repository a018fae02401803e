#pragma once

#include "commands/command_table.hpp"
#include "commands/registrar.hpp"

namespace pelmor::cleaner {

// The cleaner's commands over the application's machine: the rule list, the entry scan, the
// summary of cleanup results and the cleanup of scan results, with the managed state they share
// (the rule database, the cleanup semaphore and the record of what the scans found).
commands::InstallFailures install_cleaner(commands::CommandTable& table, commands::AppHandle& app);

}  // namespace pelmor::cleaner
