/*
 * Holds the memory record that the probe fills and the detailed memory command answers: a total
 * and a list of modules. Both structs are plain values whose fields start at zero, empty or false,
 * so a record can be filled step by step. Each one's json_record ties its JSON keys to its
 * members, which makes the keys part of what callers of the command see.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/json/json.hpp"

namespace pelmor::system {

// The memory probe fills this by position, so the order of the fields matters: a field added or
// moved here needs the same change in module_of.
struct MemoryModuleInformation {
  std::uint64_t capacity_bytes = 0;
  std::uint32_t speed_mts = 0;
  std::uint32_t configured_speed_mts = 0;
  std::uint32_t configured_voltage_mv = 0;
  std::string device_locator;
  std::string bank_label;
  std::string form_factor;
  std::string memory_type;
  // The numeric code beside the text in memory_type. Both are copied from the device record, and
  // nothing here checks that they agree.
  std::uint16_t smbios_memory_type = 0;
  std::string manufacturer;
  std::string part_number;
  std::string serial_number;
  std::uint16_t data_width = 0;
  std::uint16_t total_width = 0;
  // Apart from has_on_die_ecc: a module can correct errors inside its chips without the wider bus
  // that system-level ECC uses. A data width of 64 with a total width of 72 leaves 8 bits for the
  // latter.
  bool ecc_support = false;
  bool has_on_die_ecc = false;

  friend bool operator==(const MemoryModuleInformation&, const MemoryModuleInformation&) = default;

  // Lists the members by hand, so a new field stays out of the JSON until it gets an entry here.
  // The keys are strings of their own, and renaming a member does not rename its key.
  static auto json_record() {
    using R = MemoryModuleInformation;
    return json::record(
               "MemoryModuleInformation",
               json::required("capacity_bytes", &R::capacity_bytes).doc(" Module capacity in bytes"),
               json::required("speed_mts", &R::speed_mts).doc(" Memory speed in MT/s"),
               json::required("configured_speed_mts", &R::configured_speed_mts)
                   .doc(" Configured memory speed in MT/s"),
               json::required("configured_voltage_mv", &R::configured_voltage_mv)
                   .doc(" Configured voltage in millivolts"),
               json::required("device_locator", &R::device_locator)
                   .doc(" Physical location of the memory module"),
               json::required("bank_label", &R::bank_label).doc(" Memory bank label"),
               json::required("form_factor", &R::form_factor).doc(" Memory module form factor"),
               json::required("memory_type", &R::memory_type).doc(" Type of memory (e.g., DDR4)"),
               json::required("smbios_memory_type", &R::smbios_memory_type)
                   .doc(" SMBIOS memory type identifier"),
               json::required("manufacturer", &R::manufacturer).doc(" Module manufacturer"),
               json::required("part_number", &R::part_number).doc(" Module part number"),
               json::required("serial_number", &R::serial_number).doc(" Module serial number"),
               json::required("data_width", &R::data_width).doc(" Data width in bits"),
               json::required("total_width", &R::total_width)
                   .doc(" Total width in bits (including ECC)"),
               json::required("ecc_support", &R::ecc_support)
                   .doc(" Whether system-level ECC is supported (72-bit bus width)"),
               json::required("has_on_die_ecc", &R::has_on_die_ecc)
                   .doc(" Whether the module has on-die ECC (inherent in DDR5/LPDDR5)"))
        .doc(" Represents detailed information about a single memory module.");
  }
};

struct MemoryInformation {
  // The sum of the modules' capacities when that is above 0, otherwise a figure from Windows. It
  // can therefore be set while `modules` is empty, and UINT64_MAX means the amount was capped.
  std::uint64_t total_capacity_bytes = 0;
  // Occupied slots only, in the order the firmware records were read. Empty is a valid state, in
  // which the summary text leaves out the memory type.
  std::vector<MemoryModuleInformation> modules;

  // Compares the modules in order, so the same modules listed in another order make an unequal
  // record.
  friend bool operator==(const MemoryInformation&, const MemoryInformation&) = default;

  static auto json_record() {
    using R = MemoryInformation;
    return json::record("MemoryInformation",
                        json::required("total_capacity_bytes", &R::total_capacity_bytes)
                            .doc(" Total memory capacity in bytes"),
                        json::required("modules", &R::modules)
                            .doc(" List of installed memory modules"))
        .doc(" Represents information about the system's memory configuration.");
  }
};

}  // namespace pelmor::system
