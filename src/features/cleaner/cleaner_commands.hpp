#pragma once

#include "commands/command_table.hpp"
#include "commands/registrar.hpp"

namespace pelmor::cleaner {

// The cleaner's commands over the application's machine: the rule list, the entry scan, the
// summary of cleanup results and the cleanup of scan results, with the managed state they share
// (the rule database, the cleanup semaphore and the record of what the scans found).
commands::InstallFailures install_cleaner(commands::CommandTable& table, commands::AppHandle& app);

// Starts the cleaner history writer "cleaner-history:writer" under the application's task
// supervisor and manages its queue, unless a queue is managed already: the program's start and
// install_cleaner both call it, and the first one starts the only writer.
void start_cleaner_history_writer(runtime::Runtime& runtime, const commands::AppHandle& app);

}  // namespace pelmor::cleaner
