// A real Chrome tree in the prefix, read through the real environment and file system: both
// profiles with their Local State names, the newer of two versions, its icon and its localised
// name, the enabled state from Preferences, and the location of a profile.
#include <gtest/gtest.h>

#include "core/runtime/parallel.hpp"
#include "core/windows/real_machine.hpp"
#include "features/uninstaller/extensions/chromium.hpp"
#include "features/uninstaller/extensions/discovery.hpp"
#include "support/expect_ok.hpp"
#include "support/scoped_environment.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::uninstaller::extensions {
namespace {

TEST(ChromiumOnTheRealMachine, ReadsAChromeTreeInTheUsersFolders) {
  pelmor::testing::TempFolder folder;
  const std::string local = (folder / "AppData\\Local").string();
  const std::string roaming = (folder / "AppData\\Roaming").string();
  pelmor::testing::ScopedEnvironment local_variable("LOCALAPPDATA", local);
  pelmor::testing::ScopedEnvironment roaming_variable("APPDATA", roaming);
  const std::string user_data = local + "\\Google\\Chrome\\User Data";
  const std::string extensions = user_data + "\\Default\\Extensions";
  using pelmor::testing::write_text;
  write_text(user_data + "\\Local State",
             R"({"profile":{"info_cache":{"Default":{"name":"Person 1"},)"
             R"("Profile 2":{"name":"Work"}}}})");
  write_text(user_data + "\\Default\\Preferences",
             R"({"extensions":{"settings":{"abc":{"state":0}}}})");
  write_text(extensions + "\\abc\\1.9_0\\manifest.json", R"({"name":"Old","version":"1.9"})");
  write_text(extensions + "\\abc\\1.10_0\\manifest.json",
             R"({"name":"__MSG_appName__","version":"1.10","icons":{"48":"/img/i48.png"}})");
  write_text(extensions + "\\abc\\1.10_0\\_locales\\en\\messages.json",
             R"({"appName":{"message":"Real Name"}})");
  write_text(extensions + "\\abc\\1.10_0\\img\\i48.png", "PNG");
  write_text(user_data + "\\Profile 2\\Extensions\\def\\2.0\\manifest.json", R"({"name":"Def"})");

  windows::Machine machine = windows::make_real_machine();
  const KnownBrowser& chrome = **get_known_browser("chrome");
  EXPECT_TRUE(is_browser_installed(machine, chrome));
  const std::vector<DetectedBrowser> detected = detect_chromium_browsers(machine);
  ASSERT_EQ(detected.size(), 1u);
  EXPECT_EQ(detected[0].id, "chrome");
  EXPECT_EQ(detected[0].name, "Google Chrome");
  EXPECT_TRUE(detect_firefox_browsers(machine).empty());

  const auto names = read_chromium_profile_names(machine.file_system(), user_data);
  EXPECT_EQ(names,
            (std::map<std::string, std::string>{{"Default", "Person 1"}, {"Profile 2", "Work"}}));
  runtime::ParallelPool pool(2);
  const auto read = read_chromium_profile_extensions(machine.file_system(), pool, extensions,
                                                     user_data + "\\Default");
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].id, "abc");
  EXPECT_EQ(read[0].name, "Real Name");
  EXPECT_EQ(read[0].version, "1.10");
  EXPECT_EQ(read[0].icon_data, "UE5H");
  EXPECT_FALSE(read[0].enabled);
  EXPECT_EQ(read[0].path, extensions + "\\abc\\1.10_0");

  auto location = resolve_extension_location(machine, "chrome", "Profile 2");
  ASSERT_OK(location);
  EXPECT_EQ(location->extensions_path, user_data + "\\Profile 2\\Extensions");
  EXPECT_FALSE(location->is_firefox_based);
  EXPECT_FALSE(resolve_extension_location(machine, "chrome", "Profile 3"));
}

}  // namespace
}  // namespace pelmor::uninstaller::extensions
