/*
 * Registers the graphics text and the detailed graphics record, each with its own cache entry and
 * a reader bound to the shared sources.
 */
#include <string>

#include "features/system/inventory/record_readers.hpp"
#include "features/system/inventory/system_command.hpp"
#include "features/system/inventory/system_command_groups.hpp"

namespace pelmor::system::command_detail {

// The readers keep `sources` and dereference it on a cache miss, so it must not be null and must
// outlive the commands.
void add_graphics_commands(commands::Registrar& commands, const core::GraphicsSources* sources) {
  add_system_command<std::string>(commands, "get_graphics_information",
                                  system_member("graphics_info"),
                                  on_graphics<&read_graphics_record>(sources));
  add_system_command<core::GpuInformation>(commands, "get_detailed_graphics_information",
                                           system_member("detailed_gpu_info"),
                                           on_graphics<&read_gpu_details_record>(sources));
}

}  // namespace pelmor::system::command_detail
