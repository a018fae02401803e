/*
 * Checks Base64 encoding and decoding in the standard alphabet and in the URL alphabet, which is
 * written without padding. Known pairs are tried in both directions, and a round trip then covers
 * lengths 0 to 299 and all byte values. Refusals are held to the offset and the message they
 * report, because callers are given both. Parameter rows carry a name that labels the test and its
 * output.
 */
#include "core/base/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/case_name.hpp"

namespace pelmor::base {
namespace {

// One byte string with its two spellings. FB FF BF splits into the six-bit values 62, 63, 62, 63,
// exactly the two on which the alphabets differ: "+/+/" against "-_-_".
struct KnownCase {
  std::string_view name;
  std::string_view bytes;
  std::string_view standard;
  std::string_view url_safe;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the type
// it prints. Without it, failures would show the raw parameter instead of the row's name.
void PrintTo(const KnownCase& c, std::ostream* os) { *os << c.name; }

class Base64Known : public testing::TestWithParam<KnownCase> {};

TEST_P(Base64Known, EncodesAndDecodesBothAlphabets) {
  const KnownCase& c = GetParam();
  EXPECT_EQ(base64_encode(c.bytes), c.standard);
  EXPECT_EQ(base64url_encode(c.bytes), c.url_safe);
  const auto decoded = base64_decode_to_string(c.standard);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
  EXPECT_EQ(*decoded, c.bytes);
  const auto url_decoded = base64url_decode(c.url_safe);
  ASSERT_TRUE(url_decoded.has_value()) << url_decoded.error().message;
  // Built from pointer and size because the bytes may contain NULs, as the "zeros" row does; a C
  // string would stop at the first one.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(url_decoded->data()), url_decoded->size()),
            c.bytes);
}

// The test vectors of RFC 4648 section 10, and bytes where the two alphabets differ.
INSTANTIATE_TEST_SUITE_P(
    Base64, Base64Known,
    testing::Values(KnownCase{"empty", "", "", ""}, KnownCase{"f", "f", "Zg==", "Zg"},
                    KnownCase{"fo", "fo", "Zm8=", "Zm8"}, KnownCase{"foo", "foo", "Zm9v", "Zm9v"},
                    KnownCase{"foob", "foob", "Zm9vYg==", "Zm9vYg"},
                    KnownCase{"fooba", "fooba", "Zm9vYmE=", "Zm9vYmE"},
                    KnownCase{"foobar", "foobar", "Zm9vYmFy", "Zm9vYmFy"},
                    KnownCase{"high bytes", "\xFB\xFF\xBF", "+/+/", "-_-_"},
                    KnownCase{"zeros", std::string_view("\0\0\0\0", 4), "AAAAAA==", "AAAAAA"}),
    testing_support::CaseName());

// The buffer grows by one byte per turn, after the checks, so the first turn tries empty input and
// all three remainders modulo 3 recur.
TEST(Base64, RoundTripsEveryLengthAndByteValue) {
  std::vector<std::byte> bytes;
  for (int length = 0; length < 300; ++length) {
    const auto text = base64_encode(bytes);
    const auto back = base64_decode(text);
    ASSERT_TRUE(back.has_value()) << length << ": " << back.error().message;
    ASSERT_EQ(*back, bytes) << length;
    const auto url_back = base64url_decode(base64url_encode(bytes));
    ASSERT_TRUE(url_back.has_value()) << length;
    ASSERT_EQ(*url_back, bytes) << length;
    // 37 is odd, so 256 successive values are all different modulo 256, and the 299 bytes of the
    // last turn include every byte value.
    bytes.push_back(static_cast<std::byte>(length * 37 + 11));
  }
}

// `offset` is the zero-based position that the error must name. For a bad length it is the length
// of the text: "Zg" gives 2, "Zg===" gives 5.
struct BadCase {
  std::string_view name;
  std::string_view text;
  std::size_t offset;
  std::string_view message_part;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class Base64Refuses : public testing::TestWithParam<BadCase> {};

TEST_P(Base64Refuses, WithWhereAndWhy) {
  const BadCase& c = GetParam();
  const auto result = base64_decode(c.text);
  // Must stop the test here, since the lines below read the error, which exists only when decoding
  // failed.
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().offset, c.offset);
  EXPECT_NE(result.error().message.find(c.message_part), std::string::npos)
      << result.error().message;
}

// The white space and line break rows are 8 characters long, so they pass the length rule and fail
// on the character itself. In "Zh==" the h is 33, binary 100001: two bits finish the byte "f" and
// the other four, 0001, should be zero. The error names the h at offset 1.
INSTANTIATE_TEST_SUITE_P(
    Base64, Base64Refuses,
    testing::Values(BadCase{"missing padding", "Zg", 2, "multiple of 4"},
                    BadCase{"one pad short", "Zg=", 3, "multiple of 4"},
                    BadCase{"too much padding", "Zg===", 5, "multiple of 4"},
                    BadCase{"three pads", "Z===", 1, "padding"},
                    BadCase{"only padding", "====", 0, "padding"},
                    BadCase{"padding inside", "Zg==Zg==", 2, "padding"},
                    BadCase{"padding then data", "Zm=v", 2, "padding"},
                    BadCase{"url alphabet", "-_-_", 0, "invalid base64 character"},
                    BadCase{"white space", "Zm9v Zg=", 4, "invalid base64 character"},
                    BadCase{"line break", "Zm9v\nZg=", 4, "invalid base64 character"},
                    BadCase{"non-ascii", "Zm9\xC3", 3, "invalid base64 character"},
                    BadCase{"nul", std::string_view("Zm\0v", 4), 2, "invalid base64 character"},
                    // "Zh==" and "Zm9=" spell "f" and "fo" again with unused bits set.
                    BadCase{"trailing bits after one byte", "Zh==", 1, "trailing bits"},
                    BadCase{"trailing bits after two bytes", "Zm9=", 2, "trailing bits"}),
    testing_support::CaseName());

// Covers padding, the other alphabet, a space, set trailing bits ("Zh", "Zm9") and lengths of 1
// modulo 4. A single leftover character carries six bits, too few for a byte.
TEST(Base64Url, RefusesPaddingStandardAlphabetAndBadLengths) {
  for (std::string_view bad : {"Zg==", "Zm8=", "+/+/", "Z", "Zm9vY", "Zh", "Zm9", "Zm 9v"}) {
    EXPECT_FALSE(base64url_decode(bad).has_value()) << bad;
  }
  const auto error = base64url_decode("Zm9vY");
  ASSERT_FALSE(error.has_value());
  // Points at the leftover "Y", index 4, and not at the end of the text as the padded decoder does
  // for a bad length.
  EXPECT_EQ(error.error().offset, 4u);
}

}  // namespace
}  // namespace pelmor::base
