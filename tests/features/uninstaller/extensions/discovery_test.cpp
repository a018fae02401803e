// Browser discovery over seeded trees: the known table, installation, both detections, names,
// ids, icons and profile folders.
#include "features/uninstaller/extensions/discovery.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "core/base/siphash.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/windows/registry.hpp"
#include "core/windows/user_folder_rule.hpp"
#include "extension_machine.hpp"
#include "support/case_name.hpp"
#include "support/expect_ok.hpp"

namespace pelmor::uninstaller::extensions {
namespace {

using testing::at;
using testing::ExtensionMachine;
using testing::kLocal;
using testing::kRoaming;

TEST(KnownBrowsers, AreLookedUpByTheirExactId) {
  auto edge = get_known_browser("edge");
  ASSERT_OK(edge);
  EXPECT_EQ((*edge)->name, "Microsoft Edge");
  EXPECT_EQ((*edge)->executable, "msedge.exe");
  // Firefox keeps its extensions in a lower-case folder, the Chromium browsers in a capitalised
  // one.
  auto firefox = get_known_browser("firefox");
  ASSERT_OK(firefox);
  EXPECT_EQ((*firefox)->extension_path_pattern, "extensions");
  EXPECT_EQ((*edge)->extension_path_pattern, "Extensions");
  auto capital = get_known_browser("Chrome");
  ASSERT_FALSE(capital);
  EXPECT_EQ(capital.error(), "Browser 'Chrome' not supported or not found");
  EXPECT_FALSE(get_known_browser(" chrome"));
}

TEST(KnownBrowsers, RootsFollowTheEnvironmentAtTheCall) {
  ExtensionMachine m;
  EXPECT_EQ(chrome_profiles_root(m.machine()), at(kLocal, "Google\\Chrome\\User Data"));
  EXPECT_EQ(firefox_profiles_root(m.machine()), at(kRoaming, "Mozilla\\Firefox\\Profiles"));
  EXPECT_EQ(brave_profiles_root(m.machine()),
            at(kLocal, "BraveSoftware\\Brave-Browser\\User Data"));
  ASSERT_TRUE(m.env().set("LOCALAPPDATA", "D:\\Elsewhere"));
  EXPECT_EQ(edge_profiles_root(m.machine()), "D:\\Elsewhere\\Microsoft\\Edge\\User Data");
  m.sim.environment().mark_not_unicode("LOCALAPPDATA");
  EXPECT_EQ(edge_profiles_root(m.machine()), std::nullopt);
  ASSERT_TRUE(m.env().set("APPDATA", std::nullopt));
  EXPECT_EQ(firefox_profiles_root(m.machine()), std::nullopt);
}

TEST(KnownBrowsers, InstalledByProfileRootOrExecutable) {
  ExtensionMachine m;
  const KnownBrowser& chrome = **get_known_browser("chrome");
  const KnownBrowser& firefox = **get_known_browser("firefox");
  EXPECT_FALSE(is_browser_installed(m.machine(), chrome));
  // ProgramFiles unset: the default folder is looked in.
  m.file("C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe", "MZ");
  EXPECT_TRUE(is_browser_installed(m.machine(), chrome));
  ASSERT_TRUE(m.env().set("ProgramFiles", "E:\\Apps"));
  ASSERT_TRUE(m.env().set("ProgramFiles(x86)", "E:\\Apps86"));
  EXPECT_FALSE(is_browser_installed(m.machine(), chrome));
  m.file("E:\\Apps86\\Google\\Chrome\\Application\\chrome.exe", "MZ");
  EXPECT_TRUE(is_browser_installed(m.machine(), chrome));
  // Firefox counts as soon as its profile root exists, without any program file.
  EXPECT_FALSE(is_browser_installed(m.machine(), firefox));
  m.folder(at(kRoaming, "Mozilla\\Firefox\\Profiles"));
  EXPECT_TRUE(is_browser_installed(m.machine(), firefox));
}

// A Chromium profile with an extensions folder.
void chromium_tree(ExtensionMachine& m, std::string_view browser_folder) {
  m.folder(at(browser_folder, "User Data\\Default\\Extensions"));
}

std::vector<std::string> ids(const std::vector<DetectedBrowser>& browsers) {
  std::vector<std::string> out;
  for (const DetectedBrowser& browser : browsers) out.push_back(browser.id);
  return out;
}

TEST(BrowserDetection, FindsChromiumFamiliesUnderLocalAppData) {
  ExtensionMachine m;
  chromium_tree(m, at(kLocal, "Google\\Chrome"));
  chromium_tree(m, at(kLocal, "Microsoft\\Edge Beta"));
  chromium_tree(m, at(kLocal, "Vivaldi"));
  chromium_tree(m, at(kLocal, "CentBrowser"));
  // Profiles without an extensions folder, a root in other letters, and one too deep.
  m.folder(at(kLocal, "Empty\\User Data\\Default\\Cache"));
  m.folder(at(kLocal, "Lower\\user data\\Default\\Extensions"));
  m.folder(at(kLocal, "A\\B\\C\\D\\User Data\\Default\\Extensions"));
  // One profile with extensions is enough.
  m.folder(at(kLocal, "Mixed\\User Data\\Default"));
  m.folder(at(kLocal, "Mixed\\User Data\\Profile 1\\Extensions"));

  const std::vector<DetectedBrowser> found = detect_chromium_browsers(m.machine());
  EXPECT_EQ(ids(found),
            (std::vector<std::string>{"centbrowser", "chrome", "edge_beta", "mixed", "vivaldi"}));
  const DetectedBrowser& beta = found[2];
  EXPECT_EQ(beta.name, "Microsoft Edge Beta");
  EXPECT_EQ(beta.icon, "ri:edge-new-line");
  EXPECT_EQ(beta.profiles_path, at(kLocal, "Microsoft\\Edge Beta\\User Data"));
  EXPECT_EQ(beta.extension_path_pattern, "Extensions");
  EXPECT_FALSE(beta.is_firefox_based);
  EXPECT_EQ(found[0].name, "Centbrowser");
  EXPECT_EQ(found[1].name, "Google Chrome");
  EXPECT_EQ(found[1].icon, "ri:chrome-line");
  EXPECT_EQ(found[4].name, "Vivaldi");
  EXPECT_EQ(found[4].icon, "ri:chrome-line");
}

TEST(BrowserDetection, DepthFourIsTheLimit) {
  ExtensionMachine m;
  // "User Data" at depth 4 is found, at depth 5 it is not.
  m.folder(at(kLocal, "A\\B\\C\\User Data\\Default\\Extensions"));
  m.folder(at(kLocal, "V\\W\\X\\Y\\User Data\\Default\\Extensions"));
  EXPECT_EQ(ids(detect_chromium_browsers(m.machine())), (std::vector<std::string>{"c"}));
}

TEST(BrowserDetection, LinksAreVisitedButNotEntered) {
  ExtensionMachine m;
  m.folder("D:\\Portable\\Opera\\User Data\\Default\\Extensions");
  m.folder("D:\\Elsewhere\\User Data\\Default\\Extensions");
  // A junction into another tree is never walked; a junction named as the root still counts.
  m.junction(at(kLocal, "PortableApps"), "D:\\Portable");
  m.folder(at(kLocal, "Linked"));
  m.junction(at(kLocal, "Linked\\User Data"), "D:\\Elsewhere\\User Data");
  const std::vector<DetectedBrowser> found = detect_chromium_browsers(m.machine());
  ASSERT_EQ(ids(found), (std::vector<std::string>{"linked"}));
  EXPECT_EQ(found[0].profiles_path, at(kLocal, "Linked\\User Data"));
}

TEST(BrowserDetection, FindsFirefoxFamiliesUnderRoamingAppData) {
  ExtensionMachine m;
  m.folder(at(kRoaming, "Mozilla\\Firefox\\Profiles\\ab12.default-release\\extensions"));
  m.folder(at(kRoaming, "Waterfox\\Profiles\\x.default\\extensions"));
  m.folder(at(kRoaming, "Chromeless\\Profiles\\x.default\\Extensions"));  // same folder, any case
  const std::vector<DetectedBrowser> found = detect_firefox_browsers(m.machine());
  ASSERT_EQ(ids(found), (std::vector<std::string>{"chromeless", "firefox", "waterfox"}));
  EXPECT_EQ(found[1].name, "Mozilla Firefox");
  EXPECT_EQ(found[1].icon, "ri:firefox-line");
  EXPECT_TRUE(found[1].is_firefox_based);
  EXPECT_EQ(found[1].extension_path_pattern, "extensions");
  EXPECT_EQ(found[2].name, "Waterfox");
  EXPECT_EQ(found[2].icon, "ri:firefox-line");
  EXPECT_EQ(found[0].icon, "ri:chrome-line");
}

TEST(BrowserDetection, MissingBaseFolderGivesNothing) {
  ExtensionMachine m;
  log::testing::CaptureOutput capture;
  ASSERT_TRUE(m.env().set("LOCALAPPDATA", std::nullopt));
  EXPECT_TRUE(detect_chromium_browsers(m.machine()).empty());
  EXPECT_TRUE(capture.contains(log::Level::debug,
                               "LOCALAPPDATA not found, skipping Chromium browser detection"));
  ASSERT_TRUE(m.env().set("APPDATA", "Q:\\Nowhere"));
  EXPECT_TRUE(detect_firefox_browsers(m.machine()).empty());
  EXPECT_FALSE(capture.contains(log::Level::debug, "skipping Firefox browser detection"));
}

// The look-up of a detected browser (for a change or a process check) walks only what the
// per-user folder rule allows: no base folder that lies in ProgramData or in a profile the
// profile list names, and no root the walk meets through a junction into another profile.
TEST(BrowserDetection, NothingIsFoundWhereTheBaseOrALinkedRootReallyLies) {
  ExtensionMachine m;
  m.sim.known_folders().set(windows::KnownFolder::program_data, "C:\\ProgramData");
  m.sim.known_folders().set(windows::KnownFolder::user_profiles, "C:\\Users");
  m.sim.known_folders().set(windows::KnownFolder::profile, "C:\\Users\\P");
  ASSERT_TRUE(m.sim.files().put(
      "C:\\ProgramData", {.kind = windows::sim::SimFileKind::directory, .short_name = "PROGRA~3"}));
  ASSERT_TRUE(
      windows::write_registry_value(m.machine().registry(), windows::RegistryRoot::local_machine,
                                    std::string(windows::kProfileListKey) + "\\S-1-5-21-1-2-3-1002",
                                    "ProfileImagePath", windows::RegExpandSz{"D:\\Ann"}));
  struct Case {
    const char* variable;
    const char* value;
    const char* browser;  // where the browser lies
    const char* link;     // a junction to it, when the value is the user's own
    const char* warned;
  };
  const Case cases[] = {
      {"LOCALAPPDATA", "C:\\PROGRA~3\\Kiosk", "C:\\ProgramData\\Kiosk\\Thorium", nullptr,
       "Skipping Chromium browser detection outside the user's folders: C:\\PROGRA~3\\Kiosk "
       "(C:\\ProgramData\\Kiosk) lies inside a protected folder"},
      {"APPDATA", "D:\\Ann\\AppData\\Roaming", "D:\\Ann\\AppData\\Roaming\\Thorium", nullptr,
       "Skipping Firefox browser detection outside the user's folders: D:\\Ann\\AppData\\Roaming "
       "lies inside a profile folder that is not the user's own: D:\\Ann"},
      {"LOCALAPPDATA", kLocal.data(), "C:\\Users\\Other\\AppData\\Local\\Thorium",
       "C:\\Users\\P\\AppData\\Local\\Thorium\\User Data",
       "Skipping a browser's profiles reached through a link outside the user's folders: "
       "C:\\Users\\P\\AppData\\Local\\Thorium\\User Data (really "
       "C:\\Users\\Other\\AppData\\Local\\Thorium\\User Data)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    const bool chromium = std::string_view(c.variable) == "LOCALAPPDATA";
    m.folder(
        at(c.browser, chromium ? "User Data\\Default\\Extensions" : "Profiles\\p\\extensions"));
    if (c.link) m.junction(c.link, at(c.browser, "User Data"));
    ASSERT_TRUE(m.env().set(c.variable, c.value));
    log::testing::CaptureOutput capture;
    EXPECT_TRUE(chromium ? detect_chromium_browsers(m.machine()).empty()
                         : detect_firefox_browsers(m.machine()).empty());
    EXPECT_TRUE(capture.contains(log::Level::warn, c.warned));
    auto found = find_detected_browser(m.machine(), "thorium");
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), "Detected browser 'thorium' not found");
    if (c.link) {
      ASSERT_TRUE(m.sim.files().remove(c.link));
    }
    ASSERT_TRUE(m.env().set(c.variable, chromium ? kLocal : kRoaming));
  }
  // A junction that stays in the user's own folders still leads to a browser.
  chromium_tree(m, at(kLocal, "Portable\\Thorium"));
  m.junction(at(kLocal, "Thorium\\User Data"), at(kLocal, "Portable\\Thorium\\User Data"));
  EXPECT_OK(find_detected_browser(m.machine(), "thorium"));
}

TEST(BrowserDetection, FindDetectedBrowserWalksChromiumFirst) {
  ExtensionMachine m;
  chromium_tree(m, at(kLocal, "Thorium"));
  m.folder(at(kRoaming, "Thorium\\Profiles\\p\\extensions"));
  auto found = find_detected_browser(m.machine(), "thorium");
  ASSERT_OK(found);
  EXPECT_FALSE(found->is_firefox_based);
  auto missing = find_detected_browser(m.machine(), "Thorium");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Detected browser 'Thorium' not found");
}

struct NameCase {
  std::string name;
  std::string folder;
  std::string display;
  std::string id;
};

class BrowserNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(BrowserNames, ComeFromTheFolderAndItsParent) {
  EXPECT_EQ(derive_browser_name(GetParam().folder), GetParam().display);
  EXPECT_EQ(derive_browser_id(GetParam().folder), GetParam().id);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrowserNames,
    ::testing::Values(
        NameCase{"google_chrome", "C:\\U\\Local\\Google\\Chrome", "Google Chrome", "chrome"},
        NameCase{"edge", "C:\\U\\Local\\Microsoft\\Edge", "Microsoft Edge", "edge"},
        NameCase{"brave", "C:\\U\\Local\\BraveSoftware\\Brave-Browser", "Brave Browser", "brave"},
        NameCase{"other_pair", "C:\\U\\Local\\Yandex\\YandexBrowser", "Yandex YandexBrowser",
                 "yandexbrowser"},
        NameCase{"under_local", "C:\\U\\AppData\\Local\\CentBrowser", "Centbrowser", "centbrowser"},
        NameCase{"under_roaming", "C:\\U\\AppData\\Roaming\\pale-moon_x", "Pale Moon X",
                 "pale_moon_x"},
        NameCase{"blanks_in_id", "C:\\U\\Local\\Opera Software\\Opera GX Stable",
                 "Opera Software Opera GX Stable", "opera_gx_stable"},
        NameCase{"full_case_mapping",
                 "C:\\U\\Local\\\xC3\x9F"
                 "eta",
                 "SSeta",
                 "\xC3\x9F"
                 "eta"},
        NameCase{"dotted_capital_i", "C:\\U\\Local\\\xC4\xB0stanbul", "\xC4\xB0stanbul",
                 "i\xCC\x87stanbul"},
        NameCase{"only_separators", "C:\\U\\Local\\-_-", "", "___"}),
    base::testing_support::CaseName{});

TEST(BrowserNames, ARootHasNoNameAndAStableHashId) {
  EXPECT_EQ(derive_browser_name("C:\\"), "Unknown Browser");
  const std::string id = derive_browser_id("C:\\");
  EXPECT_EQ(id, derive_browser_id("C:\\"));
  char expected[40];
  std::snprintf(expected, sizeof expected, "browser_%llx",
                static_cast<unsigned long long>(base::siphash13("C:\\")));
  EXPECT_EQ(id, expected);
}

TEST(BrowserIcons, ByWordsThenByFamily) {
  EXPECT_EQ(match_browser_icon("Brave Browser"), "simple-icons:brave");
  EXPECT_EQ(match_browser_icon("opera_gx"), "simple-icons:opera");
  EXPECT_EQ(match_browser_icon("SAFARI"), "simple-icons:safari");
  EXPECT_EQ(match_browser_icon("Chromium"), "ri:chrome-line");
  EXPECT_EQ(match_browser_icon("edge_chrome"), "ri:edge-new-line");  // the earlier rule wins
  EXPECT_EQ(match_browser_icon("Vivaldi"), std::nullopt);
  EXPECT_EQ(browser_icon("edge"), "ri:edge-new-line");
  EXPECT_EQ(browser_icon("opera_gx"), "simple-icons:opera");
  log::testing::CaptureOutput capture;
  EXPECT_EQ(browser_icon("vivaldi"), "ri:global-line");
  EXPECT_TRUE(capture.contains(
      log::Level::debug,
      "Could not get browser info for vivaldi: Browser 'vivaldi' not supported or not found, "
      "using fallback"));
  EXPECT_TRUE(
      capture.contains(log::Level::debug, "No icon match for browser ID: vivaldi, using default"));
}

TEST(ProfileNames, ChromiumKeepsFirefoxCuts) {
  EXPECT_EQ(chromium_profile_name("Profile 2"), "Profile 2");
  EXPECT_EQ(firefox_profile_name("x1y2.default-release"), "default release");
  EXPECT_EQ(firefox_profile_name("default-release"), "default-release");
  EXPECT_EQ(firefox_profile_name("abc."), "");
  EXPECT_EQ(firefox_profile_name("a.b.c-d"), "b.c d");
}

TEST(ProfileFolders, ExistAsFoldersAndAreOneSegment) {
  ExtensionMachine m;
  const KnownBrowser& chrome = **get_known_browser("chrome");
  const std::string root = at(kLocal, "Google\\Chrome\\User Data");
  m.folder(at(root, "Default"));
  m.file(at(root, "Local State"), "{}");
  EXPECT_EQ(known_browser_profile_path(m.machine(), chrome, "Default").value(),
            at(root, "Default"));
  EXPECT_EQ(known_browser_profile_path(m.machine(), chrome, " ").error(),
            "profile_id cannot be empty");
  EXPECT_EQ(known_browser_profile_path(m.machine(), chrome, "..").error(),
            "profile_id must be a single path segment");
  EXPECT_EQ(known_browser_profile_path(m.machine(), chrome, "C:").error(),
            "profile_id must be a single path segment");
  EXPECT_EQ(known_browser_profile_path(m.machine(), chrome, "Local State").error(),
            "Profile directory 'Local State' not found at " + at(root, "Local State"));
  ASSERT_TRUE(m.env().set("LOCALAPPDATA", std::nullopt));
  EXPECT_EQ(known_browser_profile_path(m.machine(), chrome, "Default").error(),
            "Could not determine profiles path for Google Chrome");
  DetectedBrowser detected;
  detected.profiles_path = root;
  EXPECT_EQ(detected_browser_profile_path(m.machine(), detected, "Default").value(),
            at(root, "Default"));
  EXPECT_EQ(detected_browser_profile_path(m.machine(), detected, "Missing").error(),
            "Profile directory 'Missing' not found at " + at(root, "Missing"));
}

}  // namespace
}  // namespace pelmor::uninstaller::extensions
