// The SMBIOS walk, its strings and the processor socket, over hostile and well-formed tables.
// Every table is copied into a buffer of exactly its size, so AddressSanitizer sees an overread.
#include "core/windows/smbios/smbios.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/windows/sim/sim_firmware_tables.hpp"

namespace pelmor::windows::smbios {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The 8-byte header with `length` and then `data`.
Bytes raw_table(const Bytes& data, std::optional<std::uint32_t> length = std::nullopt) {
  // Passing a length lets the header disagree with the data that follows; otherwise the two match.
  const std::uint32_t declared = length.value_or(static_cast<std::uint32_t>(data.size()));
  // The length takes bytes 4 to 7, lowest byte first: 100 is stored as 100, 0, 0, 0, and
  // 0xFFFFFFFF as four bytes of 255.
  Bytes raw{0, 3, 3, 0, static_cast<std::uint8_t>(declared), static_cast<std::uint8_t>(declared >> 8),
            static_cast<std::uint8_t>(declared >> 16), static_cast<std::uint8_t>(declared >> 24)};
  raw.insert(raw.end(), data.begin(), data.end());
  return raw;
}

// Reduces a walk to one comparable text, either "ok" with the number of structures or the error
// message. Every failure must also carry kEFail.
std::string walk_message(const Bytes& raw) {
  const auto exact = std::make_unique<std::uint8_t[]>(raw.size());
  std::copy(raw.begin(), raw.end(), exact.get());
  // The structures view the buffer in exact, which is freed on return, so only the count or the
  // message may leave this function.
  auto walked = smbios_structures(std::span<const std::uint8_t>(exact.get(), raw.size()));
  if (walked) return "ok " + std::to_string(walked->size());
  EXPECT_EQ(walked.error().code(), kEFail);
  return walked.error().message();
}

struct WalkCase {
  std::string name;
  Bytes raw;
  std::string expected;
};

TEST(SmbiosWalk, HostileAndWellFormedTables) {
  // One byte short of the declared 100, next to the table that fits exactly, to pin the boundary
  // of the length check.
  Bytes truncated = raw_table(Bytes(99, 0), 100);
  Bytes exact_hundred = raw_table(Bytes(100, 0), 100);
  // 100 zero bytes: a type-0 structure of length 0 fails at once.
  const std::vector<WalkCase> cases = {
      {"seven_bytes", Bytes(7, 0), "Raw SMBIOS payload was shorter than the 8-byte header"},
      {"length_past_buffer", truncated, "Raw SMBIOS payload was truncated"},
      {"length_fits", exact_hundred, "SMBIOS structure 0 had an invalid length"},
      {"huge_length", raw_table({}, 0xFFFFFFFFu), "Raw SMBIOS payload was truncated"},
      {"length_three", raw_table({1, 2, 3}), "ok 0"},
      {"length_zero", raw_table({}), "ok 0"},
      {"short_structure_17", raw_table({17, 3, 0, 0, 0, 0}), "SMBIOS structure 17 had an invalid length"},
      {"end_first", raw_table({127, 0, 0, 0, 17, 3, 0, 0}), "ok 0"},
      {"past_bounds", raw_table({4, 40, 0, 0, 0, 0}), "SMBIOS structure 4 exceeded the table bounds"},
      {"no_string_area", raw_table({1, 4, 0, 0}),
       "SMBIOS structure was missing the terminating double-null string list"},
      {"one_nul_only", raw_table({1, 4, 0, 0, 0}),
       "SMBIOS structure was missing the terminating double-null string list"},
      {"strings_without_end", raw_table({1, 4, 0, 0, 'A', 0, 'B', 0}),
       "SMBIOS structure was missing the terminating double-null string list"},
      {"two_structures", raw_table({1, 4, 0, 0, 0, 0, 2, 4, 1, 0, 'x', 0, 0}), "ok 2"},
      {"short_tail_ends_quietly", raw_table({1, 4, 0, 0, 0, 0, 9, 9, 9}), "ok 1"},
      {"end_with_bad_length", raw_table({1, 4, 0, 0, 0, 0, 127, 0, 0, 0}), "ok 1"},
  };
  // A structure starts with four bytes, so fewer than four left over end the walk without an
  // error: three bytes give "ok 0", and three stray bytes after a good structure give "ok 1". Type
  // 127 ends the walk before its length is checked, which is why a length of 0 passes there but
  // fails for type 0. A single NUL after the formatted bytes is not enough, even when no strings
  // follow.
  for (const WalkCase& one : cases) {
    EXPECT_EQ(walk_message(one.raw), one.expected) << one.name;
  }
}

TEST(SmbiosWalk, StructuresViewTheirOwnBytes) {
  // Five formatted bytes, the string "Ab" and two NULs, then a structure without strings, then the
  // end marker, which is not counted.
  const Bytes raw = raw_table({1, 5, 0x10, 0, 7, 'A', 'b', 0, 0, 2, 4, 0, 0, 0, 0, 127, 4, 0, 0, 0, 0});
  auto walked = smbios_structures(raw);
  ASSERT_TRUE(walked);
  ASSERT_EQ(walked->size(), 2u);
  const SmbiosStructure& first = (*walked)[0];
  EXPECT_EQ(first.structure_type, 1);
  EXPECT_EQ(first.length, 5);
  // The formatted part includes the four header bytes, so the offsets below count from the start
  // of the structure.
  EXPECT_EQ(Bytes(first.formatted.begin(), first.formatted.end()), (Bytes{1, 5, 0x10, 0, 7}));
  EXPECT_EQ(Bytes(first.strings.begin(), first.strings.end()), (Bytes{'A', 'b'}));
  EXPECT_EQ(first.byte_at(4), 7);
  EXPECT_EQ(first.byte_at(5), std::nullopt);
  EXPECT_EQ(first.word_at(2), 0x0010);
  EXPECT_EQ(first.word_at(4), std::nullopt);
  // Offsets 1 to 4 hold 5, 0x10, 0 and 7, read lowest byte first. Starting at 2 would need offset
  // 5, which lies outside the length of 5, so the answer is empty, not a partial value.
  EXPECT_EQ(first.dword_at(1), 0x07001005u);
  EXPECT_EQ(first.dword_at(2), std::nullopt);
  // A structure without strings: its area is empty and the next starts after the two NULs.
  EXPECT_TRUE((*walked)[1].strings.empty());
  EXPECT_EQ((*walked)[1].structure_type, 2);
}

TEST(SmbiosStrings, NumberedPiecesTrimmedAndDecoded) {
  // Strings are numbered from 1, and 0 means none. The empty piece between "A" and "B" takes no
  // number, so "B" is 2. The last piece has no closing NUL and still counts; its 0xC3 cannot be
  // followed by 0x28 in UTF-8, so it becomes U+FFFD and the "(" stays.
  const Bytes area{'A', 0, 0, 'B', 0, ' ', 'c', ' ', 0, 0xC3, 0x28};
  EXPECT_EQ(smbios_string(area, 0), "");
  EXPECT_EQ(smbios_string(area, 1), "A");
  EXPECT_EQ(smbios_string(area, 2), "B");
  EXPECT_EQ(smbios_string(area, 3), "c");
  EXPECT_EQ(smbios_string(area, 4), "\xEF\xBF\xBD(");
  EXPECT_EQ(smbios_string(area, 5), "");
  EXPECT_EQ(smbios_string({}, 1), "");
}

TEST(SmbiosTableIds, ListsThatAreNotWholeIdentifiersReadTableZero) {
  EXPECT_EQ(smbios_table_ids_from({}), (std::vector<std::uint32_t>{0}));
  // Identifiers are four bytes each, so six bytes are not a whole list, and not even the complete
  // first one is used.
  EXPECT_EQ(smbios_table_ids_from(Bytes{1, 0, 0, 0, 2, 0}), (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(smbios_table_ids_from(Bytes{1, 0, 0, 0, 0, 1, 0, 0}),
            (std::vector<std::uint32_t>{1, 256}));

  sim::SimFirmwareTables tables(std::make_shared<sim::Faults>(
      std::vector<std::string_view>{"firmware_tables.list", "firmware_tables.read"}));
  tables.set_table(7, raw_table({}));
  EXPECT_EQ(smbios_table_ids(tables), (std::vector<std::uint32_t>{7}));
  // Replaces the list bytes while table 7 stays set, so the fallback to table 0 comes from the
  // malformed list alone.
  tables.set_list_bytes(Bytes{7, 0, 0, 0, 0, 0});
  EXPECT_EQ(smbios_table_ids(tables), (std::vector<std::uint32_t>{0}));
}

// A processor structure of `length` bytes with socket string 1 and the version string at 0x10.
Bytes processor(std::uint8_t length, std::uint8_t status, bool with_version,
                const std::string& socket) {
  // The buffer starts at exactly the formatted length, and the checks below skip each field that
  // would lie past it. A structure cut short therefore lacks the field instead of holding a zero.
  Bytes structure(length, 0);
  structure[0] = kProcessorInformation;
  structure[1] = length;
  if (length > 4) structure[4] = 1;
  // The version is string 2 because the socket's text is written first, as string 1.
  if (length > 0x10 && with_version) structure[0x10] = 2;
  if (length > 0x18) structure[0x18] = status;
  for (char c : socket) structure.push_back(static_cast<std::uint8_t>(c));
  structure.push_back(0);
  if (with_version) {
    for (char c : std::string("CPU")) structure.push_back(static_cast<std::uint8_t>(c));
    structure.push_back(0);
  }
  // Together with the NUL of the last string this closes the string list. With an empty socket and
  // no version the two NULs are the whole area.
  structure.push_back(0);
  return structure;
}

Bytes table_of(std::initializer_list<Bytes> structures) {
  Bytes data;
  for (const Bytes& one : structures) data.insert(data.end(), one.begin(), one.end());
  return raw_table(data);
}

TEST(SmbiosSocket, PopulatedFirstThenFallback) {
  // The two long structures differ in their status byte, 0x01 against 0x41. The short ones have
  // 0x18 bytes, offsets 0 to 0x17, so they have no status byte at 0x18.
  const Bytes unpopulated_long = processor(0x30, 0x01, true, "SLOT0");
  const Bytes populated_long = processor(0x30, 0x41, true, "AM4");
  const Bytes short_without_version = processor(0x18, 0, false, "P1");
  const Bytes short_with_version = processor(0x18, 0, true, "P2");

  // Keeps a table that yields no socket apart from one that fails to parse.
  auto answer = [](const Bytes& raw, bool populated) {
    auto found = find_processor_socket(raw, populated);
    EXPECT_TRUE(found);
    return found ? found->value_or("<none>") : "<error>";
  };
  EXPECT_EQ(answer(table_of({unpopulated_long, populated_long}), true), "AM4");
  EXPECT_EQ(answer(table_of({unpopulated_long, populated_long}), false), "SLOT0");
  EXPECT_EQ(answer(table_of({short_without_version}), true), "P1");
  // Without a status byte neither structure counts as populated. The one with a version string is
  // preferred although it comes second; without it, the case above still answers P1.
  EXPECT_EQ(answer(table_of({short_without_version, short_with_version}), true), "P2");
  // A structure of 0x10 bytes ends just before the version field, so it loses to the populated one
  // behind it.
  EXPECT_EQ(answer(table_of({processor(0x10, 0, true, "P3"), populated_long}), true), "AM4");
  EXPECT_EQ(answer(table_of({processor(4, 0, false, "")}), true), "<none>");
  // The socket is trimmed before it is judged, so a text of spaces counts as no socket even on a
  // populated processor.
  EXPECT_EQ(answer(table_of({processor(0x30, 0x41, true, "   ")}), true), "<none>");

  sim::SimFirmwareTables tables(std::make_shared<sim::Faults>(
      std::vector<std::string_view>{"firmware_tables.list", "firmware_tables.read"}));
  tables.set_table(0, table_of({unpopulated_long}));
  tables.set_table(1, table_of({populated_long}));
  auto socket = read_processor_socket(tables);
  ASSERT_TRUE(socket);
  // The first table that gives a socket wins, even an unpopulated one, though the second table
  // holds a populated processor.
  EXPECT_EQ(*socket, "SLOT0");

  tables.set_table(1, Bytes(5, 0));
  auto failed = read_processor_socket(tables);
  // The first table answers before the broken second one is read.
  ASSERT_TRUE(failed);
  // Now no earlier table has an answer, so the parse error reaches the caller.
  tables.set_table(0, Bytes(5, 0));
  auto broken = read_processor_socket(tables);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "Raw SMBIOS payload was shorter than the 8-byte header");
}

}  // namespace
}  // namespace pelmor::windows::smbios
