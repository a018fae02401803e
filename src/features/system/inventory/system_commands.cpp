#include "features/system/inventory/system_commands.hpp"

#include <string>

#include "core/runtime/blocking.hpp"
#include "features/system/atlas/atlas.hpp"
#include "features/system/bios/bios.hpp"
#include "features/system/cpu/core.hpp"
#include "features/system/cpu/service.hpp"
#include "features/system/hostname/hostname.hpp"
#include "features/system/inventory/invalidation.hpp"
#include "features/system/inventory/system_command.hpp"
#include "features/system/memory/core.hpp"
#include "features/system/motherboard/motherboard.hpp"
#include "core/system/os_version.hpp"

namespace pelmor::system {
namespace {

// Wraps a reader whose every value is kept.
template <class T, class Fetch>
asio::awaitable<ReadOutcome<T>> keeping(Fetch fetch) {
  auto value = co_await fetch();
  if (!value) co_return base::Unexpected(std::move(value.error()));
  co_return kept<T>(std::move(*value));
}

asio::awaitable<ReadOutcome<std::string>> read_architecture_text(windows::Machine& machine) {
  windows::SystemInfo& system_info = machine.system_info();
  auto text =
      co_await runtime::run_blocking([&system_info] { return get_processor_architecture(system_info); });
  if (!text) {
    co_return base::Unexpected(core::AppError::unexpected("Blocking task failed: " + text.error().message));
  }
  co_return kept(std::move(*text));
}

}  // namespace

commands::InstallFailures install_system_information(commands::CommandTable& table,
                                                     commands::AppHandle& app) {
  (void)app;
  commands::Registrar commands(table);
  add_system_command<std::string>(
      commands, "get_processor_information", system_member("processor_info"),
      [](windows::Machine& machine) {
        return [&machine] {
          return keeping<std::string>([&machine] { return fetch_processor_name(machine); });
        };
      });
  add_system_command<CpuInformation>(
      commands, "get_detailed_processor_information", system_member("detailed_cpu_info"),
      [](windows::Machine& machine) {
        return [&machine] {
          return keeping<CpuInformation>([&machine] { return fetch_processor_details(machine); });
        };
      });
  add_system_command<std::string>(
      commands, "get_system_architecture_information", system_member("architecture_info"),
      [](windows::Machine& machine) { return [&machine] { return read_architecture_text(machine); }; });
  add_system_command<std::string>(
      commands, "get_memory_information", system_member("memory_info"),
      [](windows::Machine& machine) {
        return [&machine] {
          return keeping<std::string>([&machine] { return fetch_memory_info(machine); });
        };
      });
  add_system_command<MemoryInformation>(
      commands, "get_detailed_memory_information", system_member("detailed_memory_info"),
      [](windows::Machine& machine) {
        return [&machine] {
          return keeping<MemoryInformation>(
              [&machine] { return fetch_detailed_memory_info(machine); });
        };
      });
  add_system_command<core::OsInfo>(commands, "get_os_information", system_member("os_info"),
                             [](windows::Machine& machine) {
                               return [&machine] {
                                 return keeping<core::OsInfo>([&machine] { return core::fetch_os_info(machine); });
                               };
                             });
  add_system_command<std::string>(
      commands, "get_hostname", system_member("hostname"), [](windows::Machine& machine) {
        return [&machine] {
          return keeping<std::string>(
              [&machine] { return fetch_hostname_text(machine.system_info()); });
        };
      });
  add_system_command<std::string>(
      commands, "get_bios_information", system_member("bios_info"),
      [](windows::Machine& machine) { return [&machine] { return fetch_bios_info_text(machine); }; });
  add_system_command<std::string>(commands, "get_motherboard_information",
                                  system_member("motherboard_info"), [](windows::Machine& machine) {
                                    return [&machine] { return fetch_motherboard_info_text(machine); };
                                  });
  add_atlas_detection(commands);
  add_cache_invalidation(commands);
  return std::move(commands).failures();
}

}  // namespace pelmor::system
