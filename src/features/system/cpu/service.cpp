#include "features/system/cpu/service.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "core/windows/smbios/smbios.hpp"
#include "features/system/cpu/core.hpp"
#include "features/system/cpu/registry.hpp"
#include "features/system/cpu/topology.hpp"

namespace pelmor::system {
namespace {

using base::Unexpected;
using core::AppError;
using core::SystemError;

constexpr std::string_view kServiceTarget = "pelmor::features::system::cpu::service";

std::uint32_t read_u32(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{bytes[offset + i]} << (8 * i);
  return value;
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> query_processor_power_information(
    windows::Machine& machine, std::uint32_t logical_processors) {
  const std::size_t count = logical_processors == 0 ? 1 : logical_processors;
  std::vector<std::uint8_t> records(count * windows::kProcessorPowerRecordSize, 0);
  const std::int32_t status =
      machine.system_info().power_information(windows::kProcessorInformationLevel, records);
  if (status >= 0) {
    std::uint32_t current = 0;
    std::uint32_t maximum = 0;
    for (std::size_t at = 0; at + windows::kProcessorPowerRecordSize <= records.size();
         at += windows::kProcessorPowerRecordSize) {
      maximum = std::max(maximum, read_u32(records, at + 4));
      current = std::max(current, read_u32(records, at + 8));
    }
    if (current != 0 || maximum != 0) {
      if (current == 0) current = maximum;
      if (current > maximum) maximum = current;
      return {current, maximum};
    }
  }
  auto registry = read_processor_frequency_mhz(machine);
  if (!registry) return {0, 0};
  return {*registry, *registry};
}

bool detect_virtualization_support(windows::SystemInfo& system_info) {
  if (!system_info.processor_feature_present(windows::kPfVirtFirmwareEnabled)) return false;
  PELMOR_LOG_DEBUG(kServiceTarget,
                   "Virtualization firmware support detected via IsProcessorFeaturePresent");
  return true;
}

asio::awaitable<base::Result<std::pair<std::string, std::string>, SystemError>>
read_processor_registry_info(windows::Machine& machine) {
  auto read = co_await runtime::run_blocking(
      [&machine] { return read_processor_name_and_vendor(machine); });
  if (!read) {
    co_return Unexpected(SystemError::system_info("Thread join error: " + read.error().message));
  }
  co_return std::move(*read);
}

asio::awaitable<base::Result<std::string, AppError>> fetch_processor_name(
    windows::Machine& machine) {
  auto read = co_await read_processor_registry_info(machine);
  if (!read) {
    co_return Unexpected(AppError::operation("Failed to fetch CPU info: " + read.error().display()));
  }
  PELMOR_LOG_DEBUG(kServiceTarget, "Retrieved processor name from registry",
                   log::field("processor_name", read->first));
  co_return std::move(read->first);
}

asio::awaitable<base::Result<CpuInformation, AppError>> fetch_processor_details(
    windows::Machine& machine) {
  const auto failed = [](const SystemError& error) {
    return AppError::operation("Failed to fetch detailed CPU info: " + error.display());
  };
  auto names = co_await read_processor_registry_info(machine);
  if (!names) co_return Unexpected(failed(names.error()));

  windows::SystemInfo& system_info = machine.system_info();
  auto topology_job =
      co_await runtime::run_blocking([&system_info] { return get_processor_topology(system_info); });
  if (!topology_job) {
    co_return Unexpected(
        failed(SystemError::system_info("Thread join error: " + topology_job.error().message)));
  }
  if (!*topology_job) co_return Unexpected(failed(topology_job->error()));
  const ProcessorTopology topology = **topology_job;

  const auto [current, maximum] =
      query_processor_power_information(machine, topology.logical_processors);

  windows::FirmwareTables& firmware = machine.firmware_tables();
  auto socket_job =
      co_await runtime::run_blocking([&firmware] { return windows::smbios::read_processor_socket(firmware); });
  std::string socket = "Unknown";
  if (socket_job && *socket_job && **socket_job) socket = ***socket_job;

  auto id_job = co_await runtime::run_blocking([&machine] { return read_processor_id(machine); });
  std::string processor_id = id_job ? std::move(*id_job) : std::string("Unknown");

  CpuInformation info;
  info.name = std::move(names->first);
  info.manufacturer = std::move(names->second);
  info.physical_cores = topology.physical_cores;
  info.logical_processors = topology.logical_processors;
  info.current_clock_speed_mhz = current;
  info.max_clock_speed_mhz = maximum;
  info.architecture = get_system_architecture(system_info);
  info.l1_cache_size = topology.l1_cache_kb;
  info.l2_cache_size = topology.l2_cache_kb;
  info.l3_cache_size = topology.l3_cache_kb;
  info.socket = std::move(socket);
  info.processor_id = std::move(processor_id);
  info.virtualization_enabled = detect_virtualization_support(system_info);
  PELMOR_LOG_DEBUG(
      kServiceTarget, "Retrieved detailed CPU information using native APIs",
      log::field("name", info.name), log::field("manufacturer", info.manufacturer),
      log::field("physical_cores", info.physical_cores),
      log::field("logical_processors", info.logical_processors),
      log::field("current_freq", info.current_clock_speed_mhz),
      log::field("max_freq", info.max_clock_speed_mhz), log::field("l1_cache", info.l1_cache_size),
      log::field("l2_cache", info.l2_cache_size), log::field("l3_cache", info.l3_cache_size));
  co_return info;
}

}  // namespace pelmor::system
