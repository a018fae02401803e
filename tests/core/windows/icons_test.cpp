// Icon locations, the PNG writer, the memo of icon answers, and version resources on the
// simulated machine's file tree.
#include "core/windows/icons.hpp"

#include <gtest/gtest.h>

#include "core/base/base64.hpp"
#include "core/windows/file_versions.hpp"
#include "core/windows/sim/sim_machine.hpp"

namespace pelmor::windows {
namespace {

TEST(IconLocation, PathAndIndexAreTakenApart) {
  const std::pair<std::string_view, IconLocation> cases[] = {
      {"\"C:\\Program Files\\App\\app.exe\",-101", {"C:\\Program Files\\App\\app.exe", -101}},
      {"  C:\\App\\app.exe , 2 ", {"C:\\App\\app.exe", 2}},
      {"C:\\App\\app.exe,+3", {"C:\\App\\app.exe", 3}},
      {"C:\\A,B\\app.exe", {"C:\\A,B\\app.exe", 0}},
      {"C:\\App\\app.exe,", {"C:\\App\\app.exe,", 0}},
      {"C:\\App\\app.exe,-", {"C:\\App\\app.exe,-", 0}},
      {"C:\\App\\app.exe,99999999999", {"C:\\App\\app.exe,99999999999", 0}},
      {"C:\\App\\app.exe,-2147483648", {"C:\\App\\app.exe", INT32_MIN}},
      {"\"\"C:\\App\\app.exe\"\"", {"C:\\App\\app.exe", 0}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_icon_location(text), expected) << text;
}

TEST(IconPng, TheWriterMakesAnRgbaPngWithValidChecksums) {
  std::vector<std::byte> pixels(2 * 2 * 4, std::byte(0x7F));
  auto png = encode_png_rgba(2, 2, pixels);
  ASSERT_TRUE(png);
  // A known-good file of the same picture (stored zlib block), byte for byte.
  EXPECT_EQ(base::base64_encode(std::span<const std::byte>(*png)),
            "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAHUlEQVR4AQESAO3/AH9/f39/f39/AH9/f39/"
            "f39/R4IH8bMOWlsAAAAASUVORK5CYII=");
  EXPECT_FALSE(encode_png_rgba(2, 2, std::span(pixels).first(15)));
  EXPECT_FALSE(encode_png_rgba(0, 2, pixels));
}

TEST(SimIcons, AnswersAreKeptIncludingFailures) {
  sim::SimMachine sim;
  sim::SimFileInfo file;
  file.icon = "iVBO";
  ASSERT_TRUE(sim.files().put("C:\\App\\app.exe", file));
  ASSERT_TRUE(sim.files().put("C:\\App\\plain.exe", {}));
  Icons& icons = sim.machine().icons();
  EXPECT_EQ(icons.extract_icon_png("\"C:\\APP\\app.exe\",0").value(), "iVBO");
  EXPECT_EQ(icons.extract_icon_png("c:\\app\\APP.EXE").value(), "iVBO");
  EXPECT_EQ(sim.icons().extractions(), 1u);
  EXPECT_EQ(icons.extract_icon_png("C:\\App\\plain.exe").error().display(),
            "Failed to extract icon for C:\\App\\plain.exe (0x80004005)");
  EXPECT_EQ(icons.extract_icon_png("C:\\App\\gone.exe").error().message(),
            "File not found for icon extraction: C:\\App\\gone.exe");
  // A failure is final, even once the file is there.
  ASSERT_TRUE(sim.files().put("C:\\App\\gone.exe", file));
  EXPECT_EQ(icons.extract_icon_png("C:\\App\\gone.exe").error().message(),
            "Icon extraction previously failed for C:\\App\\gone.exe");
  EXPECT_EQ(icons.extract_icon_png("C:\\App\\gone.exe,1").value(), "iVBO");
  EXPECT_EQ(version_string_block({0x0409, 0x04B0}, "CompanyName"),
            "\\StringFileInfo\\040904b0\\CompanyName");
}

// The memo's key is built on the stack for most paths; a long path and a non-ASCII one take
// other ways to the same key, and each is found again in any case.
TEST(SimIcons, LongAndNonAsciiPathsAreKeptUnderTheirLoweredKey) {
  sim::SimMachine sim;
  sim::SimFileInfo file;
  file.icon = "iVBO";
  const std::string long_path = "C:\\" + std::string(300, 'L') + "\\app.exe";
  const std::string lowered_long = "c:\\" + std::string(300, 'l') + "\\APP.exe";
  ASSERT_TRUE(sim.files().put(long_path, file));
  ASSERT_TRUE(sim.files().put("C:\\Ünïcode\\Äpp.exe", file));
  Icons& icons = sim.machine().icons();
  EXPECT_EQ(icons.extract_icon_png(long_path).value(), "iVBO");
  EXPECT_EQ(icons.extract_icon_png(lowered_long).value(), "iVBO");
  EXPECT_EQ(icons.extract_icon_png("C:\\Ünïcode\\Äpp.exe").value(), "iVBO");
  EXPECT_EQ(icons.extract_icon_png("c:\\ünïcode\\äpp.EXE").value(), "iVBO");
  EXPECT_EQ(sim.icons().extractions(), 2u);
  // The index is part of the key: another index is another answer.
  EXPECT_EQ(icons.extract_icon_png(long_path + ",1").value(), "iVBO");
  EXPECT_EQ(sim.icons().extractions(), 3u);
}

TEST(SimFileVersions, TheFirstTranslationsStringsAreRead) {
  sim::SimMachine sim;
  sim::SimFileInfo file;
  file.version_info = sim::SimVersionInfo{std::pair<std::uint16_t, std::uint16_t>{0x0407, 0x04E4},
                                          {{"CompanyName", std::string("Firma\0tail", 10)}}};
  ASSERT_TRUE(sim.files().put("C:\\App\\app.exe", file));
  FileVersions& versions = sim.machine().file_versions();
  auto resource = versions.read_version_resource("C:\\App\\app.exe");
  ASSERT_TRUE(resource && *resource);
  EXPECT_EQ((*resource)->first_translation(), (VersionTranslation{0x0407, 0x04E4}));
  EXPECT_EQ((*resource)->query_string({0x0407, 0x04E4}, "CompanyName"), "Firma");
  EXPECT_EQ((*resource)->query_string({0x0409, 0x04B0}, "CompanyName"), "");
  EXPECT_EQ((*resource)->query_string({0x0407, 0x04E4}, "ProductName"), "");
  auto missing = versions.read_version_resource("C:\\App\\none.exe");
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, nullptr);
  sim.fail_next("file_versions.read", 5);
  EXPECT_EQ(versions.read_version_resource("C:\\App\\app.exe").error().win32_code(), 5u);

  // The image keeps both members of a file.
  file.icon = "iVBO";
  ASSERT_TRUE(sim.files().put("C:\\App\\app.exe", file));
  auto again = sim::SimMachine::from_image(sim.dump_image());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->files().stat("C:\\App\\app.exe").value(), file);
}

}  // namespace
}  // namespace pelmor::windows
