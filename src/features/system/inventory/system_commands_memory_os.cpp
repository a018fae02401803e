/*
 * Registers the detailed memory and operating system records, each tied to its own cache entry and
 * machine reader.
 */
#include "features/system/inventory/record_readers.hpp"
#include "features/system/inventory/system_command.hpp"
#include "features/system/inventory/system_command_groups.hpp"

namespace pelmor::system::command_detail {

void add_memory_and_os_commands(commands::Registrar& commands) {
  add_system_command<MemoryInformation>(commands, "get_detailed_memory_information",
                                        system_member("detailed_memory_info"),
                                        on_machine<&read_memory_details_record>());
  // The template argument must match the value type of the reader's outcome, here core::OsInfo
  // from read_os_record.
  add_system_command<core::OsInfo>(commands, "get_os_information", system_member("os_info"),
                                   on_machine<&read_os_record>());
}

}  // namespace pelmor::system::command_detail
