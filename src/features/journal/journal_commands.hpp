#pragma once

#include "commands/command_table.hpp"
#include "commands/registrar.hpp"

namespace pelmor::journal {

// Registers `add_operation_journal_entry` and `fetch_operation_journal` over the history store
// of the application context (context/journal.hpp).
commands::InstallFailures install_journal(commands::CommandTable& table, commands::AppHandle& app);

}  // namespace pelmor::journal
