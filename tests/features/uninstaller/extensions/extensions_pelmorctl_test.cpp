// The three list commands through the built pelmorctl on the default machine image: its Chrome,
// Edge, Firefox and Vivaldi trees as a user of the machine sees them, paged, and cleared.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/json/json.hpp"
#include "support/checkout_paths.hpp"
#include "support/pelmorctl_run.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::commands {
namespace {

const std::string kExtensionsDefaultImage = pelmor::checkout::default_image_path();

class ExtensionsPelmorctlTest : public ::testing::Test {
 protected:
  ToolRun run(std::string_view name, std::string_view arguments = "{}",
              std::string_view flags = "", std::string_view image = kExtensionsDefaultImage) {
    std::string options = "--data-dir " + data_.path().string() + " --machine " + std::string(image);
    if (!flags.empty()) options += " --feature-flags " + std::string(flags);
    const std::string command =
        options + " invoke " + std::string(name) + " " + quoted_argument(arguments);
    ToolRun done = run_pelmorctl(command);
    done.out = without_carriage_returns(done.out);
    if (done.out.ends_with('\n')) done.out.pop_back();
    return done;
  }

  pelmor::testing::TempFolder data_;
};

TEST_F(ExtensionsPelmorctlTest, ListsTheImagesBrowsers) {
  const ToolRun listed = run("get_browser_extensions");
  ASSERT_EQ(listed.exit_code, 0) << listed.out << listed.err;
  const json::Value reply = json::Value::parse(listed.out);
  std::vector<std::string> browsers;
  for (const json::Value& browser : reply["browsers"]) browsers.push_back(browser["name"]);
  EXPECT_EQ(browsers, (std::vector<std::string>{"Google Chrome", "Microsoft Edge",
                                                "Mozilla Firefox", "Vivaldi"}));
  const json::Value& chrome = reply["browsers"][0];
  ASSERT_EQ(chrome["profiles"].size(), 2u);
  EXPECT_EQ(chrome["profiles"][0]["name"], "Player");
  EXPECT_EQ(chrome["profiles"][1]["name"], "Streaming");
  const json::Value& player = chrome["profiles"][0]["extensions"];
  ASSERT_EQ(player.size(), 3u);
  EXPECT_EQ(player[0]["name"], "AdBlock");
  EXPECT_EQ(player[0]["enabled"], false);
  EXPECT_EQ(player[1]["name"], "Bitwarden Password Manager");
  EXPECT_EQ(player[1]["version"], "2024.2.1");
  EXPECT_TRUE(player[1]["icon_data"].is_string());
  EXPECT_EQ(player[2]["name"], "uBlock Origin");
  EXPECT_EQ(player[2]["description"], "Finally, an efficient blocker.");
  const json::Value& firefox = reply["browsers"][2]["profiles"][0]["extensions"];
  ASSERT_EQ(firefox.size(), 2u);
  EXPECT_EQ(firefox[0]["name"], "Cookie AutoDelete");
  EXPECT_EQ(firefox[0]["extension_type"], "firefox_xpi");
  EXPECT_TRUE(firefox[0]["icon_data"].is_string());
  EXPECT_EQ(firefox[1]["name"], "Tab Tool");
  EXPECT_EQ(firefox[1]["enabled"], false);
  EXPECT_TRUE(std::filesystem::exists(data_.path() / "state" / "uninstaller" / "browser_extensions.json"));

  const ToolRun paged = run("get_browser_extensions_paginated", R"({"page":2,"pageSize":3})");
  ASSERT_EQ(paged.exit_code, 0) << paged.out << paged.err;
  const json::Value page = json::Value::parse(paged.out);
  ASSERT_EQ(page["entries"].size(), 1u);
  EXPECT_EQ(page["entries"][0]["name"], "Vivaldi");
  EXPECT_EQ(page["pagination"]["totalPages"], 2);

  const ToolRun cleared = run("invalidate_extensions_cache");
  EXPECT_EQ(cleared.exit_code, 0) << cleared.out << cleared.err;
  EXPECT_EQ(cleared.out, "null");
  EXPECT_FALSE(std::filesystem::exists(data_.path() / "state" / "uninstaller" / "browser_extensions.json"));
}

constexpr std::string_view kExtensionsFlags = "uninstaller,uninstaller_browser_extensions";

TEST_F(ExtensionsPelmorctlTest, SignedOutTheFourChangesAreRefusedBeforeTheirChecks) {
  const std::string refusal =
      R"({"domain":"Uninstaller","error":{"type":"Operation","message":{"message":"Not authenticated"}}})";
  for (const auto& [name, arguments] : std::vector<std::pair<std::string, std::string>>{
           {"toggle_browser_extension",
            R"({"extensionId":"../x","browserId":"chrome","profileId":"Default","enable":true})"},
           {"uninstall_browser_extension",
            R"({"extensionId":"../x","browserId":"chrome","profileId":"Default"})"},
           {"terminate_specific_browser", R"({"browserId":""})"},
           {"terminate_browser_processes", "{}"}}) {
    const ToolRun refused = run(name, arguments);
    EXPECT_EQ(refused.exit_code, 3) << name << refused.err;
    EXPECT_EQ(refused.out, refusal) << name;
  }
  const ToolRun checked = run("check_browser_processes");
  EXPECT_EQ(checked.exit_code, 0) << checked.err;
  EXPECT_EQ(checked.out, R"({"is_browser_running":false,"running_browsers":[],"terminated":false})");
  const ToolRun chrome = run("check_specific_browser", R"({"browserId":"chrome"})");
  EXPECT_EQ(chrome.out, R"({"is_browser_running":false,"running_browsers":[],"terminated":false})");
}

TEST_F(ExtensionsPelmorctlTest, ChangesTheImagesExtensionsWithTheFlags) {
  const ToolRun toggled = run(
      "toggle_browser_extension",
      R"({"extensionId":"gighmmpiobklfepjocnamgkkbiglidom","browserId":"chrome","profileId":"Default","enable":true})",
      kExtensionsFlags);
  EXPECT_EQ(toggled.exit_code, 0) << toggled.out << toggled.err;
  EXPECT_EQ(toggled.out, "null");
  const ToolRun firefox = run(
      "toggle_browser_extension",
      R"({"extensionId":"x","browserId":"firefox","profileId":"Default","enable":true})",
      kExtensionsFlags);
  EXPECT_EQ(firefox.exit_code, 3);
  const ToolRun removed = run(
      "uninstall_browser_extension",
      R"({"extensionId":"cjpalhdlnbpafiamejdnhcphjbkeiagm","browserId":"chrome","profileId":"Default"})",
      kExtensionsFlags);
  EXPECT_EQ(removed.exit_code, 0) << removed.out << removed.err;
  EXPECT_EQ(removed.out, "null");
  const ToolRun missing = run(
      "uninstall_browser_extension",
      R"({"extensionId":"CJPALHDLNBPAFIAMEJDNHCPHJBKEIAGM","browserId":"chrome","profileId":"Default"})",
      kExtensionsFlags);
  EXPECT_EQ(missing.exit_code, 3);
  EXPECT_NE(missing.out.find("Chromium extension directory not found at "), std::string::npos)
      << missing.out;
  const ToolRun ended = run("terminate_browser_processes", "{}", kExtensionsFlags);
  EXPECT_EQ(ended.out, R"({"is_browser_running":false,"running_browsers":[],"terminated":true})");
  const ToolRun one = run("terminate_specific_browser", R"({"browserId":"edge"})", kExtensionsFlags);
  EXPECT_EQ(one.out, R"({"is_browser_running":false,"running_browsers":[],"terminated":false})");
}

TEST_F(ExtensionsPelmorctlTest, SeededBrowsersOfThisSessionAreListedAndEnded) {
  std::ifstream in(kExtensionsDefaultImage);
  json::Value image = json::Value::parse(in);
  image["processes"].push_back({{"exe", "chrome.exe"}, {"session", 1}, {"pid", 7700}});
  image["processes"].push_back({{"exe", "chrome.exe"}, {"session", 1}, {"pid", 7704}});
  image["processes"].push_back({{"exe", "msedge.exe"}, {"session", 2}, {"pid", 7800}});
  pelmor::testing::TempFolder images;
  const std::string seeded = (images.path() / "seeded.json").string();
  std::ofstream(seeded) << image.dump();
  const ToolRun checked = run("check_browser_processes", "{}", "", seeded);
  EXPECT_EQ(checked.exit_code, 0) << checked.err;
  EXPECT_EQ(checked.out,
            R"({"is_browser_running":true,"running_browsers":["Google Chrome"],"terminated":false})");
  EXPECT_EQ(run("check_specific_browser", R"({"browserId":"edge"})", "", seeded).out,
            R"({"is_browser_running":false,"running_browsers":[],"terminated":false})");
  EXPECT_EQ(run("terminate_specific_browser", R"({"browserId":"chrome"})", kExtensionsFlags, seeded).out,
            R"({"is_browser_running":false,"running_browsers":[],"terminated":true})");
  EXPECT_EQ(run("terminate_browser_processes", "{}", kExtensionsFlags, seeded).out,
            R"({"is_browser_running":false,"running_browsers":[],"terminated":true})");
}

}  // namespace
}  // namespace pelmor::commands
