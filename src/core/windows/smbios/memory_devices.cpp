/*
 * Turns the raw bytes of SMBIOS memory-device structures into records with sizes in bytes, speeds,
 * names and ECC flags. Control runs from the table identifiers through the structure walk to a
 * decoder called for each memory device, which reads a field only when the structure is long
 * enough to hold it. Numeric codes become names through lookup tables indexed by value. A
 * manufacturer that is only a placeholder is replaced by one derived from the part number, so the
 * part number has to be decoded first.
 */
#include "core/windows/smbios/memory_devices.hpp"

#include <algorithm>
#include <array>

#include "core/base/unicode.hpp"

namespace pelmor::windows::smbios {
namespace {

bool is_blank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Returns a view into the caller's text, which must outlive the result. Text made only of blanks
// becomes empty.
std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && is_blank(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// Changes only A to Z, independent of the locale; bytes of multi-byte characters pass through
// untouched.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Entries must be lower case, because they are compared with lowered text.
constexpr std::string_view kPlaceholders[] = {"n/a", "unknown", "undefined", "not specified",
                                              "to be filled by o.e.m."};

// True for a listed filler text and for a short hexadecimal code in place of a name. Expects
// trimmed, lowered input.
bool is_placeholder(std::string_view lowered) {
  if (std::ranges::find(kPlaceholders, lowered) != std::end(kPlaceholders)) return true;
  // Trailing "h" marks are dropped before the hexadecimal test: "04cdh" becomes "04cd" and counts
  // as a placeholder, while "micron" fails on its "m". Empty text passes too, since no character
  // contradicts it, so a missing manufacturer is also replaced.
  std::string_view code = lowered;
  while (!code.empty() && code.back() == 'h') code.remove_suffix(1);
  if (code.size() > 6) return false;
  return std::ranges::all_of(
      code, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

struct MakerRule {
  std::string_view maker;
  // Sized for the longest row, Corsair's. Shorter rows leave empty views at the end, which the
  // search has to skip.
  std::array<std::string_view, 11> prefixes;
  std::size_t minimum_length = 0;  // 0: the prefix's own length
};

// Prefixes must be upper case, as the part number is uppercased before the comparison. No prefix
// here begins another one, so the order of the rows does not affect the result; a new overlapping
// prefix would make it matter, as the first match wins.
constexpr MakerRule kMakerRules[] = {
    {"Corsair", {"CMK", "CMW", "CMT", "CMD", "CMH", "CMP", "CMR", "CMS", "CMV", "CM4X", "CM5X"}},
    {"G.Skill", {"F4-", "F5-"}},
    {"Kingston", {"KF", "KVR", "KHX"}},
    {"Crucial", {"CT", "BL"}},
    {"Micron", {"MTA", "MTC"}},
    {"Samsung", {"M378", "M471", "M393"}},
    {"SK Hynix", {"HMA", "HMCG", "HMT", "HMN"}},
    {"TeamGroup", {"TLZD", "TF1", "TED", "TTZD"}},
    {"ADATA", {"AX4U", "AX5U", "AD4U", "AD5U"}},
    {"Transcend", {"TS"}, 5},
    {"Patriot", {"PV", "PSP"}},
    {"PNY", {"MD"}, 5},
    {"Nanya", {"NT"}, 5},
    {"Ramaxel", {"RMSA", "RMT", "RMR"}},
};

// Index is the value minus 1, as the codes start at 1: 9 is "DIMM" and 13 is "SODIMM".
constexpr std::string_view kFormFactors[] = {
    "Other", "Unknown", "SIMM", "SIP",  "Chip",         "DIP",  "ZIP",    "Proprietary",
    "DIMM",  "TSOP",    "Row of chips", "RIMM", "SODIMM", "SRIMM", "FB-DIMM", "Die"};

// Index = type; empty = "Unknown".
constexpr std::string_view kMemoryTypes[] = {"",
                                             "Other",
                                             "",
                                             "DRAM",
                                             "EDRAM",
                                             "VRAM",
                                             "SRAM",
                                             "RAM",
                                             "ROM",
                                             "FLASH",
                                             "EEPROM",
                                             "FEPROM",
                                             "EPROM",
                                             "CDRAM",
                                             "3DRAM",
                                             "SDRAM",
                                             "SGRAM",
                                             "RDRAM",
                                             "DDR",
                                             "DDR2",
                                             "DDR2 FB-DIMM",
                                             "",
                                             "",
                                             "",
                                             "DDR3",
                                             "FBD2",
                                             "DDR4",
                                             "LPDDR",
                                             "LPDDR2",
                                             "LPDDR3",
                                             "LPDDR4",
                                             "Logical non-volatile device",
                                             "HBM",
                                             "HBM2",
                                             "DDR5",
                                             "LPDDR5",
                                             "HBM3"};

}  // namespace

std::string_view form_factor_name(std::uint8_t value) {
  if (value >= 1 && value <= std::size(kFormFactors)) return kFormFactors[value - 1];
  return "Unknown";
}

// Values past the table and the empty gaps inside it, such as 21 to 23, both give "Unknown".
std::string_view memory_type_name(std::uint8_t value) {
  if (value < std::size(kMemoryTypes) && !kMemoryTypes[value].empty()) return kMemoryTypes[value];
  return "Unknown";
}

std::string normalize_memory_manufacturer(std::string_view raw, std::string_view part_number) {
  const std::string_view kept = trim(raw);
  if (!is_placeholder(ascii_lower(kept))) return std::string(kept);
  const std::string part = base::ascii_uppered(trim(part_number));
  for (const MakerRule& rule : kMakerRules) {
    for (std::string_view prefix : rule.prefixes) {
      // Every text starts with an empty prefix, so without this skip an unused slot would match
      // any part number.
      if (prefix.empty()) continue;
      // Two-letter prefixes can ask for a longer part number to avoid chance hits: with a minimum
      // of 5, "TS1" is not taken as Transcend but "TS512" is.
      const std::size_t minimum = rule.minimum_length == 0 ? prefix.size() : rule.minimum_length;
      if (part.starts_with(prefix) && part.size() >= minimum) return std::string(rule.maker);
    }
  }
  return std::string(raw);
}

// Each length test equals the field's offset plus its size, for example 0x0A + 2 = 12. That keeps
// the dereferenced optionals filled, provided `formatted` holds `length` bytes, as
// smbios_structures builds it. Change a test and its offset together.
SmbiosMemoryDevice decode_memory_device(const SmbiosStructure& structure) {
  SmbiosMemoryDevice device;
  const std::size_t len = structure.length;
  if (len >= 12) device.data_width = *structure.word_at(0x0A);
  const std::optional<std::uint16_t> total = len >= 10 ? structure.word_at(0x08) : std::nullopt;
  // A total width that is absent or 0xFFFF takes the data width, which must therefore be read
  // first. Equal widths then yield no ECC support.
  device.total_width = (!total || *total == 0xFFFF) ? device.data_width : *total;
  if (len >= 14) {
    const std::uint16_t size = *structure.word_at(0x0C);
    device.raw_size = size;
    // Must come before the test of the top bit, which 0xFFFF also has set. Both values give
    // capacity 0; `raw_size` still tells them apart.
    if (size == 0 || size == 0xFFFF) {
      device.capacity_bytes = 0;
    } else if (size == 0x7FFF) {
      // 0x7FFF sends the reader to the 32-bit size in megabytes: 32768 there gives 34359738368
      // bytes. A structure too short for that field gives 0.
      device.capacity_bytes = len >= 32 ? std::uint64_t{*structure.dword_at(0x1C)} << 20 : 0;
    } else if ((size & 0x8000) != 0) {
      // The top bit selects kilobytes: 0x8200 is 512 KB, or 524288 bytes. Without it the unit is
      // megabytes, so 0x4000 is 16 GiB.
      device.capacity_bytes = std::uint64_t{size & 0x7FFFu} << 10;
    } else {
      device.capacity_bytes = std::uint64_t{size} << 20;
    }
  }
  if (len >= 15) device.form_factor = std::string(form_factor_name(*structure.byte_at(0x0E)));
  if (len >= 17) device.device_locator = structure_string(structure, 0x10);
  if (len >= 18) device.bank_label = structure_string(structure, 0x11);
  if (len >= 19) {
    const std::uint8_t type = *structure.byte_at(0x12);
    device.smbios_memory_type = type;
    device.memory_type = std::string(memory_type_name(type));
  }
  if (len >= 23) {
    const std::uint16_t speed = *structure.word_at(0x15);
    if (speed != 0xFFFF) {
      device.speed_mts = speed;
    } else if (len >= 88) {
      // 0xFFFF in the word defers to the wider field, of which the low 31 bits are kept. If that
      // field is absent, the speed stays 0.
      device.speed_mts = *structure.dword_at(0x54) & 0x7FFFFFFFu;
    }
    // Starting value for structures without a usable configured speed; the block below overwrites
    // it when one is present.
    device.configured_speed_mts = device.speed_mts;
  }
  if (len >= 34) {
    const std::uint16_t configured = *structure.word_at(0x20);
    if (configured != 0xFFFF) {
      device.configured_speed_mts = configured;
    } else if (len >= 92) {
      device.configured_speed_mts = *structure.dword_at(0x58) & 0x7FFFFFFFu;
    }
  }
  if (len >= 40) device.configured_voltage_mv = *structure.word_at(0x26);
  std::string manufacturer = len >= 24 ? structure_string(structure, 0x17) : std::string();
  if (len >= 25) device.serial_number = structure_string(structure, 0x18);
  if (len >= 27) device.part_number = structure_string(structure, 0x1A);
  device.manufacturer = normalize_memory_manufacturer(manufacturer, device.part_number);
  // Needs both widths: 72 total bits over 64 data bits means extra bits for ECC. An unknown data
  // width of 0 never counts.
  device.ecc_support = device.data_width != 0 && device.total_width > device.data_width;
  // 34 and 35 are DDR5 and LPDDR5 in the type table above.
  device.has_on_die_ecc = device.smbios_memory_type == 34 || device.smbios_memory_type == 35;
  return device;
}

// An error in any table discards the devices already collected, so callers never get a partial
// list.
base::Result<std::vector<SmbiosMemoryDevice>, WindowsError> smbios_memory_device_records(
    FirmwareTables& tables) {
  std::vector<SmbiosMemoryDevice> devices;
  for (std::uint32_t id : smbios_table_ids(tables)) {
    auto raw = tables.smbios_table(id);
    if (!raw) return base::Unexpected(std::move(raw.error()));
    auto structures = smbios_structures(*raw);
    if (!structures) return base::Unexpected(std::move(structures.error()));
    for (const SmbiosStructure& structure : *structures) {
      if (structure.structure_type == kMemoryDevice) {
        devices.push_back(decode_memory_device(structure));
      }
    }
  }
  return devices;
}

}  // namespace pelmor::windows::smbios
