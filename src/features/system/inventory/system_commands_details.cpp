/*
 * Registers the detailed processor record and, through add_memory_and_os_commands, the memory and
 * operating system records.
 */
#include "features/system/inventory/record_readers.hpp"
#include "features/system/inventory/system_command.hpp"
#include "features/system/inventory/system_command_groups.hpp"

namespace pelmor::system::command_detail {

void add_machine_detail_commands(commands::Registrar& commands) {
  add_system_command<CpuInformation>(commands, "get_detailed_processor_information",
                                     system_member("detailed_cpu_info"),
                                     on_machine<&read_cpu_details_record>());
  // Chained from here, so install_system_information reaches all three records with a single call.
  add_memory_and_os_commands(commands);
}

}  // namespace pelmor::system::command_detail
