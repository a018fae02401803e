// The junk cleaner settings as a person keeps them with pelmorctl on a fresh data folder: each
// run is a process of its own, so what one run saves the next reads from the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/json/parse.hpp"
#include "core/storage/data_files.hpp"
#include "support/pelmorctl_run.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::commands {
namespace {

using pelmor::testing::read_text;
using pelmor::testing::TempFolder;

constexpr std::string_view kStoreFile = "config/features/cleaner/junk_cleaner_settings.dat";
constexpr std::string_view kJunkCleanerSettingsPelmorctlDefaults =
    R"({"schedule":{"time":"03:00","frequency":"Daily","days_of_week":[],"day_of_month":1},)"
    R"("cleanup_options":{"windows_temp":true,"browser_cache":true,"recycling_bin":false,)"
    R"("downloads":false},"notifications":{"before_cleanup":true,"after_cleanup":true},)"
    R"("status":"Every day at 03:00"})";
// A time that is no time of day, weekdays above 6 and a status that does not match the schedule.
constexpr std::string_view kJunkCleanerSettingsPelmorctlCustom =
    R"({"schedule":{"time":"late","frequency":"Weekly","days_of_week":[7,200,7],"day_of_month":31},)"
    R"("cleanup_options":{"windows_temp":false,"browser_cache":true,"recycling_bin":true,)"
    R"("downloads":true},"notifications":{"before_cleanup":false,"after_cleanup":true},)"
    R"("status":"Every day at 03:00"})";

class JunkCleanerSettingsViaPelmorctl : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(core::mark_data_folder(data.path())); }

  ToolRun invoke(std::string_view name, std::string_view arguments) {
    return invoke_in(data.path(), name, arguments);
  }
  void expect_reply(std::string_view name, std::string_view arguments, std::string_view out) {
    const ToolRun run = invoke(name, arguments);
    EXPECT_EQ(run.exit_code, 0) << name << ": " << run.err;
    EXPECT_EQ(run.out, out) << name;
  }
  std::filesystem::path file() const { return data / kStoreFile; }
  json::Value stored() const { return *json::parse_value(read_text(file())); }

  TempFolder data;
};

TEST_F(JunkCleanerSettingsViaPelmorctl, AFreshFolderLoadsTheDefaultsAndKeepsThemInTheFile) {
  expect_reply("load_junk_cleaner_settings", "{}", kJunkCleanerSettingsPelmorctlDefaults);
  EXPECT_EQ(stored(), *json::parse_value(std::string(R"({"settings":)") +
                                         std::string(kJunkCleanerSettingsPelmorctlDefaults) + "}"));
}

TEST_F(JunkCleanerSettingsViaPelmorctl, InitOpensTheStoreAndStoresNothing) {
  expect_reply("init_junk_cleaner_settings", "{}", "null");
  EXPECT_FALSE(std::filesystem::exists(file()) && stored().contains("settings"));
}

TEST_F(JunkCleanerSettingsViaPelmorctl, ASavedRecordLoadsBackAsSent) {
  expect_reply(
      "save_junk_cleaner_settings",
      std::string(R"({"settings":)") + std::string(kJunkCleanerSettingsPelmorctlCustom) + "}",
      "null");
  EXPECT_EQ(stored()["settings"], *json::parse_value(kJunkCleanerSettingsPelmorctlCustom));
  expect_reply("load_junk_cleaner_settings", "{}", kJunkCleanerSettingsPelmorctlCustom);
}

TEST_F(JunkCleanerSettingsViaPelmorctl, MalformedSettingsAreRefusedAndTheFileStaysAsItWas) {
  expect_reply(
      "save_junk_cleaner_settings",
      std::string(R"({"settings":)") + std::string(kJunkCleanerSettingsPelmorctlCustom) + "}",
      "null");
  const std::string before = read_text(file());
  std::string without_status(kJunkCleanerSettingsPelmorctlCustom);
  without_status.erase(without_status.find(R"(,"status")"));
  without_status += "}";
  std::string lower_case(kJunkCleanerSettingsPelmorctlCustom);
  lower_case.replace(lower_case.find("Weekly"), 6, "weekly");
  std::string day_too_large(kJunkCleanerSettingsPelmorctlCustom);
  day_too_large.replace(day_too_large.find(R"("day_of_month":31)"), 17, R"("day_of_month":256)");
  for (const std::string& settings : {without_status, lower_case, day_too_large}) {
    const ToolRun run = invoke("save_junk_cleaner_settings", R"({"settings":)" + settings + "}");
    EXPECT_NE(run.exit_code, 0) << settings;
    EXPECT_NE(run.err.find("invalid args `settings` for command `save_junk_cleaner_settings`"),
              std::string::npos)
        << run.out << run.err;
  }
  const ToolRun missing = invoke("save_junk_cleaner_settings", "{}");
  EXPECT_NE(missing.exit_code, 0);
  EXPECT_EQ(read_text(file()), before);
  expect_reply("load_junk_cleaner_settings", "{}", kJunkCleanerSettingsPelmorctlCustom);
}

TEST_F(JunkCleanerSettingsViaPelmorctl, AStoredValueWithABadFieldIsRestoredToTheDefaults) {
  std::string bad(kJunkCleanerSettingsPelmorctlCustom);
  bad.replace(bad.find("Weekly"), 6, "Fortnightly");
  std::filesystem::create_directories(file().parent_path());
  pelmor::testing::write_text(file(), R"({"settings":)" + bad + "}");
  const ToolRun run = invoke("load_junk_cleaner_settings", "{}");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, kJunkCleanerSettingsPelmorctlDefaults);
  EXPECT_EQ(stored()["settings"], *json::parse_value(kJunkCleanerSettingsPelmorctlDefaults));
}

TEST_F(JunkCleanerSettingsViaPelmorctl, AStoreThatCannotBeOpenedIsAnsweredAsPlainText) {
  // A folder where the file belongs cannot be read as a store.
  std::filesystem::create_directories(file());
  for (const char* name : {"init_junk_cleaner_settings", "load_junk_cleaner_settings"}) {
    const ToolRun run = invoke(name, "{}");
    EXPECT_NE(run.exit_code, 0) << name;
    EXPECT_TRUE(run.out.starts_with("\"Failed to create junk cleaner settings store: "))
        << name << ": " << run.out;
    EXPECT_TRUE(run.out.ends_with("\"")) << run.out;
  }
  const ToolRun save = invoke(
      "save_junk_cleaner_settings",
      std::string(R"({"settings":)") + std::string(kJunkCleanerSettingsPelmorctlDefaults) + "}");
  EXPECT_TRUE(save.out.starts_with("\"Failed to create junk cleaner settings store: "))
      << save.out;
  EXPECT_TRUE(std::filesystem::is_directory(file()));
}

}  // namespace
}  // namespace pelmor::commands
