// The registry value readers over stored bytes as Windows keeps them, mistyped ones included.
#include <gtest/gtest.h>

#include "core/windows/sim/sim_machine.hpp"
#include "core/system/registry_values.hpp"

namespace pelmor::core {
namespace {

using Bytes = std::vector<std::uint8_t>;
using windows::RawRegistryValue;
using windows::sim::SimMachine;

constexpr std::string_view kRegistryValuesKey = "SOFTWARE\\pelmor-test";
const auto kRoot = windows::RegistryRoot::local_machine;

Bytes utf16(std::u16string_view text) {
  Bytes bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

class SystemRegistry : public ::testing::Test {
 protected:
  void store(std::string_view name, std::uint32_t type, Bytes bytes) {
    ASSERT_TRUE(sim_.registry().import_value(kRoot, kRegistryValuesKey, name,
                                             RawRegistryValue{type, bytes}));
  }
  windows::RegKey key() { return *sim_.machine().registry().open_key(kRoot, kRegistryValuesKey); }
  std::string text_of(std::string_view name) {
    auto read = read_registry_string(key(), name, sim_.machine().environment());
    if (!read) return "error: " + read.error().display();
    return read->value_or("<absent>");
  }

  SimMachine sim_;
};

TEST_F(SystemRegistry, StringValues) {
  store("Empty", windows::kRegSz, {});
  store("NoTerminator", windows::kRegSz, utf16(u"abc"));
  store("Embedded", windows::kRegSz, utf16(std::u16string(u"ab\0cd", 5)));
  store("Odd", windows::kRegSz, {'a', 0, 'b'});
  store("Lone", windows::kRegSz, utf16(u"a\xD800z"));
  store("Plain", windows::kRegSz, utf16(u"%SystemRoot%\\x"));
  store("Expanded", windows::kRegExpandSz, utf16(u"%SystemRoot%\\x"));
  store("List", windows::kRegMultiSz, utf16(std::u16string(u"a\0\0", 3)));
  store("Number", windows::kRegDword, {1, 0, 0, 0});
  // ASCII texts are copied directly; the first other unit decodes the whole text.
  store("Accented", windows::kRegSz, utf16(u"abc\u00e9z"));
  store("HighByte", windows::kRegSz, utf16(u"a\u0100"));
  store("AsciiEdge", windows::kRegSz, utf16(u"\u007f\u0080"));
  store("WideThenNul", windows::kRegSz, utf16(std::u16string(u"\u00e9\0x", 3)));
  sim_.environment().set("SystemRoot", "C:\\Windows");

  EXPECT_EQ(text_of("Empty"), "");
  EXPECT_EQ(text_of("NoTerminator"), "abc");
  EXPECT_EQ(text_of("Embedded"), "ab");
  EXPECT_EQ(text_of("Odd"), "error: UTF-16 payload had an odd byte length (0x80004005)");
  EXPECT_EQ(text_of("Lone"), "a\xEF\xBF\xBDz");
  EXPECT_EQ(text_of("Plain"), "%SystemRoot%\\x");
  EXPECT_EQ(text_of("Expanded"), "C:\\Windows\\x");
  EXPECT_EQ(text_of("List"), "error: Registry value 'List' is not a string value (0x80004005)");
  EXPECT_EQ(text_of("Number"), "error: Registry value 'Number' is not a string value (0x80004005)");
  EXPECT_EQ(text_of("Missing"), "<absent>");
  EXPECT_EQ(text_of("Accented"), "abc\xC3\xA9z");
  EXPECT_EQ(text_of("HighByte"), "a\xC4\x80");
  EXPECT_EQ(text_of("AsciiEdge"), "\x7F\xC2\x80");
  EXPECT_EQ(text_of("WideThenNul"), "\xC3\xA9");
}

TEST_F(SystemRegistry, DwordValues) {
  store("Four", windows::kRegDword, {0x78, 0x56, 0x34, 0x12});
  store("Longer", windows::kRegDword, {1, 0, 0, 0, 9, 9});
  store("Short", windows::kRegDword, {1, 0, 0});
  store("Text", windows::kRegSz, utf16(u"1"));
  const auto number = [this](std::string_view name) -> std::string {
    auto read = read_registry_dword(key(), name);
    if (!read) return "error: " + read.error().display();
    return *read ? std::to_string(**read) : "<absent>";
  };
  EXPECT_EQ(number("Four"), "305419896");
  EXPECT_EQ(number("Longer"), "1");
  EXPECT_EQ(number("Short"), "error: Invalid DWORD registry payload (0x80004005)");
  EXPECT_EQ(number("Text"), "error: Registry value 'Text' is not a DWORD (0x80004005)");
  EXPECT_EQ(number("Missing"), "<absent>");
}

TEST_F(SystemRegistry, ReadsByPathAndHive) {
  store("Name", windows::kRegSz, utf16(u"v"));
  auto read = read_registry_string_at(sim_.machine(), windows::kHkeyLocalMachine,
                                      kRegistryValuesKey, "Name");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, "v");
  auto absent = read_registry_string_at(sim_.machine(), windows::kHkeyLocalMachine,
                                        kRegistryValuesKey, "Other");
  ASSERT_TRUE(absent);
  EXPECT_EQ(*absent, std::nullopt);
  auto no_key =
      read_registry_string_at(sim_.machine(), windows::kHkeyLocalMachine, "SOFTWARE\\none", "Name");
  ASSERT_FALSE(no_key);
  EXPECT_EQ(no_key.error().code(), 0x80070002u);
  auto bad_hive = read_registry_string_at(sim_.machine(), windows::kHkeyPerformanceData,
                                          kRegistryValuesKey, "Name");
  ASSERT_FALSE(bad_hive);
  EXPECT_EQ(bad_hive.error().code(), windows::kEInvalidArg);
  EXPECT_NE(bad_hive.error().message().find("Unsupported registry hive"), std::string::npos);
}

TEST(SystemRegistryElapsed, DurationNotation) {
  using namespace std::chrono;
  EXPECT_EQ(format_elapsed(nanoseconds(820)), "820ns");
  EXPECT_EQ(format_elapsed(microseconds(1500)), "1.5ms");
  EXPECT_EQ(format_elapsed(microseconds(12)), "12µs");
  EXPECT_EQ(format_elapsed(seconds(2)), "2s");
}

}  // namespace
}  // namespace pelmor::core
