#include "features/system/inventory/system_commands.hpp"

#include <memory>
#include <string>

#include "core/graphics_sources.hpp"
#include "features/system/atlas/atlas.hpp"
#include "features/system/inventory/bundle.hpp"
#include "features/system/inventory/invalidation.hpp"
#include "features/system/inventory/record_readers.hpp"
#include "features/system/inventory/system_command.hpp"

namespace pelmor::system {
namespace {

// A member whose reader reads the machine.
template <auto Read>
auto on_machine() {
  return [](windows::Machine& machine) {
    windows::Machine* on = &machine;
    return [on] { return Read(*on); };
  };
}

// A member whose reader is one of the graphics feature's.
template <auto Read>
auto on_graphics(const core::GraphicsSources* sources) {
  return [sources](windows::Machine&) { return [sources] { return Read(*sources); }; };
}

// The graphics readers.
std::shared_ptr<core::GraphicsSources> graphics_sources(commands::AppHandle& app) {
  // The graphics feature manages them first when it is installed; the first one managed stays.
  app.state().manage(std::make_shared<core::GraphicsSources>());
  return app.state().get<core::GraphicsSources>();
}

}  // namespace

commands::InstallFailures install_system_information(commands::CommandTable& table,
                                                     commands::AppHandle& app) {
  commands::Registrar commands(table);
  std::shared_ptr<core::GraphicsSources> graphics = graphics_sources(app);
  const core::GraphicsSources* sources = graphics.get();
  add_system_command<std::string>(commands, "get_processor_information",
                                  system_member("processor_info"),
                                  on_machine<&read_processor_record>());
  add_system_command<CpuInformation>(commands, "get_detailed_processor_information",
                                     system_member("detailed_cpu_info"),
                                     on_machine<&read_cpu_details_record>());
  add_system_command<std::string>(commands, "get_system_architecture_information",
                                  system_member("architecture_info"),
                                  on_machine<&read_architecture_record>());
  add_system_command<std::string>(commands, "get_memory_information", system_member("memory_info"),
                                  on_machine<&read_memory_record>());
  add_system_command<MemoryInformation>(commands, "get_detailed_memory_information",
                                        system_member("detailed_memory_info"),
                                        on_machine<&read_memory_details_record>());
  add_system_command<core::OsInfo>(commands, "get_os_information", system_member("os_info"),
                                   on_machine<&read_os_record>());
  add_system_command<std::string>(commands, "get_hostname", system_member("hostname"),
                                  on_machine<&read_hostname_record>());
  add_system_command<std::string>(commands, "get_bios_information", system_member("bios_info"),
                                  on_machine<&read_bios_record>());
  add_system_command<std::string>(commands, "get_motherboard_information",
                                  system_member("motherboard_info"),
                                  on_machine<&read_motherboard_record>());
  add_system_command<std::string>(commands, "get_graphics_information",
                                  system_member("graphics_info"),
                                  on_graphics<&read_graphics_record>(sources));
  add_system_command<core::GpuInformation>(commands, "get_detailed_graphics_information",
                                           system_member("detailed_gpu_info"),
                                           on_graphics<&read_gpu_details_record>(sources));
  add_system_information_bundle(commands, graphics);
  add_atlas_detection(commands);
  add_cache_invalidation(commands);
  return std::move(commands).failures();
}

}  // namespace pelmor::system
