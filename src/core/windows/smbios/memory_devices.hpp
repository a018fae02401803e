#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/windows/firmware_tables.hpp"
#include "core/windows/smbios/smbios.hpp"
#include "core/windows/windows_error.hpp"

namespace pelmor::windows::smbios {

// One SMBIOS memory device (a slot, occupied or not). A field whose bytes lie beyond the
// structure's length takes its default.
struct SmbiosMemoryDevice {
  std::uint64_t capacity_bytes = 0;
  std::uint32_t speed_mts = 0;
  std::uint32_t configured_speed_mts = 0;
  std::uint32_t configured_voltage_mv = 0;
  std::string device_locator;
  std::string bank_label;
  std::string form_factor = "Unknown";
  std::string memory_type = "Unknown";
  std::uint16_t smbios_memory_type = 0;
  std::string manufacturer;
  std::string part_number;
  std::string serial_number;
  std::uint16_t data_width = 0;
  std::uint16_t total_width = 0;
  bool ecc_support = false;
  bool has_on_die_ecc = false;
  // The size word as stored: 0 marks an empty slot.
  std::uint16_t raw_size = 0;

  friend bool operator==(const SmbiosMemoryDevice&, const SmbiosMemoryDevice&) = default;
};

std::string_view form_factor_name(std::uint8_t value);
std::string_view memory_type_name(std::uint8_t value);

// The maker a placeholder manufacturer stands for, from the part number's prefix; otherwise the
// manufacturer as read (trimmed).
std::string normalize_memory_manufacturer(std::string_view raw, std::string_view part_number);

// One memory-device structure decoded.
SmbiosMemoryDevice decode_memory_device(const SmbiosStructure& structure);

// Every memory device of every table, in table and structure order (empty slots included). The
// first read or walk failure fails the whole call.
base::Result<std::vector<SmbiosMemoryDevice>, WindowsError> smbios_memory_device_records(
    FirmwareTables& tables);

}  // namespace pelmor::windows::smbios
