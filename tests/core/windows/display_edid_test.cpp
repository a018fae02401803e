#include "core/windows/display/edid.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmor::windows::display {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kDescriptors[] = {54, 72, 90, 108};

// A base block with a valid header, the given year byte and no range descriptor.
Bytes sized_edid_block(std::uint8_t year_byte, std::size_t size = 128) {
  Bytes bytes(size, 0x11);
  const std::uint8_t header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  for (std::size_t i = 0; i < 8 && i < size; ++i) bytes[i] = header[i];
  if (size > 17) bytes[17] = year_byte;
  return bytes;
}

// Writes a Display Range Limits descriptor into the given descriptor slot (0 to 3).
void put_range(Bytes& bytes, int slot, std::uint8_t flags, std::uint8_t min, std::uint8_t max) {
  const std::size_t at = kDescriptors[slot];
  bytes[at] = 0;
  bytes[at + 1] = 0;
  bytes[at + 2] = 0;
  bytes[at + 3] = 0xFD;
  bytes[at + 4] = flags;
  bytes[at + 5] = min;
  bytes[at + 6] = max;
}

EdidFacts parse(const Bytes& bytes) { return parse_edid(bytes); }

TEST(ParseEdid, HeaderAndLengthDecideWhatIsRead) {
  struct Case {
    std::string_view name;
    Bytes bytes;
    std::uint16_t year;
  };
  Bytes wrong_first = sized_edid_block(33);
  wrong_first[0] = 0x01;
  Bytes wrong_last = sized_edid_block(33);
  wrong_last[7] = 0xFF;
  const Case cases[] = {
      {"empty", {}, 0},
      {"17 bytes", sized_edid_block(33, 17), 0},
      {"first byte not 00", wrong_first, 0},
      {"eighth byte not 00", wrong_last, 0},
      {"18-byte header block", sized_edid_block(33, 18), 2023},
      {"year byte 0", sized_edid_block(0), 1990},
      {"year byte 255", sized_edid_block(255), 2245},
      {"all 0xFF", Bytes(128, 0xFF), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    const EdidFacts facts = parse(c.bytes);
    EXPECT_EQ(facts.manufacture_year, c.year);
    EXPECT_EQ(facts.range, std::nullopt);
  }
}

TEST(ParseEdid, RangeLimitsNeedTheWholeBaseBlock) {
  Bytes block = sized_edid_block(33);
  put_range(block, 0, 0, 48, 165);
  EXPECT_EQ(parse(block).range, (RefreshRange{48, 165}));
  // The same bytes one short of 128: the year is read, the descriptors are not.
  const Bytes cut(block.begin(), block.end() - 1);
  EXPECT_EQ(parse(cut), (EdidFacts{2023, std::nullopt}));
  // Extension blocks after the base block change nothing.
  Bytes longer = block;
  longer.resize(256, 0xFD);
  EXPECT_EQ(parse(longer), (EdidFacts{2023, RefreshRange{48, 165}}));
}

TEST(ParseEdid, OffsetFlagsAndAcceptance) {
  struct Case {
    std::string_view name;
    std::uint8_t flags, min, max;
    std::optional<RefreshRange> range;
  };
  const Case cases[] = {
      {"plain", 0, 48, 165, RefreshRange{48, 165}},
      {"flags 1 change nothing", 1, 48, 144, RefreshRange{48, 144}},
      {"flags 2 lift the maximum", 2, 48, 10, RefreshRange{48, 265}},
      {"flags 3 lift both", 3, 10, 20, RefreshRange{265, 275}},
      {"only the low two bits", 0xFE, 48, 10, RefreshRange{48, 265}},
      {"minimum 0", 0, 0, 60, std::nullopt},
      {"maximum 0", 0, 48, 0, std::nullopt},
      {"minimum equal to maximum", 0, 60, 60, std::nullopt},
      {"minimum above maximum", 0, 144, 48, std::nullopt},
      {"flags 1 do not lift", 1, 48, 10, std::nullopt},
      {"flags 3 with the maximum below", 3, 20, 10, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    Bytes block = sized_edid_block(33);
    put_range(block, 1, c.flags, c.min, c.max);
    EXPECT_EQ(parse(block), (EdidFacts{2023, c.range}));
  }
}

TEST(ParseEdid, FirstAcceptedDescriptorWins) {
  Bytes block = sized_edid_block(30);
  put_range(block, 0, 0, 0, 144);   // minimum 0: passed over
  put_range(block, 1, 0, 90, 60);   // minimum above maximum: passed over
  put_range(block, 2, 0, 40, 120);  // taken
  put_range(block, 3, 0, 30, 75);
  EXPECT_EQ(parse(block).range, (RefreshRange{40, 120}));

  Bytes last_only = sized_edid_block(30);
  put_range(last_only, 3, 0, 30, 75);
  EXPECT_EQ(parse(last_only).range, (RefreshRange{30, 75}));
}

TEST(ParseEdid, OtherDescriptorsAreNotRangeLimits) {
  struct Case {
    std::string_view name;
    std::size_t byte;
    std::uint8_t value;
  };
  const Case cases[] = {
      {"detailed timing (byte 0 set)", 0, 0x3A},
      {"byte 1 set", 1, 0x01},
      {"monitor name tag", 3, 0xFC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    Bytes block = sized_edid_block(33);
    put_range(block, 0, 0, 48, 165);
    block[kDescriptors[0] + c.byte] = c.value;
    EXPECT_EQ(parse(block).range, std::nullopt);
  }
}

// Blobs from drivers may be cut anywhere: every prefix of a valid block parses without reading
// past its end (the sanitizers of the host build watch the reads), and gives the year from 18
// bytes on and the range only from 128.
TEST(ParseEdid, EveryTruncationIsSafe) {
  Bytes block = sized_edid_block(33);
  put_range(block, 3, 0, 48, 165);
  for (std::size_t n = 0; n <= block.size(); ++n) {
    SCOPED_TRACE(n);
    const Bytes prefix(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
    const EdidFacts facts = parse_edid(prefix);  // a heap copy of exactly n bytes
    EXPECT_EQ(facts.manufacture_year, n >= 18 ? 2023 : 0);
    EXPECT_EQ(facts.range.has_value(), n == 128);
  }
}

TEST(NormalizeMonitorDeviceId, OneFormForPathsAndInstanceIdentifiers) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const Case cases[] = {
      {"\\\\?\\DISPLAY#DEL41A8#5&1a2b3c4d&0&UID4352#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}",
       "DISPLAY\\DEL41A8\\5&1A2B3C4D&0&UID4352"},
      {"DISPLAY\\DEL41A8\\5&1a2b3c4d&0&UID4352", "DISPLAY\\DEL41A8\\5&1A2B3C4D&0&UID4352"},
      {"\\\\?\\usb#vid_1234", "USB\\VID_1234"},
      {"USB\\A\\B\\C", "USB\\A\\B\\C"},  // only DISPLAY\ identifiers are cut
      {"DISPLAY\\ABC", "DISPLAY\\ABC"},  // two pieces stay whole
      {"DISPLAY\\A\\B\\C", "DISPLAY\\A\\B"},
      {"DISPLAY\\A\\B\\", "DISPLAY\\A\\B"},
      {"DISPLAY\\", "DISPLAY\\"},
      {"  \t DISPLAY\\a\\b \n", "DISPLAY\\A\\B"},  // trimmed first
      {" \\\\?\\display#x#y#z", "DISPLAY\\X\\Y"},  // the prefix is dropped after trimming
      {"X\\\\?\\DISPLAY#A", "X\\\\?\\DISPLAY\\A"},  // a prefix only at the start
      {"display\\mon\xC3\xA9\\1", "DISPLAY\\MON\xC3\x89\\1"},  // Unicode upper-casing
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input));
    EXPECT_EQ(normalize_monitor_device_id(c.input), c.expected);
  }
}

}  // namespace
}  // namespace pelmor::windows::display
