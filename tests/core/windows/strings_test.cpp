#include "core/windows/strings.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/windows/registry.hpp"

namespace pelmor::windows {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(WideBufToString, StopsAtTheFirstNul) {
  const char16_t buffer[8] = {u'C', u':', u'\\', u'\0', u'x', u'y', u'\0', u'\0'};
  EXPECT_EQ(wide_buf_to_string(buffer, 8), "C:\\");
}

TEST(WideBufToString, FullBufferWithoutNulGivesEveryUnit) {
  const char16_t buffer[4] = {u'a', u'b', u'\u00e9', u'd'};
  EXPECT_EQ(wide_buf_to_string(buffer, 4), "ab\u00e9d");
  EXPECT_EQ(wide_buf_to_string(buffer, 2), "ab");  // the capacity bounds the read
}

TEST(WideBufToString, LeadingNulGivesEmptyText) {
  const char16_t buffer[3] = {u'\0', u'a', u'b'};
  EXPECT_EQ(wide_buf_to_string(buffer, 3), "");
}

TEST(WideBufToString, ZeroCapacityReadsNothing) { EXPECT_EQ(wide_buf_to_string(nullptr, 0), ""); }

TEST(WideBufToString, LoneSurrogatesBecomeReplacementCharacters) {
  const char16_t buffer[5] = {u'a', char16_t{0xD83D}, u'b', char16_t{0xDE00}, u'\0'};
  EXPECT_EQ(wide_buf_to_string(buffer, 5), "a\uFFFDb\uFFFD");
  const char16_t pair[3] = {char16_t{0xD83D}, char16_t{0xDE00}, u'\0'};
  EXPECT_EQ(wide_buf_to_string(pair, 3), "\U0001F600");
}

TEST(SplitMultiSz, SplitsAtNulsAndDropsEmptyPieces) {
  EXPECT_THAT(split_multi_sz(std::u16string(u"C:\\\0D:\\mnt\\\0\0", 13)),
              ElementsAre("C:\\", "D:\\mnt\\"));
  EXPECT_THAT(split_multi_sz(std::u16string(u"\0\0a\0\0\0b", 7)), ElementsAre("a", "b"));
  EXPECT_THAT(split_multi_sz(u"tail"), ElementsAre("tail"));
  EXPECT_THAT(split_multi_sz(u""), IsEmpty());
  EXPECT_THAT(split_multi_sz(std::u16string(2, u'\0')), IsEmpty());
}

TEST(SplitMultiSz, ReadsPastADoubleNul) {
  EXPECT_THAT(split_multi_sz(std::u16string(u"one\0\0two\0", 9)), ElementsAre("one", "two"));
}

TEST(SplitMultiSz, ReplacesLoneSurrogates) {
  std::u16string units = u"x";
  units += char16_t{0xDC00};
  units += u'\0';
  EXPECT_THAT(split_multi_sz(units), ElementsAre("x\uFFFD"));
}

struct HiveCase {
  std::uint64_t hive;
  RegistryRoot root;
};

TEST(RegistryRootForHive, MapsTheFivePredefinedRoots) {
  const HiveCase cases[] = {
      {0xFFFFFFFF80000000ull, RegistryRoot::classes_root},
      {0xFFFFFFFF80000001ull, RegistryRoot::current_user},
      {0xFFFFFFFF80000002ull, RegistryRoot::local_machine},
      {0xFFFFFFFF80000003ull, RegistryRoot::users},
      {0xFFFFFFFF80000005ull, RegistryRoot::current_config},
  };
  for (const HiveCase& c : cases) {
    SCOPED_TRACE(c.hive);
    EXPECT_EQ(registry_root_for_hive(c.hive), c.root);
  }
}

TEST(RegistryRootForHive, RefusesOtherHandlesNamingThem) {
  struct Refused {
    std::uint64_t hive;
    const char* message;
  };
  const Refused cases[] = {
      {kHkeyPerformanceData, "Unsupported registry hive: HKEY(0xffffffff80000004)"},
      {0x80000002ull, "Unsupported registry hive: HKEY(0x80000002)"},  // not sign-extended
      {0, "Unsupported registry hive: HKEY(0x0)"},
      {0x1234ull, "Unsupported registry hive: HKEY(0x1234)"},
  };
  for (const Refused& c : cases) {
    auto root = registry_root_for_hive(c.hive);
    ASSERT_FALSE(root);
    EXPECT_EQ(root.error().code(), 0x80070057u);
    EXPECT_EQ(root.error().message(), c.message);
  }
}

}  // namespace
}  // namespace pelmor::windows
