#pragma once

#include <string>
#include <vector>

#include "commands/command_line.hpp"
#include "commands/command_table.hpp"

namespace pelmor::commands {

// Registers the commands that reach the desktop through the machine: restart_pc,
// restart_explorer and write_text_to_clipboard. They borrow the managed windows::Machine.
// Answers the refusal texts of the registrations that failed.
std::vector<std::string> install_platform_commands(CommandTable& table, AppHandle& app,
                                                   const CommandLineSetup& setup);

}  // namespace pelmor::commands
