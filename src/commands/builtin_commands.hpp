#pragma once

#include <string>
#include <vector>

#include "commands/command_table.hpp"

namespace pelmor::commands {

// Registers the commands that the command layer answers itself over the core services
// (input validation, task result texts, build information, the current version). Answers
// the refusal texts of the registrations that failed; empty when all succeeded.
std::vector<std::string> register_builtin_commands(CommandTable& table);

}  // namespace pelmor::commands
