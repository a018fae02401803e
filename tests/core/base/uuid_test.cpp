/*
 * Checks random version 4 ids, the parser and formatter of their text form, the random filler
 * beneath them, SHA-1, and version 5 ids derived from a name. Random output has no expected value,
 * so those tests look at its shape and then at statistics over many samples. Digests and
 * name-based ids are fully determined by their input and are compared with fixed answers.
 */
#include "core/base/uuid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <vector>

#include "core/base/random.hpp"

namespace pelmor::base {
namespace {

// Upper case is refused on purpose, unlike with isxdigit, since new ids must come out in lower
// case.
bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Groups of 8, 4, 4, 4 and 12 digits put the hyphens at 8, 13, 18 and 23. The third group
// therefore starts at 14 with the version, and the fourth at 19 with the variant, whose top two
// bits are 10: the digits 8, 9, a and b.
TEST(Uuid, IsVersion4InCanonicalLowerCaseForm) {
  for (int i = 0; i < 200; ++i) {
    const std::string id = new_uuid();
    ASSERT_EQ(id.size(), 36u) << id;
    for (std::size_t k = 0; k < id.size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        ASSERT_EQ(id[k], '-') << id;
      } else {
        ASSERT_TRUE(is_lower_hex(id[k])) << id;
      }
    }
    ASSERT_EQ(id[14], '4') << id;                                                    // version
    ASSERT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos) << id;  // variant
    ASSERT_TRUE(is_uuid_v4(id)) << id;
  }
}

TEST(Uuid, IdsAreUniqueAndTheRandomBitsVary) {
  std::set<std::string> seen;
  // One set per character position, collecting what has been seen there over all ids.
  std::array<std::set<char>, 36> digits_seen;
  for (int i = 0; i < 2000; ++i) {
    const std::string id = new_uuid();
    ASSERT_TRUE(seen.insert(id).second) << "repeated " << id;
    for (std::size_t k = 0; k < id.size(); ++k) digits_seen[k].insert(id[k]);
  }
  // Over 2000 ids every random hex position shows nearly all 16 digits; a stuck byte or a
  // constant seed would not.
  for (std::size_t k = 0; k < 36; ++k) {
    // The hyphens and the version digit never change, so each of these positions shows a single
    // character.
    if (k == 8 || k == 13 || k == 18 || k == 23 || k == 14) {
      EXPECT_EQ(digits_seen[k].size(), 1u) << k;
    } else if (k == 19) {
      EXPECT_EQ(digits_seen[k].size(), 4u);
    } else {
      // With 2000 draws the chance that a given digit is missing at a position is (15/16)^2000,
      // about 10 to the minus 56, so 15 of 16 leaves ample room against chance failures.
      EXPECT_GE(digits_seen[k].size(), 15u) << k;
    }
  }
}

TEST(Uuid, TryNewUuidSucceedsWithAWorkingRandomSource) {
  const auto id = try_new_uuid();
  ASSERT_TRUE(id.has_value()) << id.error().message;
  EXPECT_TRUE(is_uuid_v4(*id));
}

// Parsing takes upper case while formatting writes lower case. The first and last byte pin the
// order: bytes follow the text from left to right.
TEST(Uuid, ParsesAndFormatsTheCanonicalForm) {
  const auto bytes = parse_uuid("0F8FAD5B-D9CB-469F-A165-70867728950E");
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ((*bytes)[0], 0x0F);
  EXPECT_EQ((*bytes)[15], 0x0E);
  EXPECT_EQ(format_uuid(*bytes), "0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_TRUE(is_uuid_v4("0f8fad5b-d9cb-469f-a165-70867728950e"));
}

TEST(Uuid, RefusesOtherForms) {
  // The rows with a moved hyphen and with a plus sign still have 36 characters, so checking the
  // length alone would let them through.
  for (std::string_view bad : {
           "",
           "0f8fad5b-d9cb-469f-a165-70867728950",     // short
           "0f8fad5b-d9cb-469f-a165-70867728950e0",   // long
           "{0f8fad5b-d9cb-469f-a165-70867728950e}",  // braces
           "0f8fad5bd9cb-469f-a165-70867728950e-",    // hyphen moved
           "0f8fad5b-d9cb-469f-a165-70867728950g",    // not hex
           "0f8fad5b+d9cb-469f-a165-70867728950e",
       }) {
    EXPECT_FALSE(parse_uuid(bad).has_value()) << bad;
    EXPECT_FALSE(is_uuid_v4(bad)) << bad;
  }
  // These two are well formed and fail on a single digit each: the version at index 14 and the
  // variant at index 19, where c has the top bits 110.
  EXPECT_FALSE(is_uuid_v4("0f8fad5b-d9cb-169f-a165-70867728950e"));  // version 1
  EXPECT_FALSE(is_uuid_v4("0f8fad5b-d9cb-469f-c165-70867728950e"));  // Microsoft variant
}

TEST(FillRandom, FillsLargeAndEmptyBuffers) {
  EXPECT_TRUE(fill_random({}).has_value());
  std::vector<std::byte> a(1 << 20);
  std::vector<std::byte> b(1 << 20);
  ASSERT_TRUE(fill_random(a).has_value());
  ASSERT_TRUE(fill_random(b).has_value());
  EXPECT_NE(a, b);
  // A mebibyte of zeros anywhere in random output would be a fill that stopped short.
  const std::size_t zeros = std::count(a.begin(), a.end(), std::byte{0});
  // The count of zero bytes spreads by about 64 around its mean, so both bounds lie some 17
  // spreads away and are not crossed by chance.
  EXPECT_GT(zeros, 3000u);
  EXPECT_LT(zeros, 5200u);  // about 4096 expected
}

std::string uuid_test_hex(const Sha1Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : digest) {
    // High half first, so the byte 0xDA becomes "da".
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

TEST(Sha1, MatchesTheStandardVectorsAcrossBlockEdges) {
  struct Case {
    std::string input;
    const char* digest;
  };
  // SHA-1 works on 64-byte blocks and appends one marker byte and an 8-byte length. An input of 55
  // bytes just fits (55 + 1 + 8 = 64), the 56-letter alphabet row spills into a second block, and
  // 64 bytes need a further block of padding alone.
  const Case cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},  // one tail block
      {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},  // a whole block
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(uuid_test_hex(sha1(c.input)), c.digest) << c.input.size();
  }
}

// A version 5 id is cut from the SHA-1 of the namespace bytes followed by the name, with version
// and variant bits set over it; hence the 5 at the start of each third group. An empty name is
// allowed and hashes the namespace alone, and the last name is given as UTF-8 bytes.
TEST(NameBasedUuid, GivesTheVersion5IdOfANameInTheUrlNamespace) {
  struct Case {
    const char* name;
    const char* id;
  };
  const Case cases[] = {
      {"http://www.example.com/", "fcde3c85-2270-590f-9e7c-ee003d65e0e2"},
      {"startup:HKCU\\Run\\Steam", "fd4528e1-1b7d-53ec-beda-c361040c24ea"},
      {"", "1b4db7eb-4057-5ddf-91e0-36dec72071f5"},
      {"caf\xC3\xA9", "79d4db4c-73a9-5cec-bd37-4fc862e2120d"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_uuid(name_based_uuid_v5(kUrlNamespaceUuid, c.name)), c.id) << c.name;
  }
  EXPECT_EQ(format_uuid(kUrlNamespaceUuid), "6ba7b811-9dad-11d1-80b4-00c04fd430c8");
}

}  // namespace
}  // namespace pelmor::base
