#pragma once

#include <vector>

#include "commands/command_table.hpp"
#include "commands/signature.hpp"
#include "core/json/type_description.hpp"

namespace pelmor::commands {

// The signatures of all commands in catalogue order, for the bindings. A registered command
// is described from its handler's C++ types, so its records enter `catalog` with their full
// definitions; a command not registered in this build is described from its catalogue row,
// and the records only it names stay placeholders.
std::vector<CommandSignature> collect_ipc_commands(const CommandTable& table,
                                                   json::TypeCatalog& catalog);

// The differences between every registered command and its catalogue row ("name: what"),
// and the names of the commands nobody registered.
struct RegistrationReport {
  std::vector<std::string> differences;
  std::vector<std::string_view> unregistered;
};
RegistrationReport check_registrations(const CommandTable& table);

}  // namespace pelmor::commands
