#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/windows/firmware_tables.hpp"
#include "core/windows/sim/faults.hpp"

namespace pelmor::windows::sim {

// One SMBIOS structure as an image gives it: its type and handle, the formatted bytes after the
// 4-byte header, and its strings (numbered from 1).
struct SmbiosStructureSeed {
  std::uint8_t type = 0;
  std::uint16_t handle = 0;
  std::vector<std::uint8_t> data;
  std::vector<std::string> strings;
  friend bool operator==(const SmbiosStructureSeed&, const SmbiosStructureSeed&) = default;
};

// The raw table Windows hands back for these structures: the 8-byte header (calling method 0,
// the version, DMI revision 0, the data length) and each structure with its string set, ending in
// an end-of-table structure.
std::vector<std::uint8_t> build_smbios_table(std::uint8_t major, std::uint8_t minor,
                                             const std::vector<SmbiosStructureSeed>& structures);

// The simulated firmware tables: raw SMBIOS tables by identifier. The identifier list is made from
// the tables unless an image sets its bytes (to hand back a list Windows would not).
//
// Fault calls: firmware_tables.list, firmware_tables.read (subject: the identifier in decimal).
class SimFirmwareTables final : public FirmwareTables {
 public:
  static constexpr std::string_view kFaultCalls[] = {"firmware_tables.list",
                                                     "firmware_tables.read"};

  explicit SimFirmwareTables(std::shared_ptr<Faults> faults) : faults_(std::move(faults)) {}

  base::Result<std::vector<std::uint8_t>, WindowsError> smbios_table_list() override;
  base::Result<std::vector<std::uint8_t>, WindowsError> smbios_table(std::uint32_t id) override;

  void set_table(std::uint32_t id, std::vector<std::uint8_t> raw);
  // A table made from structures (build_smbios_table), which the image dump writes back as such.
  struct Seeded {
    std::uint8_t major = 3;
    std::uint8_t minor = 3;
    std::vector<SmbiosStructureSeed> structures;
  };
  void set_structures(std::uint32_t id, Seeded seeded);
  std::map<std::uint32_t, Seeded> seeded() const;
  void clear();
  void set_list_bytes(std::optional<std::vector<std::uint8_t>> bytes);
  std::map<std::uint32_t, std::vector<std::uint8_t>> tables() const;
  std::optional<std::vector<std::uint8_t>> list_bytes() const;

 private:
  std::shared_ptr<Faults> faults_;
  mutable std::mutex mutex_;
  std::map<std::uint32_t, std::vector<std::uint8_t>> tables_;
  std::map<std::uint32_t, Seeded> seeded_;
  std::optional<std::vector<std::uint8_t>> list_bytes_;
};

}  // namespace pelmor::windows::sim
