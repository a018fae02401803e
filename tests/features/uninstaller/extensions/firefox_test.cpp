// Firefox profiles: the enabled map of extensions.json, which entries are add-ons, packed add-ons
// read through the ZIP reader (locales, icons, install manifests), unpacked add-ons and their
// icons, and the install-manifest patterns.
#include "features/uninstaller/extensions/firefox.hpp"

#include <gtest/gtest.h>

#include "core/base/base64.hpp"
#include "core/log/testing/capture_output.hpp"
#include "extension_machine.hpp"
#include "support/expect_ok.hpp"
#include "support/zip_writer.hpp"

namespace pelmor::uninstaller::extensions {
namespace {

using pelmor::testing::write_zip;
using pelmor::testing::ZipWriterEntry;
using testing::at;
using testing::ExtensionMachine;

constexpr std::string_view kFirefoxProfile =
    "C:\\Users\\P\\AppData\\Roaming\\Mozilla\\Firefox\\Profiles\\k3j5x0qa.default-release";
constexpr std::string_view kFirefoxAddons =
    "C:\\Users\\P\\AppData\\Roaming\\Mozilla\\Firefox\\Profiles\\k3j5x0qa.default-release\\"
    "extensions";

class FirefoxProfileTest : public ::testing::Test {
 protected:
  std::vector<BrowserExtension> read() { return read_firefox_profile_extensions(m.files(), pool, kFirefoxAddons); }
  void addon_file(std::string_view name, const std::string& bytes) { m.file(at(kFirefoxAddons, name), bytes); }
  FirefoxAddonOutcome xpi(std::string_view name, const std::vector<ZipWriterEntry>& entries,
                          const FirefoxEnabledMap& enabled = {}) {
    addon_file(name, write_zip(entries));
    return read_xpi_extension(m.files(), at(kFirefoxAddons, name), enabled);
  }
  // The record of an archive that must give one.
  BrowserExtension xpi_record(const std::vector<ZipWriterEntry>& entries) {
    auto outcome = xpi("x@y.xpi", entries);
    EXPECT_TRUE(outcome && *outcome) << (outcome ? "nothing" : outcome.error());
    return outcome && *outcome ? **outcome : BrowserExtension{};
  }

  ExtensionMachine m;
  runtime::ParallelPool pool{1};
};

FirefoxEnabledMap enabled_of(std::string_view text) {
  auto file = json::from_text<FirefoxExtensionsFile>(text);
  EXPECT_TRUE(file) << text;
  return file ? firefox_enabled_map(*file) : FirefoxEnabledMap{};
}

TEST(FirefoxEnabledMap, FollowsActiveThenTheDisabledFlags) {
  struct Case {
    std::string_view entry;
    bool enabled;
  };
  const Case cases[] = {
      {R"("active":false,"userDisabled":false)", false},
      {R"("active":true,"userDisabled":true)", true},
      {R"("active":null,"userDisabled":true)", false},
      {R"("userDisabled":false,"appDisabled":true)", false},
      {R"("other":1)", true},
  };
  for (const Case& c : cases) {
    const std::string text = R"({"addons":[{"id":"a",)" + std::string(c.entry) + "}]}";
    const FirefoxEnabledMap map = enabled_of(text);
    EXPECT_EQ(firefox_addon_enabled(map, "a"), c.enabled) << c.entry;
  }
  const FirefoxEnabledMap map = enabled_of(
      R"({"addons":[{"active":false},{"id":null,"active":false},{"id":"d","active":true},)"
      R"({"id":"d","active":false}],"schemaVersion":36})");
  EXPECT_EQ(map.size(), 1u);
  EXPECT_FALSE(firefox_addon_enabled(map, "d"));
  EXPECT_TRUE(firefox_addon_enabled(map, "D"));
  EXPECT_TRUE(firefox_addon_enabled(map, "unknown"));
}

TEST_F(FirefoxProfileTest, UnparsableExtensionsJsonLeavesEveryAddonEnabled) {
  m.file(at(kFirefoxAddons, "a\\manifest.json"), R"({"name":"A"})");
  for (std::string_view text : {"{", R"({"other":[]})", R"({"addons":[{"id":7,"active":false}]})",
                                R"({"addons":[{"id":"a","active":false}]} x)",
                                R"({"addons":[{"id":"a","id":"a","active":false}]})"}) {
    m.file(at(kFirefoxProfile, "extensions.json"), text);
    log::testing::CaptureOutput capture;
    const auto read_back = read();
    ASSERT_EQ(read_back.size(), 1u) << text;
    EXPECT_TRUE(read_back[0].enabled) << text;
    EXPECT_TRUE(capture.contains(log::Level::warn, "Failed to parse Firefox extensions.json (")) << text;
  }
  m.file(at(kFirefoxProfile, "extensions.json"), R"({"addons":[{"id":"a","userDisabled":true}]})");
  EXPECT_FALSE(read().at(0).enabled);
}

TEST_F(FirefoxProfileTest, ReadsArchivesAndFoldersInListingOrder) {
  m.file(at(kFirefoxProfile, "extensions.json"), R"({"addons":[{"id":"tabs@x","active":false}]})");
  addon_file("tabs@x.xpi", write_zip({{.name = "manifest.json",
                                       .data = R"({"name":"__MSG_extName__","version":"2.1",)"
                                               R"("permissions":["tabs","storage"]})",
                                       .method = 93},
                                      {.name = "_locales/en/messages.json",
                                       .data = R"({"extName":{"message":"Tab Tool"}})",
                                       .method = 12}}));
  addon_file("old.XPI", write_zip({{.name = "install.rdf",
                                    .data = "<RDF><Description><em:name> Old One </em:name>"
                                            "<em:version>1.0</em:version></Description></RDF>",
                                    .method = 14}}));
  addon_file("c.xpi.bak", write_zip({{.name = "manifest.json", .data = "{}"}}));
  addon_file("d.zip", write_zip({{.name = "manifest.json", .data = "{}"}}));
  addon_file(".xpi", write_zip({{.name = "manifest.json", .data = "{}"}}));
  m.file(at(kFirefoxAddons, "e.xpi\\manifest.json"), R"({"name":"Folder E","description":"d"})");
  m.file(at(kFirefoxAddons, "legacy@x\\install.rdf"), "<em:id>legacy@x</em:id>");
  m.file(at(kFirefoxAddons, "broken\\manifest.json"), "{not json");
  addon_file("junk.xpi", "this is not an archive");
  m.folder(at(kFirefoxAddons, "empty"));

  log::testing::CaptureOutput capture;
  const std::vector<BrowserExtension> read_back = read();
  std::vector<std::string> seen;
  for (const BrowserExtension& e : read_back) {
    seen.push_back(e.id + "|" + e.name + "|" + e.version + "|" + e.extension_type +
                   (e.enabled ? "|on" : "|off"));
  }
  const std::vector<std::string> expected = {
      "e.xpi|Folder E|Unknown|firefox_directory|on",
      "legacy@x|legacy@x|Unknown|firefox_directory_legacy|on",
      "old|Old One|1.0|firefox_xpi_legacy|on",
      "tabs@x|Tab Tool|2.1|firefox_xpi|off",
  };
  EXPECT_EQ(seen, expected);
  const auto tabs = std::find_if(read_back.begin(), read_back.end(),
                                 [](const BrowserExtension& e) { return e.id == "tabs@x"; });
  ASSERT_NE(tabs, read_back.end());
  EXPECT_EQ(tabs->permissions, (std::vector<std::string>{"tabs", "storage"}));
  EXPECT_EQ(tabs->path, at(kFirefoxAddons, "tabs@x.xpi"));
  EXPECT_TRUE(capture.contains(log::Level::error, "Failed to process directory "));
  EXPECT_TRUE(capture.contains(log::Level::error, "Failed to open XPI as ZIP archive "));
  EXPECT_TRUE(capture.contains(log::Level::error, "Failed to process XPI file "));
  EXPECT_TRUE(capture.contains(log::Level::debug, "No manifest or install.rdf found in directory "));
}

TEST_F(FirefoxProfileTest, ArchiveOutcomes) {
  {
    log::testing::CaptureOutput capture;
    auto none = xpi("none.xpi", {{.name = "sub/manifest.json", .data = "{}"}});
    ASSERT_OK(none);
    EXPECT_FALSE(*none);
    EXPECT_TRUE(capture.contains(log::Level::warn, "Could not find valid manifest or install.rdf in XPI: "));
  }
  auto broken = xpi("broken.xpi", {{.name = "manifest.json", .data = "{"},
                                   {.name = "install.rdf", .data = "<em:name>R</em:name>"}});
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("Failed to parse manifest.json from XPI ")) << broken.error();
  auto locked = xpi("a.b.xpi", {{.name = "manifest.json", .data = "{}", .flags = 1},
                                {.name = "install.rdf", .data = "<em:name>R</em:name>"}});
  ASSERT_OK(locked);
  ASSERT_TRUE(*locked);
  EXPECT_EQ((*locked)->id, "a.b");
  EXPECT_EQ((*locked)->extension_type, "firefox_xpi_legacy");
  // A manifest over the 4 MiB cap fails through the manifest's own read.
  ZipWriterEntry huge{.name = "manifest.json", .data = std::string(5u << 20, ' ')};
  auto over = xpi("over.xpi", {huge});
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().starts_with("Failed to read manifest.json from XPI ")) << over.error();
}

TEST_F(FirefoxProfileTest, ArchiveMessagesFollowTheCandidateOrder) {
  auto name_with = [&](std::string manifest, std::vector<ZipWriterEntry> locales) {
    locales.push_back({.name = "manifest.json", .data = std::move(manifest)});
    return xpi_record(locales).name;
  };
  const std::string msg = R"({"name":"__MSG_extName__"})";
  EXPECT_EQ(name_with(msg, {{.name = "_locales/en-US/messages.json",
                             .data = R"({"extname":{"message":"Lower"}})"}}),
            "Lower");
  EXPECT_EQ(name_with(msg, {{.name = "_locales/en-US/messages.json",
                             .data = R"({"extName":{"message":"US"}})"},
                            {.name = "_locales/en/messages.json",
                             .data = R"({"extName":{"message":"EN"}})"}}),
            "EN");
  EXPECT_EQ(name_with(R"({"name":"__MSG_EXTNAME__"})",
                      {{.name = "_locales/en/messages.json",
                        .data = R"({"extname":{"message":"small"},"ExtName":{"message":"Capital"}})"}}),
            "Capital");
  EXPECT_EQ(name_with(msg, {}), "__MSG_extName__");
  EXPECT_EQ(name_with(R"({"name":"Hello","default_locale":"en"})",
                      {{.name = "_locales/en/messages.json",
                        .data = R"({"Hello":{"message":"Hi $1"}})"}}),
            "Hi $1");
  EXPECT_EQ(name_with(R"({"name":"Hello"})",
                      {{.name = "_locales/en/messages.json", .data = R"({"Hello":{"message":"Hi"}})"}}),
            "Hello");
  EXPECT_EQ(name_with(msg, {{.name = "locales/en-US.json", .data = R"({"extName":{"message":"Late"}})"}}),
            "Late");
  EXPECT_EQ(xpi_record({{.name = "manifest.json", .data = "{}"}}).name, "x@y");
}

TEST_F(FirefoxProfileTest, ArchiveIcons) {
  const std::string png = "\x89PNG-bytes";
  const std::string encoded = base::base64_encode(png);
  auto icon_of = [&](std::string manifest, std::vector<ZipWriterEntry> files) {
    files.push_back({.name = "manifest.json", .data = std::move(manifest)});
    return xpi_record(files).icon_data;
  };
  EXPECT_EQ(icon_of(R"({"icons":{"128":"missing.png","48":"/i/48.png"}})",
                    {{.name = "i/48.png", .data = png}}),
            encoded);
  EXPECT_EQ(icon_of(R"({"icons":{"128":"logo.svg"}})",
                    {{.name = "logo.svg", .data = "<svg/>"}, {.name = "icon.png", .data = png}}),
            encoded);
  EXPECT_EQ(icon_of(R"({"icons":{"16":"Big.PNG"}})", {{.name = "Big.PNG", .data = png}}), encoded);
  EXPECT_EQ(icon_of(R"({"icons":{"64":"i.png"}})", {{.name = "i.png", .data = png}}), std::nullopt);
  EXPECT_EQ(icon_of("{}", {{.name = "skin/icon48.png", .data = png}}), std::nullopt);
  EXPECT_EQ(icon_of("{}", {{.name = "skin/icon64.png", .data = png}}), encoded);
  EXPECT_EQ(icon_of("{}", {{.name = "icon.png", .data = ""}}), std::string());
  EXPECT_EQ(icon_of(R"({"icons":{"48":"../icon.png"}})", {{.name = "../icon.png", .data = png}}),
            std::nullopt);
  // Over the 2 MiB icon cap: passed over.
  EXPECT_EQ(icon_of("{}", {{.name = "icon.png", .data = std::string(3u << 20, 'p')}}), std::nullopt);
}

TEST_F(FirefoxProfileTest, ArchivesOfEveryMethodGiveTheirRecords) {
  const std::string png = "\x89PNG-bytes of an icon";
  for (std::uint16_t method : {0, 8, 9, 12, 14, 93, 95, 98}) {
    SCOPED_TRACE(method);
    const BrowserExtension web = xpi_record(
        {{.name = "manifest.json",
          .data = R"({"name":"__MSG_extName__","version":"3.0","icons":{"48":"icons/i48.png"}})",
          .method = method},
         {.name = "_locales/en/messages.json",
          .data = R"({"extName":{"message":"Tab Tool"}})",
          .method = method},
         {.name = "icons/i48.png", .data = png, .method = method}});
    EXPECT_EQ(web.name, "Tab Tool");
    EXPECT_EQ(web.version, "3.0");
    EXPECT_EQ(web.icon_data, base::base64_encode(png));
    const BrowserExtension legacy = xpi_record(
        {{.name = "install.rdf", .data = "<em:name>Old</em:name><em:version>1</em:version>",
          .method = method},
         {.name = "icon.png", .data = png, .method = method}});
    EXPECT_EQ(legacy.extension_type, "firefox_xpi_legacy");
    EXPECT_EQ(legacy.name, "Old");
    EXPECT_EQ(legacy.icon_data, base::base64_encode(png));
  }
}

TEST_F(FirefoxProfileTest, FolderIcons) {
  const std::string folder = at(kFirefoxAddons, "f");
  auto icon_at = [&](std::optional<std::map<std::string, std::string>> icons) {
    return find_directory_icon(m.files(), icons, folder);
  };
  m.file(at(folder, "icons\\icon48.png"), "deep");
  m.file(at(folder, "icon32.png"), "own");
  EXPECT_EQ(icon_at(std::nullopt), base::base64_encode(std::string("own")));
  m.file(at(folder, "big.jpg"), "jpeg");
  m.file(at(folder, "small.png"), "png");
  EXPECT_EQ(icon_at(std::map<std::string, std::string>{{"128", "big.jpg"}, {"48", "small.png"}}),
            base::base64_encode(std::string("png")));
  EXPECT_EQ(icon_at(std::map<std::string, std::string>{{"48", "..\\..\\x.png"}}),
            base::base64_encode(std::string("own")));
  const std::string skin_only = at(kFirefoxAddons, "s");
  m.file(at(skin_only, "skin\\icon32.png"), "skin");
  EXPECT_EQ(find_directory_icon(m.files(), std::nullopt, skin_only),
            base::base64_encode(std::string("skin")));
  EXPECT_EQ(find_directory_icon(m.files(), std::nullopt, at(kFirefoxAddons, "nothing")), std::nullopt);
}

TEST(InstallManifest, ValuesFromElementsAndAttributes) {
  struct Case {
    std::string_view text;
    std::string_view element;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"<em:name> Tab  Tool </em:name>", "name", "Tab  Tool"},
      {"<name>Plain</name>", "name", "Plain"},
      {"<em:name>\n  Two lines\n</em:name>", "name", std::nullopt},
      {"<em:name>\nX\n</em:name><em:name em:name=\"Attr\"/>", "name", "Attr"},
      {"<em:version em:version='2.0' />", "version", "2.0"},
      {"<Description em:version='2.0' />", "version", std::nullopt},
      {"<em:homepageURL rdf:resource=\"http://x\"/>", "homepageURL", "http://x"},
      {"<em:name>A &amp; B</em:name>", "name", "A &amp; B"},
      {"<em:nameX>no</em:nameX>", "name", std::nullopt},
      {"<em:name></em:name>", "name", ""},
      {"<em:name>first</em:name><em:name>second</em:name>", "name", "first"},
      {"<a>junk</a> <em:name>after</em:name>", "name", "after"},
      {"<em:description>d</em:description>", "name", std::nullopt},
      {"<em:name>\xC3\xA9t\xC3\xA9</em:name>", "name", "\xC3\xA9t\xC3\xA9"},
      {"<em:name\xC3\xA9>x</em:name\xC3\xA9>", "name", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extract_rdf_value(c.text, c.element), c.value) << c.text;
  }
}

}  // namespace
}  // namespace pelmor::uninstaller::extensions
