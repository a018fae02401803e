/*
 * Checks strict and lossy conversion between UTF-8 and UTF-16 with tables of cases, then sweeps
 * the whole code point range. A valid row is converted in both directions; a bad row carries the
 * expected error offset, a piece of the message and the lossy output, so the strict and lossy
 * converters are held to the same reading of one input. Offsets count units of the input encoding:
 * bytes for UTF-8, 16-bit units for UTF-16. Separate tests call the single-step decoder and the
 * appending functions directly.
 */
#include "core/base/utf.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/case_name.hpp"

namespace pelmor::base {
namespace {

// The views point at string literals, which live as long as the program, so GoogleTest can copy
// and keep the cases without owning any text.
struct ValidCase {
  std::string_view name;
  std::string_view utf8;
  std::u16string_view utf16;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct. Without it a failure would be reported with a dump of the case's raw contents.
void PrintTo(const ValidCase& c, std::ostream* os) { *os << c.name; }

class ValidUtf : public testing::TestWithParam<ValidCase> {};

TEST_P(ValidUtf, ConvertsBothWays) {
  const ValidCase& c = GetParam();
  const auto to16 = utf8_to_utf16(c.utf8);
  // Fatal, because the next line dereferences the result.
  ASSERT_TRUE(to16.has_value()) << to16.error().message;
  EXPECT_EQ(*to16, c.utf16);
  const auto to8 = utf16_to_utf8(c.utf16);
  ASSERT_TRUE(to8.has_value()) << to8.error().message;
  EXPECT_EQ(*to8, c.utf8);
  EXPECT_TRUE(is_valid_utf8(c.utf8));
  // On well-formed input the lossy converters must agree with the strict ones. That includes a
  // genuine U+FFFD in the input, which is an ordinary character and no sign of damage.
  EXPECT_EQ(utf8_to_utf16_lossy(c.utf8), c.utf16);
  EXPECT_EQ(utf16_to_utf8_lossy(c.utf16), c.utf8);
}

// The rows sit on both sides of each change in encoded length and of the surrogate gap. C2 80, for
// instance, gives (0x02 << 6) | 0 = U+0080, the lowest two-byte value. U+1F3AE minus 0x10000 is
// 0xF3AE, which splits into the units D83C and DFAE. The row with a NUL passes its length, since a
// view made from a plain literal would end at the NUL. The mixed literal is split before "e",
// which would otherwise be read as a further hex digit of the escape.
INSTANTIATE_TEST_SUITE_P(
    Utf, ValidUtf,
    testing::Values(ValidCase{"empty", "", u""},
                    ValidCase{"ascii path", "C:\\Windows\\Temp", u"C:\\Windows\\Temp"},
                    ValidCase{"embedded nul", std::string_view("a\0b", 3),
                              std::u16string_view(u"a\0b", 3)},
                    ValidCase{"last one byte", "\x7F", u"\x7F"},
                    ValidCase{"first two byte", "\xC2\x80", u"\u0080"},
                    ValidCase{"last two byte", "\xDF\xBF", u"\u07FF"},
                    ValidCase{"first three byte", "\xE0\xA0\x80", u"\u0800"},
                    ValidCase{"below surrogates", "\xED\x9F\xBF", u"\uD7FF"},
                    ValidCase{"above surrogates", "\xEE\x80\x80", u"\uE000"},
                    ValidCase{"replacement char", "\xEF\xBF\xBD", u"\uFFFD"},
                    ValidCase{"noncharacter", "\xEF\xBF\xBF", u"\uFFFF"},
                    ValidCase{"first four byte", "\xF0\x90\x80\x80", u"\U00010000"},
                    ValidCase{"game controller", "\xF0\x9F\x8E\xAE", u"\U0001F3AE"},
                    ValidCase{"last code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
                    ValidCase{"mixed",
                              "Gr\xC3\xBC\xC3\x9F"
                              "e \xE6\x97\xA5\xE6\x9C\xAC",
                              u"Gr\u00FC\u00DFe \u65E5\u672C"}),
    testing_support::CaseName());

// One malformed input with what both converters make of it. The offset is that of the first byte
// of the bad sequence, even when a later byte is what spoils it: "ab" followed by a lone C3 fails
// at 2.
struct BadUtf8Case {
  std::string_view name;
  std::string_view utf8;
  std::size_t offset;
  std::string_view message_part;
  std::u16string_view lossy;
};

void PrintTo(const BadUtf8Case& c, std::ostream* os) { *os << c.name; }

class BadUtf8 : public testing::TestWithParam<BadUtf8Case> {};

TEST_P(BadUtf8, IsRefusedAtItsOffsetAndReplacedWhenLossy) {
  const BadUtf8Case& c = GetParam();
  const auto result = utf8_to_utf16(c.utf8);
  // Reading error() on the following lines needs a failed result, so a wrong success has to end
  // the test here.
  ASSERT_FALSE(result.has_value()) << c.name;
  EXPECT_EQ(result.error().offset, c.offset) << c.name;
  EXPECT_NE(result.error().message.find(c.message_part), std::string::npos)
      << c.name << ": " << result.error().message;
  EXPECT_FALSE(is_valid_utf8(c.utf8)) << c.name;
  EXPECT_EQ(utf8_to_utf16_lossy(c.utf8), c.lossy) << c.name;
}

// The lossy column has one U+FFFD for each longest piece that could still have begun a valid
// sequence. E0 must be followed by A0 to BF, so in E0 80 AF no two bytes belong together and three
// marks come out. E6 97 is a proper beginning cut short, so it gives a single mark. In C3 C3 BC
// the first C3 is replaced alone and decoding resumes at the second, which yields U+00FC.
INSTANTIATE_TEST_SUITE_P(
    Utf, BadUtf8,
    testing::Values(
        BadUtf8Case{"lone continuation", "a\x80z", 1, "continuation byte 0x80", u"a\uFFFDz"},
        BadUtf8Case{"overlong slash C0", "\xC0\xAF", 0, "overlong", u"\uFFFD\uFFFD"},
        BadUtf8Case{"overlong C1", "ab\xC1\xBF", 2, "overlong", u"ab\uFFFD\uFFFD"},
        BadUtf8Case{"overlong three-byte", "\xE0\x80\xAF", 0, "overlong", u"\uFFFD\uFFFD\uFFFD"},
        BadUtf8Case{"overlong four-byte", "\xF0\x8F\xBF\xBF", 0, "overlong",
                    u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        BadUtf8Case{"high surrogate", "x\xED\xA0\x80", 1, "surrogate", u"x\uFFFD\uFFFD\uFFFD"},
        BadUtf8Case{"low surrogate", "\xED\xBF\xBF", 0, "surrogate", u"\uFFFD\uFFFD\uFFFD"},
        BadUtf8Case{"surrogate pair as CESU-8", "\xED\xA0\xBD\xED\xB2\xA9", 0, "surrogate",
                    u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        BadUtf8Case{"beyond U+10FFFF", "\xF4\x90\x80\x80", 0, "beyond U+10FFFF",
                    u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        BadUtf8Case{"lead F5", "\xF5\x80\x80\x80", 0, "beyond U+10FFFF",
                    u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        BadUtf8Case{"byte FF", "a\xFF", 1, "0xFF", u"a\uFFFD"},
        BadUtf8Case{"truncated two-byte", "ab\xC3", 2, "truncated", u"ab\uFFFD"},
        BadUtf8Case{"truncated three-byte", "\xE6\x97", 0, "truncated", u"\uFFFD"},
        BadUtf8Case{"truncated four-byte", "\xF0\x9F\x8E", 0, "truncated", u"\uFFFD"},
        BadUtf8Case{"missing continuation", "\xE6\x97z", 0, "lacks a continuation", u"\uFFFDz"},
        BadUtf8Case{"continuation replaced by lead", "\xC3\xC3\xBC", 0, "lacks a continuation",
                    u"\uFFFD\u00FC"}),
    testing_support::CaseName());

// The mirror image of the UTF-8 table: the offset counts 16-bit units and the lossy text is UTF-8,
// where a replacement character takes the three bytes EF BF BD.
struct BadUtf16Case {
  std::string_view name;
  std::u16string_view utf16;
  std::size_t offset;
  std::string_view message_part;
  std::string_view lossy;
};

void PrintTo(const BadUtf16Case& c, std::ostream* os) { *os << c.name; }

class BadUtf16 : public testing::TestWithParam<BadUtf16Case> {};

TEST_P(BadUtf16, LoneSurrogateIsRefusedAndReplacedWhenLossy) {
  const BadUtf16Case& c = GetParam();
  const auto result = utf16_to_utf8(c.utf16);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().offset, c.offset);
  EXPECT_NE(result.error().message.find(c.message_part), std::string::npos)
      << result.error().message;
  EXPECT_EQ(utf16_to_utf8_lossy(c.utf16), c.lossy);
}

INSTANTIATE_TEST_SUITE_P(
    Utf, BadUtf16,
    testing::Values(BadUtf16Case{"high at end", u"a\xD800", 1, "high", "a\xEF\xBF\xBD"},
                    BadUtf16Case{"high before ascii", u"\xD83Cz", 0, "high", "\xEF\xBF\xBDz"},
                    BadUtf16Case{"low alone", u"ab\xDC00", 2, "low", "ab\xEF\xBF\xBD"},
                    // A low surrogate before a high one is two lone surrogates.
                    BadUtf16Case{"low before high", u"\xDF00\xD83C", 0, "low",
                                 "\xEF\xBF\xBD\xEF\xBF\xBD"},
                    // A high surrogate followed by a complete pair: only the first is bad.
                    BadUtf16Case{"high before pair", u"\xD83C\xD83C\xDFAE", 0, "high",
                                 "\xEF\xBF\xBD\xF0\x9F\x8E\xAE"}),
    testing_support::CaseName());

// The text holds "a" at 0, C3 BC at 1, E0 at 3, 80 at 4 and a four-byte sequence at 5. The test
// picks the offsets itself; a caller walking the text would advance by the length of the step just
// taken.
TEST(DecodeUtf8, StepsThroughValidAndInvalidSequences) {
  const std::string_view text = "a\xC3\xBC\xE0\x80\xF0\x9F\x8E\xAE";
  Utf8Step s = decode_utf8(text);
  EXPECT_TRUE(s.valid);
  EXPECT_EQ(s.code_point, U'a');
  EXPECT_EQ(s.length, 1u);
  s = decode_utf8(text.substr(1));
  EXPECT_TRUE(s.valid);
  EXPECT_EQ(s.code_point, U'\u00FC');
  EXPECT_EQ(s.length, 2u);
  s = decode_utf8(text.substr(3));  // E0 followed by 80: overlong, subpart of one byte
  EXPECT_FALSE(s.valid);
  // A bad step still hands out a usable character and a length above zero, so a decoding loop can
  // append it and move on.
  EXPECT_EQ(s.code_point, kReplacementCharacter);
  EXPECT_EQ(s.length, 1u);
  s = decode_utf8(text.substr(5));
  EXPECT_TRUE(s.valid);
  EXPECT_EQ(s.code_point, U'\U0001F3AE');
  EXPECT_EQ(s.length, 4u);
  // Empty input is the one case here with length zero. A loop that advances by the length must
  // therefore test for the end of the text itself, or it would never finish.
  s = decode_utf8("");
  EXPECT_FALSE(s.valid);
  EXPECT_EQ(s.length, 0u);
}

// A surrogate and a value above U+10FFFF have no encoding, so the appenders write U+FFFD instead
// of reporting an error. Three calls thus give three groups of three bytes: E2 82 AC for U+20AC,
// then EF BF BD twice.
TEST(AppendUtf, WritesScalarValuesAndReplacesTheRest) {
  std::string out8;
  append_utf8(out8, U'\u20AC');
  append_utf8(out8, 0xD800);
  append_utf8(out8, 0x110000);
  EXPECT_EQ(out8, "\xE2\x82\xAC\xEF\xBF\xBD\xEF\xBF\xBD");
  std::u16string out16;
  append_utf16(out16, U'\U0001F3AE');
  append_utf16(out16, 0xDFFF);
  EXPECT_EQ(out16, u"\U0001F3AE\uFFFD");
}

// Every scalar value survives the round trip through both encodings, and every surrogate is refused
// when encoded in UTF-8: this covers the boundaries the tables above pick out.
TEST(Utf, EveryCodePointRoundTrips) {
  for (char32_t c = 0; c <= kMaxCodePoint; ++c) {
    std::string utf8;
    // Encode by hand so the test does not only check append_utf8 against itself.
    if (c < 0x80) {
      // The braces make a string of one character, so code point 0 becomes a string of length one
      // and not an empty one.
      utf8 = {static_cast<char>(c)};
    } else if (c < 0x800) {
      utf8 = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    } else if (c < 0x10000) {
      // Surrogates are encoded here like their neighbours: 0xD800 becomes ED A0 80. That is the
      // form the decoder has to refuse below.
      utf8 = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
              static_cast<char>(0x80 | (c & 0x3F))};
    } else {
      // For U+1F3AE the four parts are 0, 0x1F, 0x0E and 0x2E, which gives F0 9F 8E AE.
      utf8 = {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
              static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
    const auto to16 = utf8_to_utf16(utf8);
    if (is_surrogate(c)) {
      // Fatal checks stop the sweep at the first bad code point instead of printing a failure for
      // each of a million. The cast makes the stream print a number.
      ASSERT_FALSE(to16.has_value()) << std::hex << static_cast<unsigned>(c);
      continue;
    }
    ASSERT_TRUE(to16.has_value()) << std::hex << static_cast<unsigned>(c);
    const auto back = utf16_to_utf8(*to16);
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(*back, utf8) << std::hex << static_cast<unsigned>(c);
  }
}

}  // namespace
}  // namespace pelmor::base
