// The shared behaviour of the firmware tables, the processor and machine facts and the registry's
// stored bytes: the simulated machine and the real one answer alike. Only what holds on every
// machine is checked (Wine's SMBIOS table has no processor or memory structures, for one).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <set>
#include <vector>

#include "core/windows/firmware_tables.hpp"
#include "core/windows/smbios/memory_devices.hpp"
#include "core/windows/smbios/smbios.hpp"
#include "core/windows/system_info.hpp"
#include "machine_suite.hpp"

namespace pelmor::windows::testing {
namespace {

// Reads firmware, processor and registry data as raw bytes and checks its structure: lengths,
// offsets inside a buffer, and counts that two separate calls have to agree on. Calls that fill a
// caller's buffer are made twice, first with an empty buffer to fail and learn the size, then with
// one of that size. The registry case works the other way round, writing typed values under its
// test key and comparing the bytes stored for them.
constexpr std::string_view kHardwareTestBase = "Software\\pelmor-test";

TEST_P(MachineTest, SmbiosTablesReadAndWalk) {
  FirmwareTables& tables = machine().firmware_tables();
  const std::vector<std::uint32_t> ids = smbios::smbios_table_ids(tables);
  ASSERT_FALSE(ids.empty());
  auto raw = tables.smbios_table(ids.front());
  ASSERT_TRUE(raw) << raw.error().display();
  // Windows puts an eight-byte header with versions and a length before the structures, so
  // anything shorter cannot be walked.
  ASSERT_GE(raw->size(), 8u);
  auto structures = smbios::smbios_structures(*raw);
  ASSERT_TRUE(structures) << structures.error().display();
  std::set<int> types;
  for (const auto& structure : *structures) {
    types.insert(structure.structure_type);
    // The length counts the structure's own four-byte header of type, length and handle, so it can
    // never be below 4. The formatted part includes that header, and the strings after it are not
    // counted.
    EXPECT_GE(structure.length, 4);
    EXPECT_EQ(structure.formatted.size(), structure.length);
  }
  EXPECT_TRUE(types.contains(0)) << "a BIOS structure";
  EXPECT_TRUE(types.contains(1)) << "a system structure";
  // Either may be missing on a machine, but reading them never fails on a sound table.
  auto devices = smbios::smbios_memory_device_records(tables);
  EXPECT_TRUE(devices) << devices.error().display();
  auto socket = smbios::read_processor_socket(tables);
  EXPECT_TRUE(socket) << socket.error().display();
  // Two layers are opened here: the read has to succeed, the socket itself may be absent, but a
  // socket that is present must have a name.
  if (socket && *socket) {
    EXPECT_FALSE((*socket)->empty());
  }
}

TEST_P(MachineTest, ProcessorCountsAgree) {
  SystemInfo& info = machine().system_info();
  const SystemInfoRecord plain = info.system_info();
  const SystemInfoRecord native = info.native_system_info();
  EXPECT_EQ(plain.processor_architecture, kProcessorArchitectureAmd64);
  EXPECT_EQ(native, plain);
  ASSERT_GE(plain.number_of_processors, 1u);

  std::uint32_t needed = 0;
  auto probe = info.logical_processor_information(kRelationAll, {}, needed);
  ASSERT_FALSE(probe);
  EXPECT_EQ(probe.error().win32_code(), kErrorInsufficientBuffer);
  ASSERT_GT(needed, 0u);
  std::vector<std::uint8_t> buffer(needed, 0);
  // Carries the buffer's capacity into the call and the number of bytes written out of it.
  std::uint32_t filled = needed;
  auto read = info.logical_processor_information(kRelationAll, buffer, filled);
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(filled, needed);
  // Every record lies inside the bytes filled, and the cores hold every logical processor.
  std::size_t offset = 0;
  std::size_t cores = 0;
  std::size_t logical = 0;
  while (offset < filled) {
    // The two header fields, relation and size, have to lie inside the filled bytes before they
    // are copied out.
    ASSERT_LE(offset + 8, filled);
    std::uint32_t relation = 0;
    std::uint32_t size = 0;
    std::memcpy(&relation, buffer.data() + offset, 4);
    std::memcpy(&size, buffer.data() + offset + 4, 4);
    // A size of 0 would leave offset where it is and the loop would never end.
    ASSERT_GE(size, 8u);
    ASSERT_LE(offset + size, filled);
    if (relation == kRelationProcessorCore) {
      ++cores;
      std::uint64_t mask = 0;
      // The first group's affinity mask follows the 8-byte record header and 24 bytes of core
      // fields. Each set bit is one logical processor: a core with mask 0b11 adds 2, so eight such
      // cores give 16.
      std::memcpy(&mask, buffer.data() + offset + 32, 8);
      logical += static_cast<std::size_t>(std::popcount(mask));
    }
    offset += size;
  }
  EXPECT_GE(cores, 1u);
  EXPECT_EQ(logical, plain.number_of_processors);

  std::vector<std::uint8_t> power(plain.number_of_processors * kProcessorPowerRecordSize, 0);
  // The call returns an NTSTATUS, where negative values are errors, so the check is for zero or
  // more.
  EXPECT_GE(info.power_information(kProcessorInformationLevel, power), 0);
  std::uint32_t first_number = 1;
  std::memcpy(&first_number, power.data(), 4);
  EXPECT_EQ(first_number, 0u);
}

TEST_P(MachineTest, CpuidNamesItsVendor) {
  const auto leaf0 = machine().system_info().cpuid(0);
  EXPECT_GE(leaf0[0], 1u);
  std::string vendor;
  // CPUID spreads the vendor text over EBX, EDX and ECX in that order, hence indexes 1, 3, 2. Each
  // word holds its first character in the lowest byte: 0x64636261 reads as "abcd".
  for (std::uint32_t word : {leaf0[1], leaf0[3], leaf0[2]}) {
    for (int i = 0; i < 4; ++i) vendor.push_back(static_cast<char>((word >> (8 * i)) & 0xFF));
  }
  EXPECT_TRUE(std::ranges::all_of(vendor, [](char c) { return c >= 0x20 && c < 0x7F; })) << vendor;
}

TEST_P(MachineTest, MachineFacts) {
  SystemInfo& info = machine().system_info();
  auto memory = info.installed_memory_kb();
  ASSERT_TRUE(memory) << memory.error().display();
  EXPECT_GT(*memory, 0u);

  std::uint32_t size = 0;
  auto probe = info.computer_name({}, size);
  ASSERT_FALSE(probe);
  EXPECT_EQ(probe.error().win32_code(), 111u);
  ASSERT_GT(size, 1u);
  std::vector<char16_t> name(size + 1, u'\0');
  std::uint32_t length = size;
  auto read = info.computer_name(name, length);
  ASSERT_TRUE(read) << read.error().display();
  // The probe's size includes the terminating null and the read's length does not: a four-letter
  // name gives 5 and then 4.
  EXPECT_EQ(length + 1, size);
  EXPECT_EQ(name[length], u'\0');

  // A fixed moment keeps the answer independent of the day the test runs, since daylight saving
  // can change the offset. The bounds are 14 hours, or 840 minutes, either way.
  const auto offset = info.utc_offset_minutes(1700000000);
  ASSERT_TRUE(offset.has_value());
  EXPECT_GE(*offset, -14 * 60);
  EXPECT_LE(*offset, 14 * 60);
}

TEST_P(MachineTest, RawValuesAreTheStoredBytes) {
  auto key = registry().create_key(RegistryRoot::current_user, kHardwareTestBase);
  ASSERT_TRUE(key) << key.error().display();
  ASSERT_TRUE(key->set_value("Text", RegSz{"ab"}));
  ASSERT_TRUE(key->set_value("Blob", RegBinary{{1, 2, 3}}));
  ASSERT_TRUE(key->set_value("Empty", RegBinary{}));
  auto text = key->get_raw_value("Text");
  ASSERT_TRUE(text) << text.error().display();
  // Text is stored as UTF-16, low byte first, with its terminator, so two letters take six bytes.
  EXPECT_EQ(*text, (RawRegistryValue{kRegSz, {'a', 0, 'b', 0, 0, 0}}));
  auto blob = key->get_raw_value("Blob");
  ASSERT_TRUE(blob);
  EXPECT_EQ(*blob, (RawRegistryValue{kRegBinary, {1, 2, 3}}));
  auto empty = key->get_raw_value("Empty");
  ASSERT_TRUE(empty);
  // A value of no bytes is a successful read with an empty payload, unlike a name that does not
  // exist.
  EXPECT_EQ(*empty, (RawRegistryValue{kRegBinary, {}}));
  auto missing = key->get_raw_value("Missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().win32_code(), kErrorFileNotFound);
}

}  // namespace
}  // namespace pelmor::windows::testing
