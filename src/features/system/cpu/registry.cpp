#include "features/system/cpu/registry.hpp"

#include "core/base/utf.hpp"
#include "core/log/format.hpp"
#include "core/log/log.hpp"
#include "core/system/registry_values.hpp"

namespace pelmor::system {
namespace {

using base::Unexpected;
using core::SystemError;

constexpr std::string_view kRegistryTarget = "pelmor::features::system::cpu::registry";

base::Result<windows::RegKey, windows::WindowsError> open_processor_key(windows::Machine& machine) {
  return machine.registry().open_key(windows::RegistryRoot::local_machine, kProcessorKey);
}

base::Result<std::string, SystemError> read_text(windows::Machine& machine,
                                                 const windows::RegKey& key,
                                                 std::string_view name, std::string_view missing) {
  auto text = core::read_registry_string(key, name, machine.environment());
  if (!text) {
    return Unexpected(SystemError::system_info(
        fmt::format("Failed to read '{}': {}", name, text.error().display())));
  }
  return text->value_or(std::string(missing));
}

}  // namespace

base::Result<std::pair<std::string, std::string>, SystemError> read_processor_name_and_vendor(
    windows::Machine& machine) {
  auto key = open_processor_key(machine);
  if (!key) return Unexpected(SystemError::system_info("Failed to access processor registry"));
  auto name = read_text(machine, *key, "ProcessorNameString", "Unknown Processor");
  if (!name) return Unexpected(std::move(name.error()));
  auto vendor = read_text(machine, *key, "VendorIdentifier", "Unknown");
  if (!vendor) return Unexpected(std::move(vendor.error()));
  return std::pair(std::move(*name), std::move(*vendor));
}

base::Result<std::uint32_t, SystemError> read_processor_frequency_mhz(windows::Machine& machine) {
  auto key = open_processor_key(machine);
  if (!key) {
    return Unexpected(
        SystemError::system_info("Failed to open processor registry key for frequency"));
  }
  auto value = core::read_registry_dword(*key, "~MHz");
  if (!value) {
    return Unexpected(SystemError::system_info(
        fmt::format("Failed to read '{}': {}", "~MHz", value.error().display())));
  }
  if (!*value) return Unexpected(SystemError::system_info("Failed to read frequency from registry"));
  PELMOR_LOG_DEBUG(kRegistryTarget, "Retrieved processor frequency from registry",
                   log::field("frequency_mhz", **value));
  return **value;
}

std::optional<std::string> cpuid_processor_id(windows::SystemInfo& system_info) {
  const auto leaf0 = system_info.cpuid(0);
  std::string vendor;
  for (std::uint32_t word : {leaf0[1], leaf0[3], leaf0[2]}) {
    for (int i = 0; i < 4; ++i) vendor.push_back(static_cast<char>((word >> (8 * i)) & 0xFF));
  }
  if (!base::is_valid_utf8(vendor)) return std::nullopt;
  const auto leaf1 = system_info.cpuid(1);
  return fmt::format("{}-0x{:08x}-0x{:08x}-0x{:08x}-0x{:08x}", vendor, leaf1[0], leaf1[1],
                     leaf1[2], leaf1[3]);
}

std::string read_processor_id(windows::Machine& machine) {
  auto key = open_processor_key(machine);
  if (!key) {
    PELMOR_LOG_WARN(
        kRegistryTarget, "Failed to open processor registry key for processor ID",
        log::field("err", SystemError::system_info("Failed to access processor registry").debug()));
  }
  if (auto id = cpuid_processor_id(machine.system_info())) return std::move(*id);
  if (!key) return "Unknown";
  auto identifier = core::read_registry_string(*key, "Identifier", machine.environment());
  if (!identifier || !*identifier) return "Unknown";
  return std::move(**identifier);
}

}  // namespace pelmor::system
