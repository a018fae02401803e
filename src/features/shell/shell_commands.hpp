#pragma once

#include "commands/command_table.hpp"
#include "commands/registrar.hpp"

namespace pelmor::shell {

// The commands of the desktop: the window controls, restarting the PC or Explorer, writing to
// the clipboard, opening addresses and paths and the file picker, over the managed windows::Machine.
commands::InstallFailures install_shell(commands::CommandTable& table, commands::AppHandle& app);

}  // namespace pelmor::shell
