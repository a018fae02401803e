#include "core/windows/display/properties.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmor::windows::display {
namespace {

using namespace std::string_literals;
using Bytes = std::vector<std::uint8_t>;

// The little-endian UTF-16 bytes of `units`, as a property buffer holds them.
Bytes le_bytes(std::u16string_view units) {
  Bytes bytes;
  for (char16_t unit : units) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

TEST(PropertyText, ReadsLittleEndianUnitsUpToTheFirstNul) {
  struct Case {
    std::string_view name;
    Bytes bytes;
    std::optional<std::string> text;
  };
  Bytes odd = le_bytes(u"DELL U2723QE");
  odd.push_back('X');  // a lone last byte is not a unit
  Bytes unterminated = le_bytes(u"Generic PnP Monitor");
  const Case cases[] = {
      {"terminated", le_bytes(u"Dell S2721DGF\0"s), "Dell S2721DGF"},
      {"without NUL: every unit", unterminated, "Generic PnP Monitor"},
      {"string list: first string", le_bytes(u"First\0Second\0\0"s), "First"},
      {"odd length", odd, "DELL U2723QE"},
      {"trimmed", le_bytes(u" \t LG ULTRAGEAR\u3000 \0"s), "LG ULTRAGEAR"},
      {"non-ASCII", le_bytes(u"\u00c9cran 27\u2033"), "\xC3\x89" "cran 27\xE2\x80\xB3"},
      {"unpaired surrogate", le_bytes(u"A\xD800" u"B"s), "A\xEF\xBF\xBD" "B"},
      {"only white space", le_bytes(u"   "), std::nullopt},
      {"leading NUL", le_bytes(u"\0Hidden"s), std::nullopt},
      {"one byte", Bytes{'A'}, std::nullopt},
      {"empty", Bytes{}, std::nullopt},
      {"one unit", le_bytes(u"Q"), "Q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(property_text(c.bytes), c.text);
  }
}

// A buffer cut anywhere, in a heap copy of exactly its size, reads only its own bytes.
TEST(PropertyText, TruncatedBuffersStayWithinTheirBytes) {
  const Bytes full = le_bytes(u"ABCD");
  const char* const expected[] = {nullptr, nullptr, "A", "A", "AB", "AB", "ABC", "ABC", "ABCD"};
  for (std::size_t n = 0; n <= full.size(); ++n) {
    SCOPED_TRACE(n);
    const Bytes prefix(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
    const std::optional<std::string> text = property_text(prefix);
    if (expected[n] == nullptr) {
      EXPECT_EQ(text, std::nullopt);
    } else {
      EXPECT_EQ(text, std::optional<std::string>(expected[n]));
    }
  }
}

}  // namespace
}  // namespace pelmor::windows::display
