#pragma once

#include <string>
#include <vector>

#include "commands/command_table.hpp"

namespace pelmor::commands {

// Registers `pick_files`, which shows the file-open dialog of the managed machine. Answers the
// refusal texts of the registrations that failed; empty when all succeeded.
std::vector<std::string> register_file_dialog_commands(CommandTable& table);

}  // namespace pelmor::commands
