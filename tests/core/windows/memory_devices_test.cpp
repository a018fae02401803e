// Decoding of SMBIOS memory devices: sizes, speeds, widths, names and the maker rules, with the
// fields a short structure does not reach left at their defaults.
#include "core/windows/smbios/memory_devices.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/windows/sim/sim_firmware_tables.hpp"

namespace pelmor::windows::smbios {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A memory device of `length` bytes; strings: 1 locator, 2 bank, 3 maker, 4 serial, 6 part.
struct Device {
  // 0x5C is 92 bytes, which ends exactly after the last field written below: four bytes at 0x58.
  // Tests lower it to act out older, shorter layouts.
  std::uint8_t length = 0x5C;
  std::uint16_t total_width = 64;
  std::uint16_t data_width = 64;
  // A size word counts megabytes while its top bit is clear, so 0x4000 is 16384 MB, or 16 GiB.
  std::uint16_t size = 0x4000;
  std::uint8_t form_factor = 9;
  std::uint8_t memory_type = 26;
  std::uint16_t speed = 3200;
  std::uint32_t extended_size = 0;
  std::uint16_t configured_speed = 3000;
  std::uint16_t voltage = 1200;
  std::uint32_t extended_speed = 0;
  std::uint32_t extended_configured_speed = 0;
  std::string maker = "Kingston";
  std::string part = "KF432C16BB/16";

  // Builds the fixed part at its declared length. Fields are written by offset, and bytes that
  // fall beyond the length are dropped, so lowering the length is enough to cut fields off, even
  // in the middle of one.
  Bytes formatted() const {
    Bytes b(length, 0);
    // Writes little-endian, low byte first: 3200 is 0x0C80 and lands as 80 0C. The bound is
    // checked for each byte, so a short structure never writes outside the buffer.
    auto put = [&b](std::size_t at, std::uint64_t value, std::size_t width) {
      for (std::size_t i = 0; i < width && at + i < b.size(); ++i) {
        b[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
      }
    };
    put(0, kMemoryDevice, 1);
    put(1, length, 1);
    put(0x08, total_width, 2);
    put(0x0A, data_width, 2);
    put(0x0C, size, 2);
    put(0x0E, form_factor, 1);
    // String fields hold a one-based number into the strings that follow the fixed part, with 0
    // meaning no string. The numbers written here must match the order in which decode() appends
    // the texts.
    put(0x10, 1, 1);
    put(0x11, 2, 1);
    put(0x12, memory_type, 1);
    put(0x15, speed, 2);
    put(0x17, 3, 1);
    put(0x18, 4, 1);
    put(0x19, 5, 1);
    put(0x1A, 6, 1);
    put(0x1C, extended_size, 4);
    put(0x20, configured_speed, 2);
    put(0x26, voltage, 2);
    put(0x54, extended_speed, 4);
    put(0x58, extended_configured_speed, 4);
    return b;
  }

  // Appends the six strings, each closed by a zero, and hands the decoder spans into a local
  // buffer. The spans die with this call, so the decoded result has to hold its own text; the
  // tests read it afterwards.
  SmbiosMemoryDevice decode() const {
    Bytes all = formatted();
    for (const std::string& text : {std::string("DIMM A1"), std::string("BANK 0"), maker,
                                    std::string("1234"), std::string("Tag"), part}) {
      all.insert(all.end(), text.begin(), text.end());
      all.push_back(0);
    }
    all.push_back(0);
    // The string span leaves out the last two bytes: the zero closing the last string and the one
    // closing the set. Its end is computed from the buffer size, so an empty maker in the middle
    // does not cut off the later strings.
    SmbiosStructure structure{kMemoryDevice, length, std::span(all).first(length),
                              std::span(all).subspan(length, all.size() - length - 2)};
    return decode_memory_device(structure);
  }
};

TEST(MemoryDevice, FullStructure) {
  const SmbiosMemoryDevice device = Device{}.decode();
  EXPECT_EQ(device.capacity_bytes, 16ull << 30);
  EXPECT_EQ(device.raw_size, 0x4000);
  EXPECT_EQ(device.speed_mts, 3200u);
  EXPECT_EQ(device.configured_speed_mts, 3000u);
  EXPECT_EQ(device.configured_voltage_mv, 1200u);
  EXPECT_EQ(device.device_locator, "DIMM A1");
  EXPECT_EQ(device.bank_label, "BANK 0");
  EXPECT_EQ(device.form_factor, "DIMM");
  EXPECT_EQ(device.memory_type, "DDR4");
  EXPECT_EQ(device.smbios_memory_type, 26);
  EXPECT_EQ(device.manufacturer, "Kingston");
  EXPECT_EQ(device.serial_number, "1234");
  EXPECT_EQ(device.part_number, "KF432C16BB/16");
  EXPECT_FALSE(device.ecc_support);
  EXPECT_FALSE(device.has_on_die_ecc);
}

// With 21 bytes the last offset is 0x14. The memory type at 0x12 is still inside, while the speed
// at 0x15 and the string numbers from 0x17 on are not, so those stay zero or empty.
TEST(MemoryDevice, EarlyLayoutLeavesLaterFieldsAtDefaults) {
  Device early;
  early.length = 21;
  const SmbiosMemoryDevice device = early.decode();
  EXPECT_EQ(device.data_width, 64);
  EXPECT_EQ(device.total_width, 64);
  EXPECT_EQ(device.capacity_bytes, 16ull << 30);
  EXPECT_EQ(device.form_factor, "DIMM");
  EXPECT_EQ(device.device_locator, "DIMM A1");
  EXPECT_EQ(device.bank_label, "BANK 0");
  EXPECT_EQ(device.memory_type, "DDR4");
  EXPECT_EQ(device.speed_mts, 0u);
  EXPECT_EQ(device.configured_speed_mts, 0u);
  EXPECT_EQ(device.configured_voltage_mv, 0u);
  EXPECT_EQ(device.manufacturer, "");
  EXPECT_EQ(device.serial_number, "");
  EXPECT_EQ(device.part_number, "");

  // Nine bytes end at offset 0x08, half way through the two-byte total width. Nothing is decoded
  // then, and the result equals a default record.
  Device tiny;
  tiny.length = 9;
  const SmbiosMemoryDevice nothing = tiny.decode();
  EXPECT_EQ(nothing, SmbiosMemoryDevice{});
}

TEST(MemoryDevice, SizeWords) {
  struct Case {
    std::uint16_t size;
    std::uint8_t length;
    std::uint32_t extended;
    std::uint64_t expected;
  };
  // With the top bit set the word counts kilobytes: 0x8400 is 0x400, or 1024 KB, which is 1 MiB.
  // 0x7FFF sends the decoder to the four bytes at 0x1C, so 32 bytes reach them and 28 do not,
  // giving 0. 0xFFFF means an unknown size and also gives 0.
  const Case cases[] = {
      {0x8400, 0x5C, 0, 1ull << 20},          {0x4000, 0x5C, 0, 16ull << 30},
      {0x7FFF, 32, 32768, 32ull << 30},       {0x7FFF, 28, 32768, 0},
      {0xFFFF, 0x5C, 0, 0},                   {0, 0x5C, 0, 0},
      {0x7FFF, 0x5C, 0xFFFFFFFFu, 0xFFFFFFFFull << 20},
  };
  for (const Case& one : cases) {
    Device device;
    device.size = one.size;
    device.length = one.length;
    device.extended_size = one.extended;
    const SmbiosMemoryDevice decoded = device.decode();
    EXPECT_EQ(decoded.capacity_bytes, one.expected) << std::hex << one.size;
    // The raw word is kept even where the capacity comes out as 0, which lets a caller tell an
    // empty slot (0) from an unknown size (0xFFFF).
    EXPECT_EQ(decoded.raw_size, one.size);
  }
}

TEST(MemoryDevice, SpeedsAndWidths) {
  // 0xFFFF in a speed word points to the 32-bit field at 0x54 or 0x58. Without its top bit
  // 0x80001F40 is 0x1F40, or 8000.
  Device extended;
  extended.speed = 0xFFFF;
  extended.configured_speed = 0xFFFF;
  extended.extended_speed = 0x80001F40;  // the top bit is not part of the speed
  extended.extended_configured_speed = 7600;
  EXPECT_EQ(extended.decode().speed_mts, 8000u);
  EXPECT_EQ(extended.decode().configured_speed_mts, 7600u);

  // Forty bytes end before 0x54, so the 0xFFFF words have no extended value to turn to and both
  // speeds become 0.
  Device forty = extended;
  forty.length = 40;
  EXPECT_EQ(forty.decode().speed_mts, 0u);
  EXPECT_EQ(forty.decode().configured_speed_mts, 0u);

  // Thirty bytes end before the configured speed at 0x20, and the rated speed of 3200 stands in
  // for it. The next case gets the same fallback from an unknown configured speed.
  Device thirty;
  thirty.length = 30;
  EXPECT_EQ(thirty.decode().configured_speed_mts, 3200u);

  Device configured_unknown;
  configured_unknown.length = 40;
  configured_unknown.configured_speed = 0xFFFF;
  EXPECT_EQ(configured_unknown.decode().configured_speed_mts, 3200u);

  // Error correction is read from the extra width: 72 total bits over 64 data bits. An unknown
  // total width takes the data width, leaving no extra bits, and a data width of 0 rules the
  // comparison out.
  Device ecc;
  ecc.total_width = 72;
  EXPECT_TRUE(ecc.decode().ecc_support);
  Device unknown_total;
  unknown_total.total_width = 0xFFFF;
  EXPECT_EQ(unknown_total.decode().total_width, 64);
  EXPECT_FALSE(unknown_total.decode().ecc_support);
  Device no_data;
  no_data.data_width = 0;
  no_data.total_width = 72;
  EXPECT_FALSE(no_data.decode().ecc_support);
}

TEST(MemoryDevice, TypeAndFormFactorNames) {
  EXPECT_EQ(memory_type_name(21), "Unknown");
  EXPECT_EQ(memory_type_name(2), "Unknown");
  EXPECT_EQ(memory_type_name(0), "Unknown");
  EXPECT_EQ(memory_type_name(37), "Unknown");
  EXPECT_EQ(memory_type_name(20), "DDR2 FB-DIMM");
  EXPECT_EQ(memory_type_name(24), "DDR3");
  EXPECT_EQ(memory_type_name(31), "Logical non-volatile device");
  EXPECT_EQ(memory_type_name(36), "HBM3");
  EXPECT_EQ(form_factor_name(0), "Unknown");
  EXPECT_EQ(form_factor_name(13), "SODIMM");
  EXPECT_EQ(form_factor_name(16), "Die");
  EXPECT_EQ(form_factor_name(17), "Unknown");

  Device lpddr5;
  lpddr5.memory_type = 35;
  EXPECT_EQ(lpddr5.decode().memory_type, "LPDDR5");
  EXPECT_TRUE(lpddr5.decode().has_on_die_ecc);
  Device type21;
  // An unnamed type still keeps its number, so the record does not lose what the firmware said.
  type21.memory_type = 21;
  EXPECT_EQ(type21.decode().memory_type, "Unknown");
  EXPECT_EQ(type21.decode().smbios_memory_type, 21);
}

TEST(MemoryDevice, MakerRules) {
  struct Case {
    std::string maker;
    std::string part;
    std::string expected;
  };
  // A placeholder maker gives way to what the part number's prefix tells, ignoring case and outer
  // spaces. A real maker is only trimmed and wins over the part, as Kingston does over CMK32.
  // Where nothing matches, the maker's text stays: TS1 and MD4 are not enough to name one.
  const Case cases[] = {
      {"Unknown", "cmk32gx4m2e3200c16", "Corsair"},
      {"NOT SPECIFIED", "CMK32GX4", "Corsair"},
      {"04CD", "F4-3600C16-16GTZNC", "G.Skill"},
      {"80ceh", "M378A2K43CB1-CTD", "Samsung"},
      {"", "  ct16g4dfra32a ", "Crucial"},
      {"0198", "XYZ-123", "0198"},
      {"859B00000000", "CT16G4", "859B00000000"},
      {"To Be Filled By O.E.M.", "TS1", "To Be Filled By O.E.M."},
      {"n/a", "TS512MLK64W6H", "Transcend"},
      {"n/a", "MD4", "n/a"},
      {"n/a", "MD16GSD", "PNY"},
      {"  Kingston  ", "CMK32", "Kingston"},
      {"Undefined", "HMA82GU6CJR8N-XN", "SK Hynix"},
      {"Undefined", "RMSA3270ME86H9F-2666", "Ramaxel"},
  };
  for (const Case& one : cases) {
    EXPECT_EQ(normalize_memory_manufacturer(one.maker, one.part), one.expected)
        << one.maker << " / " << one.part;
  }
}

TEST(MemoryDevice, RecordsOfEveryTableInOrder) {
  sim::SimFirmwareTables tables(std::make_shared<sim::Faults>(
      std::vector<std::string_view>{"firmware_tables.list", "firmware_tables.read"}));
  Device slot;
  Bytes data = slot.formatted();
  // A seed carries type and handle separately, so the four header bytes are cut from the data.
  // Leaving them in would shift each field by four.
  data.erase(data.begin(), data.begin() + 4);
  std::vector<sim::SmbiosStructureSeed> first{{17, 1, data, {"A", "B", "04CD", "S", "T", "F4-1"}},
                                              {4, 2, Bytes(20, 0), {}}};
  tables.set_table(0, sim::build_smbios_table(3, 3, first));
  // A slot of size 0 still yields a record, while the type 4 structure in the first table yields
  // none.
  Device empty;
  empty.size = 0;
  Bytes empty_data = empty.formatted();
  empty_data.erase(empty_data.begin(), empty_data.begin() + 4);
  tables.set_table(1, sim::build_smbios_table(3, 3, {{17, 1, empty_data, {"C"}}}));
  auto records = smbios_memory_device_records(tables);
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 2u);
  EXPECT_EQ((*records)[0].manufacturer, "G.Skill");
  EXPECT_EQ((*records)[0].device_locator, "A");
  EXPECT_EQ((*records)[1].raw_size, 0);
  EXPECT_EQ((*records)[1].device_locator, "C");

  // Table 0 is still whole, yet one truncated table fails the entire call instead of returning a
  // shorter list.
  tables.set_table(1, Bytes{0, 3, 3, 0, 50, 0, 0, 0});
  auto failed = smbios_memory_device_records(tables);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Raw SMBIOS payload was truncated");
}

}  // namespace
}  // namespace pelmor::windows::smbios
