/*
 * Checks the conversion between the registry's stored bytes and typed values, together with the
 * parsing of key paths and type names. The two directions differ in strictness: decoding accepts
 * malformed data and yields the nearest reading or the raw bytes, while encoding refuses a value
 * that would come back changed. Expected bytes for texts are mostly built with `utf16le`. No key
 * is opened, so the cases need no set-up and no order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/windows/registry.hpp"

namespace pelmor::windows {
namespace {

// Writes each unit low byte first, so `a` becomes 61 00. No terminator is added: a case that wants
// one passes a view with an explicit length, since a plain literal would end at its first NUL.
std::vector<std::uint8_t> utf16le(std::u16string_view units) {
  std::vector<std::uint8_t> bytes;
  for (char16_t unit : units) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

TEST(RegistryPath, ParsesLongAndShortRootNames) {
  EXPECT_EQ(parse_registry_path("HKLM\\SOFTWARE\\X"),
            (RegistryPath{RegistryRoot::local_machine, "SOFTWARE\\X"}));
  // A root without a subkey is a valid path with an empty rest; formatting it back, as below for
  // `HKU`, adds no trailing backslash.
  EXPECT_EQ(parse_registry_path("HKEY_CURRENT_USER"),
            (RegistryPath{RegistryRoot::current_user, ""}));
  EXPECT_EQ(parse_registry_path("hkcr\\.txt"), (RegistryPath{RegistryRoot::classes_root, ".txt"}));
  EXPECT_EQ(parse_registry_path("HKEY_USERS\\.DEFAULT"),
            (RegistryPath{RegistryRoot::users, ".DEFAULT"}));
  EXPECT_EQ(parse_registry_path("HKCC\\Software"),
            (RegistryPath{RegistryRoot::current_config, "Software"}));
  auto bad = parse_registry_path("HKPD\\x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code(), kEInvalidArg);
  // The message quotes the unknown root alone, not the whole path.
  EXPECT_NE(bad.error().message().find("`HKPD`"), std::string::npos);
  EXPECT_EQ(format_registry_path(RegistryRoot::local_machine, "SOFTWARE"), "HKLM\\SOFTWARE");
  EXPECT_EQ(format_registry_path(RegistryRoot::users, ""), "HKU");
}

TEST(RegistryTypes, NamesRoundTrip) {
  // Covers the consecutive types 0 to 11. Type 12 is the first without a name, and type names,
  // unlike root names, are matched with their case.
  for (std::uint32_t type = 0; type <= kRegQword; ++type) {
    auto name = registry_type_name(type);
    ASSERT_TRUE(name);
    EXPECT_EQ(parse_registry_type_name(*name), type);
  }
  EXPECT_EQ(registry_type_name(12), std::nullopt);
  EXPECT_EQ(parse_registry_type_name("reg_sz"), std::nullopt);
}

struct DecodeCase {
  const char* what;
  std::uint32_t type;
  std::vector<std::uint8_t> bytes;
  RegistryValue expected;
};

TEST(DecodeRegistryValue, ReadsWhatWindowsReadersRead) {
  // Texts end at the first NUL, and a missing one is tolerated. A half unit at the end is dropped,
  // and a lone surrogate becomes U+FFFD. In a list, an empty item ends it, so `a`, NUL, NUL, `b`
  // gives just `a`. Numbers of the wrong length are kept as `RegOther` with type and bytes intact:
  // three bytes are no DWORD.
  const DecodeCase cases[] = {
      {"string with NUL", kRegSz, utf16le(std::u16string_view(u"abc\0", 4)), RegSz{"abc"}},
      {"string without NUL", kRegSz, utf16le(u"abc"), RegSz{"abc"}},
      {"garbage after NUL", kRegExpandSz, utf16le(std::u16string_view(u"ab\0zz", 5)),
       RegExpandSz{"ab"}},
      {"odd byte count", kRegSz, {'a', 0, 'b'}, RegSz{"a"}},
      {"lone surrogate", kRegSz, utf16le(std::u16string_view(u"a\xD800z", 3)), RegSz{"a\uFFFDz"}},
      {"empty string", kRegSz, {}, RegSz{""}},
      {"multi", kRegMultiSz, utf16le(std::u16string_view(u"a\0bc\0\0", 6)),
       RegMultiSz{{"a", "bc"}}},
      {"multi without final NULs", kRegMultiSz, utf16le(std::u16string_view(u"a\0bc", 4)),
       RegMultiSz{{"a", "bc"}}},
      {"multi ends at empty item", kRegMultiSz, utf16le(std::u16string_view(u"a\0\0b\0\0", 6)),
       RegMultiSz{{"a"}}},
      {"multi empty", kRegMultiSz, {}, RegMultiSz{{}}},
      {"dword", kRegDword, {0x78, 0x56, 0x34, 0x12}, RegDword{0x12345678}},
      {"short dword", kRegDword, {1, 2, 3}, RegOther{kRegDword, {1, 2, 3}}},
      {"qword", kRegQword, {1, 0, 0, 0, 0, 0, 0, 0x80}, RegQword{0x8000000000000001ull}},
      {"long qword", kRegQword, std::vector<std::uint8_t>(9, 1),
       RegOther{kRegQword, std::vector<std::uint8_t>(9, 1)}},
      {"binary", kRegBinary, {0, 255}, RegBinary{{0, 255}}},
      {"none", kRegNone, {7}, RegNone{{7}}},
      {"big-endian dword",
       kRegDwordBigEndian,
       {0, 0, 0, 1},
       RegOther{kRegDwordBigEndian, {0, 0, 0, 1}}},
      {"private type", 0x4000, {1}, RegOther{0x4000, {1}}},
  };
  for (const DecodeCase& c : cases) {
    EXPECT_EQ(decode_registry_value(c.type, c.bytes), c.expected) << c.what;
  }
}

TEST(EncodeRegistryValue, WritesTheStoredForm) {
  EXPECT_EQ(encode_registry_value(RegSz{"ab"}),
            (RawRegistryValue{kRegSz, utf16le(std::u16string_view(u"ab\0", 3))}));
  EXPECT_EQ(encode_registry_value(RegMultiSz{{"a", "b"}}),
            (RawRegistryValue{kRegMultiSz, utf16le(std::u16string_view(u"a\0b\0\0", 5))}));
  // An empty list is stored as a single NUL unit, the list's own end; with items, each has its NUL
  // and the list adds one more.
  EXPECT_EQ(encode_registry_value(RegMultiSz{{}}), (RawRegistryValue{kRegMultiSz, {0, 0}}));
  EXPECT_EQ(encode_registry_value(RegDword{0x01020304}),
            (RawRegistryValue{kRegDword, {4, 3, 2, 1}}));
  EXPECT_EQ(encode_registry_value(RegQword{1}),
            (RawRegistryValue{kRegQword, {1, 0, 0, 0, 0, 0, 0, 0}}));
  EXPECT_EQ(encode_registry_value(RegOther{kRegLink, {1, 2}}),
            (RawRegistryValue{kRegLink, {1, 2}}));
  // U+1F600 lies beyond the 16-bit range and becomes the pair D83D DE00, stored low byte first and
  // followed by the terminating NUL.
  EXPECT_EQ(encode_registry_value(RegSz{"\U0001F600"}),
            (RawRegistryValue{kRegSz, {0x3D, 0xD8, 0x00, 0xDE, 0, 0}}));
}

TEST(EncodeRegistryValue, RefusesWhatWouldNotReadBack) {
  // An inner NUL would cut the text to `a`. The byte C3 opens a two-byte sequence that `(` cannot
  // finish, so that text is not UTF-8. An empty list item would read back as the end of the list,
  // and an item made of one NUL has the inner-NUL problem again.
  for (const RegistryValue& value :
       {RegistryValue(RegSz{std::string("a\0b", 3)}), RegistryValue(RegExpandSz{"\xc3("}),
        RegistryValue(RegMultiSz{{"a", ""}}), RegistryValue(RegMultiSz{{std::string("\0", 1)}})}) {
    auto raw = encode_registry_value(value);
    ASSERT_FALSE(raw);
    EXPECT_EQ(raw.error().code(), kEInvalidArg);
  }
}

// The accessors pick by stored type and convert nothing: `%x%` stays unexpanded, and the text `5`
// is not a number.
TEST(RegistryValueAccessors, GiveTextsAndNumbers) {
  EXPECT_EQ(registry_string(RegExpandSz{"%x%"}), "%x%");
  EXPECT_EQ(registry_string(RegDword{1}), std::nullopt);
  EXPECT_EQ(registry_number(RegQword{5}), 5u);
  EXPECT_EQ(registry_number(RegSz{"5"}), std::nullopt);
  EXPECT_EQ(registry_value_type(RegOther{0x4000, {}}), 0x4000u);
}

}  // namespace
}  // namespace pelmor::windows
