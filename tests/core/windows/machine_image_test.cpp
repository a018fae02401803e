/*
 * Checks how a simulated Windows machine is built from a JSON image and written back out as one.
 * Tests load an image from a file or a literal, look through the resulting registry, environment
 * and known folders, and compare dumps byte for byte. Text in the dump's own layout must come back
 * unchanged, while looser input is first dumped, then reloaded and dumped again. Loading returns a
 * result holding either a machine or an error text, so tests check it before using either side.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/windows/sim/sim_machine.hpp"
#include "support/checkout_paths.hpp"

namespace pelmor::windows::sim {
namespace {

// Initialised before main runs, so the path lookup cannot count on dynamically initialised objects
// of other source files being ready.
const std::string kDefaultImage = pelmor::checkout::default_image_path();

// Reads in binary mode so that no line ending is translated, since the result is compared byte for
// byte with a dump. A file that cannot be opened yields an empty string, not an error.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(MachineImage, DefaultImageIsCanonical) {
  // Loading comes first and is asserted, so an unreadable image stops the test here with the
  // loader's message before any text is compared.
  auto sim = SimMachine::from_image_file(kDefaultImage);
  ASSERT_TRUE(sim) << sim.error();
  // The file is kept in the form dump_image writes, so a dump of it is the file itself.
  EXPECT_EQ(sim->dump_image(), read_file(kDefaultImage));
}

TEST(MachineImage, DefaultImageIsAWindows10Machine) {
  auto sim = SimMachine::from_image_file(kDefaultImage);
  ASSERT_TRUE(sim) << sim.error();
  Machine& machine = sim->machine();
  constexpr std::string_view kVersion = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  // Looks up a value under the local machine root without naming a view; the 32-bit check further
  // down passes its view explicitly and so calls the reader directly.
  auto read = [&](std::string_view path, std::string_view name) {
    return read_registry_value(machine.registry(), RegistryRoot::local_machine, path, name);
  };
  // The comparison covers the stored type as well as the content: the build number is a string,
  // while the major version is a DWORD, as on real Windows.
  EXPECT_EQ(read(kVersion, "CurrentBuildNumber"), RegistryValue(RegSz{"19045"}));
  EXPECT_EQ(read(kVersion, "DisplayVersion"), RegistryValue(RegSz{"22H2"}));
  EXPECT_EQ(read(kVersion, "CurrentMajorVersionNumber"), RegistryValue(RegDword{10}));
  // Only requires that the product name can be read as a string; its text is left open, so the
  // image may change it.
  EXPECT_TRUE(registry_string(read(kVersion, "ProductName").value()));
  auto guid = read("SOFTWARE\\Microsoft\\Cryptography", "MachineGuid");
  // Must hold before the dereference on the next line.
  ASSERT_TRUE(guid);
  // A GUID without braces has 32 hex digits and 4 hyphens, 36 characters in all.
  EXPECT_EQ(registry_string(*guid).value().size(), 36u);
  // The 32-bit programs see their own Program Files.
  EXPECT_EQ(read_registry_value(machine.registry(), RegistryRoot::local_machine,
                                "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir",
                                RegistryView::view_32),
            RegistryValue(RegSz{"C:\\Program Files (x86)"}));
  EXPECT_EQ(machine.environment().expand("%SystemRoot%\\System32"), "C:\\Windows\\System32");
  EXPECT_EQ(machine.known_folders().path(KnownFolder::roaming_app_data),
            "C:\\Users\\Player\\AppData\\Roaming");
}

TEST(MachineImage, EmptyMachineDumpsEmptySections) {
  // These three sections are written even when empty, whereas an empty machine_environment is left
  // out. The expected text also fixes the indentation and the final newline.
  EXPECT_EQ(SimMachine().dump_image(),
            "{\n  \"registry\": {},\n  \"environment\": {},\n  \"known_folders\": {}\n}\n");
  // Every section is optional on input, so a bare object gives the same machine as the default
  // constructor.
  auto empty = SimMachine::from_image("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->dump_image(), SimMachine().dump_image());
}

TEST(MachineImage, EveryValueFormRoundTrips) {
  const std::string image = R"({
  "registry": {
    "HKCU\\Software\\T": {
      "": {"type": "REG_SZ", "data": "default"},
      "sz": {"type": "REG_SZ", "data": "Gr\u00fc\u00dfe"},
      "expand": {"type": "REG_EXPAND_SZ", "data": "%TEMP%"},
      "multi": {"type": "REG_MULTI_SZ", "data": ["a", "b"]},
      "emptymulti": {"type": "REG_MULTI_SZ", "data": []},
      "dword": {"type": "REG_DWORD", "data": 4294967295},
      "qword": {"type": "REG_QWORD", "data": 18446744073709551615},
      "binary": {"type": "REG_BINARY", "data": "00ff10"},
      "none": {"type": "REG_NONE", "data": ""},
      "unterminated": {"type": "REG_SZ", "hex": "61006200"},
      "shortdword": {"type": "REG_DWORD", "hex": "0102"},
      "link": {"type": "REG_LINK", "hex": "5c00"},
      "private": {"type": 16384, "hex": "01"}
    },
    "HKCU\\Software\\T\\Empty": {},
    "HKLM\\SOFTWARE\\WOW6432Node\\Vendor": {
      "bits": {"type": "REG_DWORD", "data": 32}
    },
    "HKU\\.DEFAULT\\Environment": {},
    "HKCC\\Software\\Fonts": {
      "LogPixels": {"type": "REG_DWORD", "data": 96}
    }
  },
  "environment": {
    "Path": "C:\\Windows",
    "ALPHA": "1"
  },
  "known_folders": {
    "Temp": "C:\\Temp",
    "Windows": "C:\\Windows"
  }
}
)";
  auto sim = SimMachine::from_image(image);
  ASSERT_TRUE(sim) << sim.error();
  Registry& registry = sim->machine().registry();
  // The bytes 61 00 62 00 are UTF-16 "ab" with no terminating null, and reading still gives the
  // whole string.
  EXPECT_EQ(
      read_registry_value(registry, RegistryRoot::current_user, "Software\\T", "unterminated"),
      RegistryValue(RegSz{"ab"}));
  // Two bytes cannot make a four-byte DWORD, so the value is read as raw bytes that keep their
  // type number.
  EXPECT_EQ(read_registry_value(registry, RegistryRoot::current_user, "Software\\T", "shortdword"),
            RegistryValue(RegOther{kRegDword, {1, 2}}));
  // The image stores this key under WOW6432Node, but the 32-bit view finds it by its plain path.
  EXPECT_EQ(read_registry_value(registry, RegistryRoot::local_machine, "SOFTWARE\\Vendor", "bits",
                                RegistryView::view_32),
            RegistryValue(RegDword{32}));
  EXPECT_TRUE(registry.open_key(RegistryRoot::users, ".DEFAULT\\Environment"));

  // The dump is compared with its own reload, not with the image, because the image lists its
  // environment and folders in another order than the dump writes.
  std::string dumped = sim->dump_image();
  auto again = SimMachine::from_image(dumped);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->dump_image(), dumped);
  // Data its type's form would not give back exactly stays in bytes.
  EXPECT_NE(dumped.find(R"("unterminated": {"type": "REG_SZ", "hex": "61006200"})"),
            std::string::npos)
      << dumped;
  // A trip through a double would round this number up to 2^64, so the exact digits show that it
  // stays an integer.
  EXPECT_NE(dumped.find(R"("qword": {"type": "REG_QWORD", "data": 18446744073709551615})"),
            std::string::npos);
  EXPECT_NE(dumped.find(R"("multi": {"type": "REG_MULTI_SZ", "data": ["a", "b"]})"),
            std::string::npos);
  EXPECT_NE(dumped.find(R"("private": {"type": 16384, "hex": "01"})"), std::string::npos);
  // A key with no values must still be written, or reloading would lose it.
  EXPECT_NE(dumped.find(R"("HKCU\\Software\\T\\Empty": {})"), std::string::npos);
  // Environment in Windows' block order, folders in their fixed order.
  EXPECT_LT(dumped.find("\"ALPHA\""), dumped.find("\"Path\""));
  EXPECT_LT(dumped.find("\"Windows\":"), dumped.find("\"Temp\":"));
}

// Pairs an image that must be refused with a fragment its error must contain, leaving the rest of
// the wording free.
struct BadImage {
  const char* image;
  const char* error_part;
};

TEST(MachineImage, RefusesBadImagesWithAClearError) {
  // Cases sit just past a limit where there is one: 4294967296 is one above the largest DWORD. The
  // same key text given twice and two spellings of one key, differing in case, root name or a
  // trailing backslash, are reported with different messages. An empty string inside a
  // REG_MULTI_SZ is refused because in the stored form it would mark the end of the list.
  const BadImage cases[] = {
      {"{", "not valid JSON"},
      {"[]", "must be a JSON object"},
      {R"({"printers": {}})", "unknown section `printers`"},
      {R"({"registry": []})", "\"registry\" must be an object"},
      {R"({"registry": {"HKXX\\A": {}}})", "Unknown registry root `HKXX`"},
      {R"({"registry": {"HKLM\\\\A": {}}})", "The specified path is invalid."},
      {R"({"registry": {"HKLM\\A": {}, "HKLM\\A": {}}})", "`HKLM\\A` appears twice"},
      {R"({"registry": {"HKLM\\A": {}, "hkey_local_machine\\a\\": {}}})", "listed twice"},
      {R"({"registry": {"HKLM\\A": {"v": {"type": "REG_SZ", "data": "1"}, "V": {"type": "REG_SZ", "data": "2"}}}})",
       "value `V`: listed twice"},
      {R"({"registry": {"HKLM\\A": {"v": {"type": "REG_TEXT", "data": "x"}}}})",
       "unknown type `REG_TEXT`"},
      {R"({"registry": {"HKLM\\A": {"v": {"type": -1, "hex": ""}}}})", "\"type\" must be"},
      {R"({"registry": {"HKLM\\A": {"v": {"data": "x"}}}})", "missing \"type\""},
      {R"({"registry": {"HKLM\\A": {"v": {"type": "REG_SZ"}}}})", "exactly one of"},
      {R"({"registry": {"HKLM\\A": {"v": {"type": "REG_SZ", "data": "x", "hex": "00"}}}})",
       "exactly one of"},
      {R"({"registry": {"HKLM\\A": {"v": {"type": "REG_SZ", "data": "x", "note": 1}}}})",
       "unknown member `note`"},
      {R"({"registry": {"HKLM\\A": {"v": {"type": "REG_DWORD", "data": "1"}}}})",
       "REG_DWORD must be an integer"},
      {R"({"registry": {"HKLM\\A": {"v": {"type": "REG_DWORD", "data": -1}}}})",
       "REG_DWORD must be an integer"},
      {R"({"registry": {"HKLM\\A": {"v": {"type": "REG_DWORD", "data": 4294967296}}}})",
       "REG_DWORD must be"},
      {R"({"registry": {"HKLM\\A": {"v": {"type": "REG_QWORD", "data": 1.5}}}})",
       "REG_QWORD must be"},
      {R"({"registry": {"HKLM\\A": {"v": {"type": "REG_MULTI_SZ", "data": ["a", 1]}}}})",
       "array of strings"},
      {R"({"registry": {"HKLM\\A": {"v": {"type": "REG_MULTI_SZ", "data": ["a", ""]}}}})",
       "cannot be empty"},
      {R"({"registry": {"HKLM\\A": {"v": {"type": "REG_BINARY", "data": "abc"}}}})", "hex digits"},
      {R"({"registry": {"HKLM\\A": {"v": {"type": "REG_BINARY", "hex": "zz"}}}})", "hex digits"},
      {R"({"registry": {"HKLM\\A": {"v": {"type": "REG_LINK", "data": "x"}}}})",
       "takes its bytes as \"hex\""},
      {R"({"registry": {"HKLM\\A": {"v": "x"}}})", "must be an object"},
      {R"({"registry": {"HKLM\\A": []}})", "must be an object of values"},
      {R"({"environment": {"A": 1}})", "environment variable `A`: must be a string"},
      {R"({"environment": {"A": "1", "a": "2"}})", "listed twice"},
      {R"({"environment": {"A=B": "1"}})", "The parameter is incorrect."},
      {R"({"machine_environment": []})", "\"machine_environment\" must be an object"},
      {R"({"machine_environment": {"A": 1}})", "must be a string or an object"},
      {R"({"machine_environment": {"A": {"value": 1}}})", "must be a string or an object"},
      {R"({"machine_environment": {"A": {"value": "x", "expandable": "yes"}}})",
       "\"expandable\" must be true or false"},
      {R"({"machine_environment": {"A": "1", "a": "2"}})", "listed twice"},
      {R"({"machine_environment": {"A=B": "1"}})", "is not a variable name"},
      {R"({"known_folders": {"Favorites": "C:\\M"}})", "unknown known folder `Favorites`"},
      {R"({"known_folders": {"Temp": 1}})", "must be a string"},
  };
  for (const BadImage& c : cases) {
    auto sim = SimMachine::from_image(c.image);
    // An accepted image ends the whole test, since there would be no error to read; a wrong
    // message is only recorded and the loop goes on.
    ASSERT_FALSE(sim) << c.image;
    EXPECT_NE(sim.error().find(c.error_part), std::string::npos)
        << c.image << "\n  gave: " << sim.error();
  }
}

// The machine's own variables, a section apart from the process environment: a plain value and
// one stored for expansion come back as they were given, and neither is a process variable.
TEST(MachineImage, MachineVariablesKeepTheirKindThroughADump) {
  // PELMOR_T_BASE has a different value in each section, so a lookup in the wrong one shows up in
  // the result.
  auto sim = SimMachine::from_image(R"({
    "environment": {"PELMOR_T_BASE": "C:\\User"},
    "machine_environment": {
      "PELMOR_T_BASE": "C:\\Base",
      "PELMOR_T_PATHS": {"value": "%PELMOR_T_BASE%\\x", "expandable": true},
      "PELMOR_T_AS_WRITTEN": {"value": "%PELMOR_T_BASE%", "expandable": false}
    }
  })");
  ASSERT_TRUE(sim) << sim.error();
  // Run on both the loaded machine and the reloaded one, so the dump has to preserve behaviour and
  // not just text.
  const auto check = [](SimMachine& machine) {
    Environment& environment = machine.machine().environment();
    // Expansion takes the machine's own base, giving C:\Base\x; the process variable would have
    // given C:\User\x.
    EXPECT_EQ(environment.machine_get("PELMOR_T_PATHS").value(),
              std::optional<std::string>("C:\\Base\\x"));
    EXPECT_EQ(environment.machine_get("PELMOR_T_AS_WRITTEN").value(),
              std::optional<std::string>("%PELMOR_T_BASE%"));
    EXPECT_EQ(environment.get("PELMOR_T_BASE").value(), std::optional<std::string>("C:\\User"));
    // A missing variable is a successful lookup with an empty optional, which is why value() can
    // be called first.
    EXPECT_EQ(environment.get("PELMOR_T_PATHS").value(), std::nullopt);
  };
  check(*sim);
  const std::string dumped = sim->dump_image();
  // Only the value stored for expansion says so.
  const auto marked = dumped.find(R"("expandable": true)");
  EXPECT_NE(marked, std::string::npos) << dumped;
  // Searching from marked + 1 skips the match already found, so a second marker, such as
  // "expandable": false on the plain value, would fail here.
  EXPECT_EQ(dumped.find(R"("expandable")", marked + 1), std::string::npos) << dumped;
  auto again = SimMachine::from_image(dumped);
  ASSERT_TRUE(again) << again.error();
  check(*again);
  EXPECT_EQ(again->dump_image(), dumped);
}

TEST(MachineImage, MissingFileIsNamed) {
  auto sim = SimMachine::from_image_file("/nonexistent/machine.json");
  ASSERT_FALSE(sim);
  // Only the file name is required, so the message may word the cause freely.
  EXPECT_NE(sim.error().find("machine.json"), std::string::npos);
}

}  // namespace
}  // namespace pelmor::windows::sim
