#include "features/cleaner/settings/junk_cleaner_settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/log/testing/capture_output.hpp"
#include "support/store_folder.hpp"

namespace pelmor::cleaner {
namespace {

constexpr std::string_view kFile = "config/features/cleaner/junk_cleaner_settings.dat";
constexpr std::string_view kJunkCleanerSettingsDefaults =
    R"({"schedule":{"time":"03:00","frequency":"Daily","days_of_week":[],"day_of_month":1},)"
    R"("cleanup_options":{"windows_temp":true,"browser_cache":true,"recycling_bin":false,)"
    R"("downloads":false},"notifications":{"before_cleanup":true,"after_cleanup":true},)"
    R"("status":"Every day at 03:00"})";
// A record unlike the defaults in every field, which the reading rules accept as it is.
constexpr std::string_view kJunkCleanerSettingsCustom =
    R"({"schedule":{"time":"25:99","frequency":"Monthly","days_of_week":[9,1,1],"day_of_month":0},)"
    R"("cleanup_options":{"windows_temp":false,"browser_cache":false,"recycling_bin":true,)"
    R"("downloads":true},"notifications":{"before_cleanup":false,"after_cleanup":false},)"
    R"("status":""})";

struct JunkCleanerSettingsTest : ::testing::Test {
  testing::StoreFolder folder;

  core::KvStore open() {
    auto store = open_junk_cleaner_settings_store(folder.source());
    EXPECT_TRUE(store) << store.error();
    return *store;
  }
  base::Result<JunkCleanerSettings, std::string> load(core::KvStore& store) {
    return load_junk_cleaner_settings_or_default(store, "settings", "junk cleaner settings",
                                                 default_junk_cleaner_settings());
  }
};

TEST_F(JunkCleanerSettingsTest, TheDefaultsWriteAsTheirJsonInFieldOrder) {
  EXPECT_EQ(json::to_text(default_junk_cleaner_settings()).value(), kJunkCleanerSettingsDefaults);
}

TEST_F(JunkCleanerSettingsTest, AMissingKeyIsFilledWithTheDefaultsAndSaved) {
  folder.write(kFile, R"({"other":1})");
  core::KvStore store = open();
  log::testing::CaptureOutput capture;
  auto loaded = load(store);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, default_junk_cleaner_settings());
  const auto lines = capture.find(log::Level::debug, "Junk cleaner settings missing");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].field_text("key"), "settings");
  EXPECT_EQ(folder.stored(kFile)["settings"],
            json::parse_value(kJunkCleanerSettingsDefaults).value());
  EXPECT_EQ(folder.stored(kFile)["other"], json::Value(1));
}

TEST_F(JunkCleanerSettingsTest, AReadableValueIsReturnedAsStoredAndNothingIsWritten) {
  // An extra key is dropped from the record; the file is left as it was.
  std::string stored(kJunkCleanerSettingsCustom);
  stored.insert(1, R"("extra":true,)");
  const std::string text = R"({"settings":)" + stored + "}";
  folder.write(kFile, text);
  core::KvStore store = open();
  auto loaded = load(store);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(json::to_text(*loaded).value(), kJunkCleanerSettingsCustom);
  EXPECT_EQ(testing::read_text(folder.file(kFile)), text);
}

TEST_F(JunkCleanerSettingsTest, TheArrayFormOfTheRecordIsRead) {
  folder.write(kFile,
               R"({"settings":[["07:30","Weekly",[1,3],15],[true,false,true,false],[false,true],"x"]})");
  core::KvStore store = open();
  auto loaded = load(store);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->schedule.time, "07:30");
  EXPECT_EQ(loaded->schedule.frequency, CleaningFrequency::kWeekly);
  EXPECT_EQ(loaded->schedule.days_of_week, (std::vector<std::uint8_t>{1, 3}));
  EXPECT_EQ(loaded->schedule.day_of_month, 15);
  EXPECT_TRUE(loaded->cleanup_options.recycling_bin);
  EXPECT_FALSE(loaded->notifications.before_cleanup);
  EXPECT_EQ(loaded->status, "x");
}

struct BadValue {
  const char* name;
  std::string stored;
};

std::string custom_with(std::string_view from, std::string_view to) {
  std::string text(kJunkCleanerSettingsCustom);
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  return text;
}

class UnreadableValueTest : public JunkCleanerSettingsTest,
                            public ::testing::WithParamInterface<BadValue> {};

TEST_P(UnreadableValueTest, IsLoggedWithItsJsonAndReplacedByTheDefaults) {
  const std::string& stored = GetParam().stored;
  folder.write(kFile, R"({"settings":)" + stored + "}");
  core::KvStore store = open();
  log::testing::CaptureOutput capture;
  auto loaded = load(store);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, default_junk_cleaner_settings());
  const auto warnings =
      capture.find(log::Level::warn, "Failed to decode junk cleaner settings, restoring defaults");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].field_text("key"), "settings");
  EXPECT_EQ(warnings[0].field_text("label"), "junk cleaner settings");
  // The user's choice can be recovered from the log.
  EXPECT_EQ(warnings[0].field_text("value"), json::to_text(*json::parse_value(stored)).value());
  EXPECT_EQ(folder.stored(kFile)["settings"],
            json::parse_value(kJunkCleanerSettingsDefaults).value());
}

INSTANTIATE_TEST_SUITE_P(
    Stored, UnreadableValueTest,
    ::testing::Values(BadValue{"WithoutStatus", custom_with(R"(,"status":"")", "")},
                      BadValue{"LowerCaseFrequency", custom_with("Monthly", "monthly")},
                      BadValue{"DayOfMonth300", custom_with(R"("day_of_month":0)",
                                                            R"("day_of_month":300)")},
                      BadValue{"NegativeDayOfMonth", custom_with(R"("day_of_month":0)",
                                                                 R"("day_of_month":-1)")},
                      BadValue{"WeekdayAbove255", custom_with("[9,1,1]", "[9,256]")},
                      BadValue{"Null", "null"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(JunkCleanerSettingsTest, AFailedWriteOfTheDefaultsIsAnErrorAndKeepsTheFile) {
  const std::string text = R"({"settings":null})";
  folder.write(kFile, text);
  core::KvStore store = open();
  folder.block_saves(kFile);
  auto loaded = load(store);
  folder.unblock_saves(kFile);
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().starts_with("Failed to persist store value for key 'settings': "))
      << loaded.error();
  EXPECT_EQ(testing::read_text(folder.file(kFile)), text);
  // The open store does not hold the defaults the file refused either.
  EXPECT_EQ(store.get("settings"), json::Value(nullptr));
}

TEST_F(JunkCleanerSettingsTest, ASavedRecordReplacesTheStoredOneInTheFile) {
  core::KvStore store = open();
  const auto custom = json::from_text<JunkCleanerSettings>(kJunkCleanerSettingsCustom).value();
  ASSERT_TRUE(write_settings_entry(store, "settings", custom));
  EXPECT_EQ(folder.stored(kFile)["settings"],
            json::parse_value(kJunkCleanerSettingsCustom).value());
  auto loaded = load(store);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, custom);
}

TEST_F(JunkCleanerSettingsTest, AStoreThatCannotBeOpenedNamesTheSettingsStore) {
  const core::KvStoreFilesSource missing = [] {
    return base::Result<std::shared_ptr<core::KvStoreFiles>, core::AppError>(
        base::Unexpected(core::AppError::unexpected("no data folder")));
  };
  auto store = open_junk_cleaner_settings_store(missing);
  ASSERT_FALSE(store);
  EXPECT_TRUE(store.error().starts_with("Failed to create junk cleaner settings store: "))
      << store.error();
}

}  // namespace
}  // namespace pelmor::cleaner
