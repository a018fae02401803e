#pragma once

#include <string>
#include <vector>

#include "commands/command_line.hpp"
#include "commands/command_table.hpp"

namespace pelmor::app {

// Installs the whole program into a command table: the command layer's own commands, the
// managed state the features borrow (the machine, the application context over the data
// folder) and every feature's commands. Answers the texts of what failed; empty when all
// succeeded. `pelmorctl invoke` and the desktop shell both install through here, so a command
// behaves alike from the command line and from the window.
std::vector<std::string> install_program(commands::CommandTable& table, commands::AppHandle& app,
                                         const commands::CommandLineSetup& setup);

}  // namespace pelmor::app
