// The presence settings and records: the decoding rules of the settings and the arguments, the
// settings file (missing, corrupt, kept), the page table and the debug forms of the log lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/parse.hpp"
#include "core/log/testing/capture_output.hpp"
#include "features/discord_rpc/storage.hpp"
#include "features/discord_rpc/types.hpp"
#include "support/store_folder.hpp"

namespace pelmor::discord_rpc {
namespace {

// A JSON text and whether the decoder under test must take it.
struct DecodeCase {
  std::string text;
  bool accepted;
};

// Tells whether the text decodes as a T. The text itself has to be valid JSON: a typing slip in a
// case fails the expectation here and isn't mistaken for a refusal by the decoder.
template <class T>
bool decodes(const std::string& text) {
  auto value = json::parse_value(text);
  EXPECT_TRUE(value) << text;
  return value && json::from_value<T>(*value).has_value();
}

// Settings are read either as an object with named fields or as an array in field order. The two
// forms differ in strictness: an object may carry unknown keys such as theme, while an array must
// have exactly five elements, so four or six are refused.
TEST(DiscordRpcRecords, SettingsDecodeAsObjectsOrArraysOfFive) {
  // In both forms each field is required and keeps its type: the number 1 isn't taken for true. A
  // preset without data may be written as its bare name or as {"Default":null}, while SystemInfo
  // must name its metric.
  const std::vector<DecodeCase> cases = {
      {R"({"enabled":true,"current_preset":"PelmorScore","show_buttons":false,"show_plan_text":true,"current_system_info_metric":"DiskThroughput"})", true},
      {R"({"enabled":true,"current_preset":"Default","show_buttons":false,"show_plan_text":true,"current_system_info_metric":"CpuUsage","theme":"dark"})", true},
      {R"({"enabled":true,"current_preset":"Default","show_buttons":false,"show_plan_text":true})", false},
      {R"([true,"PelmorScore",false,true,"DiskThroughput"])", true},
      {R"([true,"PelmorScore",false,true])", false},
      {R"([true,"PelmorScore",false,true,"DiskThroughput",1])", false},
      {R"([1,"PelmorScore",false,true,"DiskThroughput"])", false},
      {"null", false},
      {"true", false},
      {"7", false},
      {R"("settings")", false},
      {R"({"enabled":true,"current_preset":{"SystemInfo":"NetworkThroughput"},"show_buttons":true,"show_plan_text":true,"current_system_info_metric":"NetworkThroughput"})", true},
      {R"({"enabled":true,"current_preset":"SystemInfo","show_buttons":true,"show_plan_text":true,"current_system_info_metric":"CpuUsage"})", false},
      {R"({"enabled":true,"current_preset":{"Default":null},"show_buttons":true,"show_plan_text":true,"current_system_info_metric":{"RamUsage":null}})", true},
  };
  for (const DecodeCase& c : cases) {
    EXPECT_EQ(decodes<DiscordRpcSettings>(c.text), c.accepted) << c.text;
  }
  // Checks that the elements land in the right fields, which acceptance alone doesn't show: false
  // and true in the third and fourth places are show_buttons and show_plan_text, and would be
  // swapped by a wrong order.
  auto array = json::from_value<DiscordRpcSettings>(
      *json::parse_value(R"([true,"PelmorScore",false,true,"DiskThroughput"])"));
  ASSERT_TRUE(array);
  EXPECT_EQ(*array, (DiscordRpcSettings{true, RpcPreset::pelmor_score(), false, true,
                                        SystemInfoPreset::DiskThroughput}));
}

// A variant without data is its name, or an object with that name and null. A variant with data is
// an object with one key and the data as its value. Two keys, an unknown name, or data that is
// missing, null or of the wrong type are refused.
TEST(DiscordRpcRecords, PresetsAndPagesFollowTheVariantRules) {
  const std::vector<DecodeCase> presets = {
      {R"("Default")", true},           {R"({"Default":null})", true},
      {R"("PelmorScore")", true},       {R"({"PelmorScore":null})", true},
      {R"({"SystemInfo":"RamUsage"})", true}, {R"("SystemInfo")", false},
      {R"({"SystemInfo":null})", false}, {R"({"SystemInfo":"Gpu"})", false},
      {R"("Fancy")", false},            {R"({"Default":null,"PelmorScore":null})", false},
  };
  for (const DecodeCase& c : presets) EXPECT_EQ(decodes<RpcPreset>(c.text), c.accepted) << c.text;
  // The accepted name is YourPC; the display form with a space, Your PC, isn't a key and must not
  // decode.
  const std::vector<DecodeCase> pages = {
      {R"("Dashboard")", true},         {R"({"Dashboard":null})", true},
      {R"("YourPC")", true},            {R"({"Other":"profile"})", true},
      {R"("Other")", false},            {R"({"Other":null})", false},
      {R"({"Other":5})", false},        {R"("Your PC")", false},
  };
  for (const DecodeCase& c : pages) EXPECT_EQ(decodes<AppPage>(c.text), c.accepted) << c.text;

  // Of the two accepted spellings, the bare string is the one written for a variant without data.
  EXPECT_EQ(json::to_text(RpcPreset::system_info(SystemInfoPreset::RamUsage)).value(),
            R"({"SystemInfo":"RamUsage"})");
  EXPECT_EQ(json::to_text(RpcPreset::pelmor_score()).value(), R"("PelmorScore")");
}

// Each page has four texts that are used apart, so a row pins all of them together. Mostly the
// display name equals the debug name, but page 6 shows "Your PC" and logs YourPC.
TEST(DiscordRpcRecords, PageTableAndDebugForms) {
  struct Row {
    AppPage page;
    std::string display, activity, image, debug;
  };
  // The index in unit<N> picks the variant, so reordering the variants shifts these rows. For an
  // Other page its own text, here profile, appears just in the debug form; display, activity and
  // image fall back to general values.
  const std::vector<Row> rows = {
      {AppPage::unit<0>(), "Dashboard", "Viewing dashboard", "home", "Dashboard"},
      {AppPage::unit<1>(), "Optimizer", "Optimizing PC", "optimizer", "Optimizer"},
      {AppPage::unit<2>(), "Cleaner", "Cleaning junk files", "cleaner", "Cleaner"},
      {AppPage::unit<3>(), "Booster", "Boosting performance", "booster", "Booster"},
      {AppPage::unit<4>(), "Uninstaller", "Uninstalling apps", "uninstaller", "Uninstaller"},
      {AppPage::unit<5>(), "Configurator", "Creating configurations", "configurator",
       "Configurator"},
      {AppPage::unit<6>(), "Your PC", "Monitoring system health", "yourpc", "YourPC"},
      {AppPage::unit<7>(), "Settings", "Configuring settings", "settings", "Settings"},
      {AppPage::other("profile"), "Other", "Using " + std::string(kWebHost), "pelmor",
       "Other(\"profile\")"},
  };
  // The debug name labels a failed comparison with its row.
  for (const Row& row : rows) {
    EXPECT_EQ(page_display_name(row.page), row.display) << row.debug;
    EXPECT_EQ(page_activity_text(row.page), row.activity) << row.debug;
    EXPECT_EQ(page_image_key(row.page), row.image) << row.debug;
    EXPECT_EQ(page_debug(row.page), row.debug);
  }
  EXPECT_EQ(preset_debug(RpcPreset::system_info(SystemInfoPreset::RamUsage)),
            "SystemInfo(RamUsage)");
  EXPECT_EQ(preset_debug(RpcPreset::default_preset()), "Default");
}

class DiscordRpcStorageTest : public ::testing::Test {
 protected:
  // Opens the settings store in the test's folder. EXPECT is used because ASSERT needs a function
  // that returns void.
  core::KvStore open() {
    auto store = open_discord_rpc_settings(folder_.source());
    EXPECT_TRUE(store) << store.error();
    return std::move(*store);
  }
  pelmor::testing::StoreFolder folder_;
};

// Loading must not write the defaults back, so a user who never changed a setting gets no entry
// and the store has nothing to save.
TEST_F(DiscordRpcStorageTest, MissingSettingsAreTheDefaultsAndWriteNothing) {
  core::KvStore store = open();
  EXPECT_EQ(load_discord_rpc_settings(store), DiscordRpcSettings{});
  EXPECT_FALSE(store.has_unsaved_changes());
  // This text has the fields in declared order, enabled first, unlike the stored file, whose keys
  // are sorted.
  EXPECT_EQ(discord_rpc_settings_json(DiscordRpcSettings{}),
            R"({"enabled":false,"current_preset":"Default","show_buttons":true,"show_plan_text":true,"current_system_info_metric":"CpuUsage"})");
}

// Corrupt here means valid JSON of the wrong shape. One bad entry must cost the user the saved
// settings, not every later start, so it is removed as well as replaced by the defaults.
TEST_F(DiscordRpcStorageTest, CorruptSettingsAreDeletedAndTheDefaultsReturned) {
  {
    core::KvStore store = open();
    // The entry lacks current_system_info_metric, which is enough for the decoder to refuse the
    // whole object, although the other four fields are good.
    store.set(kSettingsKey, *json::parse_value(
                                R"({"enabled":true,"current_preset":"Default","show_buttons":true,"show_plan_text":true})"));
    // The bad entry has to be in the file before the second store is opened below.
    ASSERT_TRUE(store.save());
  }
  log::testing::CaptureOutput capture;
  core::KvStore store = open();
  EXPECT_EQ(load_discord_rpc_settings(store), DiscordRpcSettings{});
  EXPECT_TRUE(capture.contains(log::Level::warn,
                               "Failed to decode Discord RPC settings; clearing corrupted data"));
  // The first check looks at the open store, the second at the file: the removal must have been
  // saved, not just made in memory.
  EXPECT_FALSE(store.has(kSettingsKey));
  EXPECT_FALSE(folder_.stored(kSettingsPath).contains(kSettingsKey)) << folder_.stored(kSettingsPath);
}

// The preset and the current metric are separate fields, and both name DiskThroughput here, so the
// read back value covers the nested variant and the plain one.
TEST_F(DiscordRpcStorageTest, SavedSettingsReadBackAndKeepKeysInAlphabeticalOrder) {
  const DiscordRpcSettings chosen{true, RpcPreset::system_info(SystemInfoPreset::DiskThroughput),
                                  false, true, SystemInfoPreset::DiskThroughput};
  ASSERT_TRUE(write_discord_rpc_settings(folder_.source(), chosen));
  auto read = read_discord_rpc_settings(folder_.source());
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, chosen);
  // The entry is compared as text to pin the sorted keys, current_preset first and show_plan_text
  // last.
  EXPECT_EQ(folder_.stored(kSettingsPath)[std::string(kSettingsKey)].dump(),
            R"({"current_preset":{"SystemInfo":"DiskThroughput"},"current_system_info_metric":"DiskThroughput","enabled":true,"show_buttons":false,"show_plan_text":true})");
}

TEST_F(DiscordRpcStorageTest, AnUnavailableFileIsAnOperationErrorOrTheDefaults) {
  // A source that fails at each call, in place of the folder, so neither reading nor writing gets
  // as far as a store.
  const core::KvStoreFilesSource none = [] {
    return base::Result<std::shared_ptr<core::KvStoreFiles>, core::AppError>(
        base::Unexpected(core::AppError::operation("no data folder")));
  };
  log::testing::CaptureOutput capture;
  auto read = read_discord_rpc_settings(none);
  ASSERT_FALSE(read);
  // The read error has a fixed text that leaves out the cause; the write error below does carry
  // it.
  EXPECT_EQ(read.error().display(),
            core::DomainError::discord_rpc(
                core::AppError::operation("Discord RPC settings storage is unavailable"))
                .display());
  // The variant for callers that can't handle an error: the same failure gives the defaults and an
  // error line in the log.
  EXPECT_EQ(read_discord_rpc_settings_or_default(none), DiscordRpcSettings{});
  EXPECT_TRUE(capture.contains(log::Level::error, "Falling back to default Discord RPC settings"));
  auto written = write_discord_rpc_settings(none, DiscordRpcSettings{});
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().display().find("no data folder"), std::string::npos)
      << written.error().display();
}

}  // namespace
}  // namespace pelmor::discord_rpc
