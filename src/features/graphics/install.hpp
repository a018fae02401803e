#pragma once

#include "commands/command_table.hpp"
#include "commands/managed_state.hpp"
#include "commands/registrar.hpp"

namespace pelmor::graphics {

// The graphics readers behind the system information commands and the two GPU sampling jobs of
// the live monitor, managed for the features that use them (before those features install).
commands::InstallFailures install_graphics(commands::CommandTable& table, commands::AppHandle& app);

}  // namespace pelmor::graphics
