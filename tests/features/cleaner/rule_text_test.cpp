// The embedded rule text: the published release byte for byte.
#include "features/cleaner/winapp/rule_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "sha256.hpp"

namespace pelmor::cleaner {
namespace {

// Proves the digest helper before the next test relies on it. The 56-byte input leaves no room in
// its 64-byte block for the padding mark and the length, which forces a second block.
TEST(Sha256, KnownDigests) {
  EXPECT_EQ(testing::sha256_hex(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(testing::sha256_hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Two blocks of padding.
  EXPECT_EQ(testing::sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(RuleText, IsThePublishedReleaseUnchanged) {
  const std::string_view text = winapp2_rule_text();
  // Stops here on another length, which also keeps back() below from running on empty text.
  ASSERT_EQ(text.size(), 1'380'288u);
  EXPECT_EQ(testing::sha256_hex(text),
            "919eff3c093fdc5defe09cc5ebea900f020147174d079633c8d922b7219cbb7c");
  EXPECT_TRUE(
      text.starts_with("; Version: 251109\n; # of entries: 3,715\n;\n; Winapp2.ini is fully "
                       "licensed under the CC-BY-SA-4.0 license agreement."))
      << text.substr(0, 120);
  EXPECT_EQ(text.back(), '\n');
  // A conversion of line ends on checkout would add carriage returns and change both size and
  // digest.
  EXPECT_EQ(std::ranges::count(text, '\r'), 0);
  EXPECT_EQ(std::ranges::count(text, '\n'), 30'030);
}

}  // namespace
}  // namespace pelmor::cleaner
