#include "core/base/uuid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <vector>

#include "core/base/random.hpp"

namespace pelmor::base {
namespace {

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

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
  std::array<std::set<char>, 36> digits_seen;
  for (int i = 0; i < 2000; ++i) {
    const std::string id = new_uuid();
    ASSERT_TRUE(seen.insert(id).second) << "repeated " << id;
    for (std::size_t k = 0; k < id.size(); ++k) digits_seen[k].insert(id[k]);
  }
  // Over 2000 ids every random hex position shows nearly all 16 digits; a stuck byte or a
  // constant seed would not.
  for (std::size_t k = 0; k < 36; ++k) {
    if (k == 8 || k == 13 || k == 18 || k == 23 || k == 14) {
      EXPECT_EQ(digits_seen[k].size(), 1u) << k;
    } else if (k == 19) {
      EXPECT_EQ(digits_seen[k].size(), 4u);
    } else {
      EXPECT_GE(digits_seen[k].size(), 15u) << k;
    }
  }
}

TEST(Uuid, TryNewUuidSucceedsWithAWorkingRandomSource) {
  const auto id = try_new_uuid();
  ASSERT_TRUE(id.has_value()) << id.error().message;
  EXPECT_TRUE(is_uuid_v4(*id));
}

TEST(Uuid, ParsesAndFormatsTheCanonicalForm) {
  const auto bytes = parse_uuid("0F8FAD5B-D9CB-469F-A165-70867728950E");
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ((*bytes)[0], 0x0F);
  EXPECT_EQ((*bytes)[15], 0x0E);
  EXPECT_EQ(format_uuid(*bytes), "0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_TRUE(is_uuid_v4("0f8fad5b-d9cb-469f-a165-70867728950e"));
}

TEST(Uuid, RefusesOtherForms) {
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
  EXPECT_GT(zeros, 3000u);
  EXPECT_LT(zeros, 5200u);  // about 4096 expected
}

}  // namespace
}  // namespace pelmor::base
