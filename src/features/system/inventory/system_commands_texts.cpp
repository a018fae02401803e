/*
 * Registers the six commands that answer a text about the machine. Each call joins a command name,
 * a cache entry and a record reader; on_machine turns the reader into the callable that
 * add_system_command starts on a cache miss.
 */
#include <string>

#include "features/system/inventory/record_readers.hpp"
#include "features/system/inventory/system_command.hpp"
#include "features/system/inventory/system_command_groups.hpp"

namespace pelmor::system::command_detail {

// system_member looks its key up while registering, so each key must be in the system cache table
// already.
void add_machine_text_commands(commands::Registrar& commands) {
  add_system_command<std::string>(commands, "get_processor_information",
                                  system_member("processor_info"),
                                  on_machine<&read_processor_record>());
  add_system_command<std::string>(commands, "get_system_architecture_information",
                                  system_member("architecture_info"),
                                  on_machine<&read_architecture_record>());
  add_system_command<std::string>(commands, "get_memory_information", system_member("memory_info"),
                                  on_machine<&read_memory_record>());
  add_system_command<std::string>(commands, "get_hostname", system_member("hostname"),
                                  on_machine<&read_hostname_record>());
  // The BIOS and board readers hand on their probe's own kept mark, so a text answered here may be
  // one that is not cached.
  add_system_command<std::string>(commands, "get_bios_information", system_member("bios_info"),
                                  on_machine<&read_bios_record>());
  add_system_command<std::string>(commands, "get_motherboard_information",
                                  system_member("motherboard_info"),
                                  on_machine<&read_motherboard_record>());
}

}  // namespace pelmor::system::command_detail
