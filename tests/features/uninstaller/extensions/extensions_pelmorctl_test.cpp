// The three list commands through the built pelmorctl on the default machine image: its Chrome,
// Edge, Firefox and Vivaldi trees as a user of the machine sees them, paged, and cleared.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/json/json.hpp"
#include "support/pelmorctl_run.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::commands {
namespace {

constexpr const char* kExtensionsDefaultImage = PELMOR_SOURCE_DIR "/tests/machines/default.json";

class ExtensionsPelmorctlTest : public ::testing::Test {
 protected:
  ToolRun run(std::string_view name, std::string_view arguments = "{}") {
    const std::string command = "--data-dir " + data_.path().string() + " --machine " +
                                std::string(kExtensionsDefaultImage) + " invoke " +
                                std::string(name) + " " + quoted_argument(arguments);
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

}  // namespace
}  // namespace pelmor::commands
