// Chromium profiles: Local State names, the extensions of a profile from their newest versions,
// their enabled state, icons, and the generic JSON read and written form.
#include "features/uninstaller/extensions/chromium.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/log/testing/capture_output.hpp"
#include "extension_machine.hpp"
#include "support/expect_ok.hpp"

namespace pelmor::uninstaller::extensions {
namespace {

using testing::at;
using testing::ExtensionMachine;

constexpr std::string_view kUserData = "C:\\Users\\P\\AppData\\Local\\Google\\Chrome\\User Data";
constexpr std::string_view kProfile =
    "C:\\Users\\P\\AppData\\Local\\Google\\Chrome\\User Data\\Default";
constexpr std::string_view kExtensions =
    "C:\\Users\\P\\AppData\\Local\\Google\\Chrome\\User Data\\Default\\Extensions";

class ChromiumProfileTest : public ::testing::Test {
 protected:
  std::vector<BrowserExtension> read() {
    return read_chromium_profile_extensions(m.files(), pool, kExtensions, kProfile);
  }
  std::vector<std::string> ids(const std::vector<BrowserExtension>& extensions) {
    std::vector<std::string> out;
    for (const BrowserExtension& e : extensions) out.push_back(e.id + (e.enabled ? "+" : "-"));
    return out;
  }

  ExtensionMachine m;
  runtime::ParallelPool pool{1};
};

TEST_F(ChromiumProfileTest, LocalStateGivesTheNamedProfiles) {
  m.file(at(kUserData, "Local State"),
         R"({"profile":{"info_cache":{"Default":{"name":"Person 1","avatar":3},)"
         R"("Profile 2":{"gaia":"x"}},"other":1},"browser":{"x":[1]}})");
  log::testing::CaptureOutput capture;
  const auto names = read_chromium_profile_names(m.files(), kUserData);
  EXPECT_EQ(names, (std::map<std::string, std::string>{{"Default", "Person 1"}}));
  EXPECT_TRUE(capture.contains(log::Level::debug, "Read 1 profile names from Local State"));
}

TEST_F(ChromiumProfileTest, LocalStateFailuresGiveNoNames) {
  struct Case {
    std::optional<std::string> content;
    log::Level level;
    std::string line;
  };
  const Case cases[] = {
      {std::nullopt, log::Level::debug, "Local State file not found at "},
      {"{\"profile\":", log::Level::warn, "Failed to parse Local State JSON: "},
      {R"({"profile":{"info_cache":{"Default":{"name":7}}}})", log::Level::warn,
       "Failed to parse Local State JSON: "},
      {R"({"profile":{"info_cache":[]}})", log::Level::warn, "Failed to parse Local State JSON: "},
      {"{\"a\":\"\xFF\"}", log::Level::warn, "Failed to read Local State file: "},
  };
  for (const Case& c : cases) {
    ExtensionMachine fresh;
    if (c.content) fresh.file(at(kUserData, "Local State"), *c.content);
    log::testing::CaptureOutput capture;
    EXPECT_TRUE(read_chromium_profile_names(fresh.files(), kUserData).empty());
    EXPECT_TRUE(capture.contains(c.level, c.line)) << c.line;
  }
  ExtensionMachine null_profile;
  null_profile.file(at(kUserData, "Local State"), R"({"profile":null})");
  log::testing::CaptureOutput capture;
  EXPECT_TRUE(read_chromium_profile_names(null_profile.files(), kUserData).empty());
  EXPECT_FALSE(capture.contains(log::Level::debug, "profile names from Local State"));
}

TEST_F(ChromiumProfileTest, NoExtensionsFolderReadsNothingElse) {
  m.file(at(kProfile, "Preferences"), "{ broken");
  log::testing::CaptureOutput capture;
  EXPECT_TRUE(read().empty());
  EXPECT_EQ(capture.count(log::Level::warn), 0u);
}

TEST_F(ChromiumProfileTest, EnabledStateComesFromPreferences) {
  for (std::string_view id : {"one", "two", "zero", "minus", "nulled", "absent", "unlisted"}) {
    m.extension(kExtensions, id, "1.0_0", R"({"name":"N"})");
  }
  m.file(at(kProfile, "Preferences"),
         R"({"extensions":{"settings":{"one":{"state":1},"two":{"state":2},"zero":{"state":0},)"
         R"("minus":{"state":-1},"nulled":{"state":null},"absent":{"path":"x"},)"
         R"("ghost":{"state":0}}}})");
  m.file(at(kProfile, "Secure Preferences"), R"({"extensions":{"settings":{"one":{"state":0}}}})");
  EXPECT_EQ(ids(read()), (std::vector<std::string>{"absent+", "minus-", "nulled+", "one+", "two+",
                                                   "unlisted+", "zero-"}));
}

TEST_F(ChromiumProfileTest, BrokenPreferencesLeaveEverythingEnabled) {
  m.extension(kExtensions, "a", "1", R"({"name":"A"})");
  for (std::string_view preferences :
       {"not json", R"({"extensions":{"settings":{"a":{"state":1.5}}}})",
        R"({"extensions":{"settings":{"a":{"state":9223372036854775808}}}})"}) {
    m.file(at(kProfile, "Preferences"), preferences);
    log::testing::CaptureOutput capture;
    EXPECT_EQ(ids(read()), (std::vector<std::string>{"a+"}));
    EXPECT_EQ(capture.find(log::Level::warn, "Failed to parse Preferences JSON for ").size(), 1u)
        << preferences;
  }
  ExtensionMachine quiet;
  quiet.extension(kExtensions, "a", "1", "{}");
  log::testing::CaptureOutput capture;
  EXPECT_EQ(read_chromium_profile_extensions(quiet.files(), pool, kExtensions, kProfile).size(),
            1u);
  EXPECT_EQ(capture.count(log::Level::warn), 0u);
}

TEST_F(ChromiumProfileTest, TheNewestVersionWithAManifestIsRead) {
  m.extension(kExtensions, "numbers", "1.9.0_0", R"({"version":"1.9"})");
  m.extension(kExtensions, "numbers", "1.10.0_0", R"({"version":"1.10"})");
  m.extension(kExtensions, "bytes", "2.0", R"({"version":"short"})");
  m.extension(kExtensions, "bytes", "2.0.0", R"({"version":"long"})");
  m.extension(kExtensions, "words", "1.0", R"({"version":"plain"})");
  m.extension(kExtensions, "words", "1.0.beta", R"({"version":"beta"})");
  m.extension(kExtensions, "older", "1.0", R"({"version":"old"})");
  m.folder(at(kExtensions, "older\\2.0"));
  m.folder(at(kExtensions, "Temp\\staging"));
  m.file(at(kExtensions, "stray.txt"), "x");
  const std::vector<BrowserExtension> read_back = read();
  std::map<std::string, std::string> versions;
  for (const BrowserExtension& e : read_back) versions[e.id] = e.version;
  EXPECT_EQ(versions,
            (std::map<std::string, std::string>{
                {"bytes", "long"}, {"numbers", "1.10"}, {"older", "old"}, {"words", "beta"}}));
  const auto numbers = std::ranges::find(read_back, std::string("numbers"), &BrowserExtension::id);
  EXPECT_EQ(numbers->path, at(kExtensions, "numbers\\1.10.0_0"));
  EXPECT_EQ(numbers->extension_type, "chromium_extension");
}

TEST_F(ChromiumProfileTest, ABrokenManifestDropsOnlyItsExtension) {
  m.extension(kExtensions, "aaa", "1", R"({"name":"First"})");
  m.extension(kExtensions, "bbb", "1", R"({"permissions":[{}]})");
  m.extension(kExtensions, "ccc", "1", R"({"name":"Third"})");
  runtime::ParallelPool wide(4);
  log::testing::CaptureOutput capture;
  const auto read_back = read_chromium_profile_extensions(m.files(), wide, kExtensions, kProfile);
  EXPECT_EQ(ids(read_back), (std::vector<std::string>{"aaa+", "ccc+"}));
  EXPECT_EQ(capture.find(log::Level::error, "Failed to parse manifest for bbb: ").size(), 1u);
}

TEST_F(ChromiumProfileTest, IconsAreChosenBySizeInsideTheVersionFolder) {
  const std::string version = at(kExtensions, "ico\\1");
  m.extension(kExtensions, "ico", "1",
              R"({"icons":{"128":"/missing.png","48":"/images/icon48.png","16":"i16.png"}})");
  m.file(at(version, "images\\icon48.png"), "48!");
  m.file(at(version, "i16.png"), "16!");
  m.extension(kExtensions, "odd", "1", R"({"icons":{"64":"i64.png"}})");
  m.file(at(kExtensions, "odd\\1\\i64.png"), "64");
  m.extension(kExtensions, "escape", "1", R"({"icons":{"128":"../../ico/1/i16.png"}})");
  log::testing::CaptureOutput capture;
  const auto read_back = read();
  ASSERT_EQ(read_back.size(), 3u);
  EXPECT_EQ(read_back[0].id, "escape");
  EXPECT_EQ(read_back[0].icon_data, std::nullopt);
  EXPECT_EQ(read_back[1].icon_data, "NDgh");  // "48!"
  EXPECT_TRUE(capture.contains(log::Level::debug, "for size 48"));
  EXPECT_EQ(read_back[2].icon_data, std::nullopt);
  EXPECT_TRUE(capture.contains(
      log::Level::debug, "No suitable icon found in manifest for " + at(kExtensions, "odd\\1")));
}

TEST_F(ChromiumProfileTest, ExtensionsKeepTheFolderListingOrder) {
  for (std::string_view id : {"d", "b", "c", "a", "e", "f"}) {
    m.extension(kExtensions, id, "1", R"({"name":"__MSG_n__"})");
  }
  runtime::ParallelPool wide(4);
  EXPECT_EQ(ids(read_chromium_profile_extensions(m.files(), wide, kExtensions, kProfile)),
            (std::vector<std::string>{"a+", "b+", "c+", "d+", "e+", "f+"}));
}

TEST(ChromiumJson, ReadsAnyValueAndKeepsTheLastOfARepeatedKey) {
  ExtensionMachine m;
  m.file("C:\\p\\n.json", "42");
  m.file("C:\\p\\o.json", "\xEF\xBB\xBF{\"b\":1,\"a\":2,\"b\":3}");
  m.file("C:\\p\\bad.json", "{,}");
  EXPECT_EQ(read_json_file(m.files(), "C:\\p\\n.json").value(), json::Value(42));
  EXPECT_EQ(read_json_file(m.files(), "C:\\p\\o.json").value(),
            json::Value::parse(R"({"a":2,"b":3})"));
  EXPECT_TRUE(read_json_file(m.files(), "C:\\p\\none.json")
                  .error()
                  .starts_with("Failed to read C:\\p\\none.json: "));
  EXPECT_TRUE(read_json_file(m.files(), "C:\\p\\bad.json")
                  .error()
                  .starts_with("Failed to parse C:\\p\\bad.json: "));
}

TEST(ChromiumJson, TheWrittenFormIsSortedIndentedAndExact) {
  const json::Value document = json::Value::parse(
      R"({"b":{"z":[],"y":{}},"a":[1,-2,18446744073709551615,-9223372036854775808,0.1,1.0,1e21,)"
      R"(2.5e-7,true,null,"q\"\\\u0001\n\u00e9\u007f"]})");
  auto text = browser_json_text(document);
  ASSERT_OK(text);
  EXPECT_EQ(*text,
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    -2,\n"
            "    18446744073709551615,\n"
            "    -9223372036854775808,\n"
            "    0.1,\n"
            "    1.0,\n"
            "    1e21,\n"
            "    2.5e-7,\n"
            "    true,\n"
            "    null,\n"
            "    \"q\\\"\\\\\\u0001\\n\xC3\xA9\x7F\"\n"
            "  ],\n"
            "  \"b\": {\n"
            "    \"y\": {},\n"
            "    \"z\": []\n"
            "  }\n"
            "}");
  json::Value invalid = json::Value::object();
  invalid["k"] = std::string("\xC3");
  EXPECT_FALSE(browser_json_text(invalid));
  EXPECT_EQ(browser_json_text(json::Value::object()).value(), "{}");
}

}  // namespace
}  // namespace pelmor::uninstaller::extensions
