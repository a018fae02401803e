/*
 * Finds the machine's memory modules and total memory, and offers them as a record or as a
 * one-line text. read_smbios_memory_devices does the blocking work, taking the total from the
 * first source that gives one. The two get_ coroutines run it on a blocking task, with a span and
 * timing, and the fetch_ ones turn their SystemError into the AppError the cache readers expect.
 * The text and the record each start a probe of their own, with no result shared between them.
 */
#include "features/system/memory/core.hpp"

#include <chrono>

#include "core/log/format.hpp"
#include "core/log/log.hpp"
#include "core/log/span.hpp"
#include "core/runtime/blocking.hpp"
#include "core/windows/smbios/memory_devices.hpp"

namespace pelmor::system {
namespace {

using base::Unexpected;
using core::SystemError;

constexpr std::string_view kMemoryTarget = "pelmor::features::system::memory::core";

// The values are matched to MemoryModuleInformation by position, so both orders must change
// together. Swapping neighbours of one type, such as the two speeds, would still compile and
// mislabel them.
MemoryModuleInformation module_of(windows::smbios::SmbiosMemoryDevice device) {
  return MemoryModuleInformation{device.capacity_bytes,
                                 device.speed_mts,
                                 device.configured_speed_mts,
                                 device.configured_voltage_mv,
                                 std::move(device.device_locator),
                                 std::move(device.bank_label),
                                 std::move(device.form_factor),
                                 std::move(device.memory_type),
                                 device.smbios_memory_type,
                                 std::move(device.manufacturer),
                                 std::move(device.part_number),
                                 std::move(device.serial_number),
                                 device.data_width,
                                 device.total_width,
                                 device.ecc_support,
                                 device.has_on_die_ecc};
}

// The test subtracts so that it cannot overflow itself. With b = 10, a = UINT64_MAX - 5 is above
// UINT64_MAX - 10 and gives UINT64_MAX, while a = UINT64_MAX - 10 is not above it and adds up to
// exactly UINT64_MAX.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

}  // namespace

// Unreadable SMBIOS records are logged and not returned as an error, since the Windows figures can
// still give a total.
base::Result<MemoryInformation, SystemError> read_smbios_memory_devices(windows::Machine& machine) {
  MemoryInformation memory;
  auto devices = windows::smbios::smbios_memory_device_records(machine.firmware_tables());
  if (!devices) {
    PELMOR_LOG_WARN(kMemoryTarget, "Failed to read SMBIOS memory device records",
                    log::field("error", devices.error().display()));
  } else {
    for (windows::smbios::SmbiosMemoryDevice& device : *devices) {
      // A raw size of 0 marks an empty slot. A device with another raw size but a capacity of 0 is
      // still listed and adds nothing to the total.
      if (device.raw_size == 0) continue;
      memory.total_capacity_bytes = saturating_add(memory.total_capacity_bytes, device.capacity_bytes);
      memory.modules.push_back(module_of(std::move(device)));
    }
  }
  // Also reached with modules in the list, when none of them gave a capacity.
  if (memory.total_capacity_bytes == 0) {
    auto installed = machine.system_info().installed_memory_kb();
    if (installed) {
      // 2^54 kilobytes times 1024 is 2^64, one more than the type holds, so figures from there on
      // are capped. Below that, 16777216 kilobytes become 17179869184 bytes.
      memory.total_capacity_bytes =
          *installed >= (std::uint64_t{1} << 54) ? UINT64_MAX : *installed * 1024;
    } else if (memory.modules.empty()) {
      // With neither modules nor an installed size the read fails here, without trying
      // memory_status. An installed size of 0 is no error and does go on to it.
      return Unexpected(SystemError::windows(installed.error().display()));
    } else {
      PELMOR_LOG_WARN(kMemoryTarget, "Failed to query physically installed memory size",
                      log::field("error", installed.error().display()));
    }
  }
  // Firmware without memory devices (a virtual machine, Wine) can make the installed figure 0
  // as well; the memory Windows manages is then the best total there is, never "0.0 GB".
  if (memory.total_capacity_bytes == 0) {
    // A failed status or one of 0 leaves the total at 0, and the record is still returned.
    if (auto status = machine.system_info().memory_status(); status && status->total_phys > 0) {
      memory.total_capacity_bytes = status->total_phys;
    }
  }
  if (memory.modules.empty()) {
    PELMOR_LOG_DEBUG(kMemoryTarget,
                     "No populated SMBIOS memory devices were found; falling back to total "
                     "installed memory");
  }
  return memory;
}

// The type is that of the first module alone, even when the others differ. A total of 17179869184
// bytes divided by 2^30 is 16, so a first module of type DDR5 gives "16.0 GB DDR5 RAM".
std::string memory_summary(const MemoryInformation& memory) {
  const double gigabytes = static_cast<double>(memory.total_capacity_bytes) / 1073741824.0;
  if (memory.modules.empty()) return fmt::format("{:.1f} GB RAM", gigabytes);
  return fmt::format("{:.1f} GB {} RAM", gigabytes, memory.modules.front().memory_type);
}

asio::awaitable<base::Result<MemoryInformation, SystemError>> get_detailed_memory_info(
    windows::Machine& machine) {
  const auto span = PELMOR_SPAN_INFO(kMemoryTarget, "get_detailed_memory_info");
  const auto started = std::chrono::steady_clock::now();
  // The task uses the caller's machine by reference, so it must live until the await ends. The
  // result has two layers: the outer one tells whether the task ran, the inner one whether the
  // read worked.
  auto read = co_await runtime::run_blocking([&machine] { return read_smbios_memory_devices(machine); });
  if (!read) co_return Unexpected(SystemError::system_info("Task join error: " + read.error().message));
  // Inspect the inner result only after the outer one has been found good, as there is none
  // otherwise.
  if (!*read) co_return Unexpected(std::move(read->error()));
  PELMOR_LOG_DEBUG(kMemoryTarget, "Detailed memory information retrieved via SMBIOS",
                   log::field("duration_ms", std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now() - started)
                                                 .count()),
                   log::field("total_capacity_gb",
                              static_cast<double>((*read)->total_capacity_bytes) / 1073741824.0),
                   log::field("module_count", (*read)->modules.size()));
  co_return std::move(**read);
}

asio::awaitable<base::Result<std::string, SystemError>> get_memory_info(windows::Machine& machine) {
  const auto span = PELMOR_SPAN_INFO(kMemoryTarget, "get_memory_info");
  const auto started = std::chrono::steady_clock::now();
  auto read = co_await runtime::run_blocking([&machine] { return read_smbios_memory_devices(machine); });
  if (!read) co_return Unexpected(SystemError::system_info("Task join error: " + read.error().message));
  // Past this point the record is complete, so making the summary cannot fail for want of modules.
  if (!*read) co_return Unexpected(std::move(read->error()));
  std::string summary = memory_summary(**read);
  PELMOR_LOG_DEBUG(kMemoryTarget, "Memory information retrieved via SMBIOS",
                   log::field("duration_ms", std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now() - started)
                                                 .count()),
                   log::field("memory_summary", summary));
  co_return summary;
}

asio::awaitable<base::Result<std::string, core::AppError>> fetch_memory_info(
    windows::Machine& machine) {
  auto text = co_await get_memory_info(machine);
  if (!text) {
    // The prefix tells this failure from that of the detailed record, whose underlying error can
    // be the same.
    co_return Unexpected(core::AppError::operation("Failed to fetch memory info: " + text.error().display()));
  }
  co_return std::move(*text);
}

asio::awaitable<base::Result<MemoryInformation, core::AppError>> fetch_detailed_memory_info(
    windows::Machine& machine) {
  auto memory = co_await get_detailed_memory_info(machine);
  if (!memory) {
    co_return Unexpected(
        core::AppError::operation("Failed to fetch detailed memory info: " + memory.error().display()));
  }
  co_return std::move(*memory);
}

}  // namespace pelmor::system
