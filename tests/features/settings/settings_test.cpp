/*
 * Checks the settings functions directly against a store in a temporary folder, without the
 * command layer. Tests seed the settings file or save through the functions, then look at three
 * things: the value returned, the warnings logged and the JSON left in the file. The rule behind
 * most of them is that a value which does not decode is logged, removed from the file and answered
 * with its default, while its neighbours stay. A store that cannot be opened or written is
 * reported as an error instead, except when clearing a bad value fails, which is just logged.
 * Seeding comes before the first use of the storage, because the store is opened on demand.
 */
#include "features/settings/settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/log/console_output.hpp"
#include "core/log/testing/capture_output.hpp"
#include "support/store_folder.hpp"

namespace pelmor::settings {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kSettingsTestFile = "config/app/user_settings.dat";

// Each test gets a new folder and a storage over it. The folder is declared first because the
// storage takes its source from it, and it is destroyed last for the same reason.
struct SettingsTest : ::testing::Test {
  testing::StoreFolder folder;
  SettingsStorage storage{folder.source()};

  // Seeds the file before the store is first opened.
  void seed(std::string_view text) { folder.write(kSettingsTestFile, text); }
};

TEST_F(SettingsTest, NothingStoredGivesTheDefaultsAndWritesNothing) {
  // The braces list autostart, scale factor, atlas mode, minimize to tray and animations, in that
  // order; the dereference takes the value out of a result that must be a success.
  EXPECT_EQ(*load_general_settings(storage), (GeneralSettings{true, 1.0f, false, true, true}));
  EXPECT_EQ(*load_privacy_settings(storage), (PrivacySettings{true, true}));
  EXPECT_EQ(*load_monitoring_settings(storage),
            (MonitoringSettings{true, true, true, true, true, 5}));
  EXPECT_FALSE(*settings_has_general(storage));
  // The two locale functions differ when nothing is stored: load answers the fallback "en", while
  // find answers nullopt, so a caller can tell a chosen "en" from no choice.
  EXPECT_EQ(*load_persisted_locale(storage), "en");
  EXPECT_EQ(*find_persisted_locale(storage), std::nullopt);
  EXPECT_FALSE(fs::exists(folder.file(kSettingsTestFile)));
}

TEST_F(SettingsTest, SavedRecordsAreInTheFileAndLoadBack) {
  // Each field differs from its default, so a field lost on the way to the file or back would show
  // up as a mismatch.
  const GeneralSettings general{false, 1.25f, true, false, false};
  // The alternating flags would reveal two neighbouring fields that were swapped.
  const MonitoringSettings monitoring{false, true, false, true, false, 0};
  ASSERT_TRUE(save_general_settings(storage, general));
  ASSERT_TRUE(save_privacy_settings(storage, {false, true}));
  ASSERT_TRUE(save_monitoring_settings(storage, monitoring));
  // 1.25 is exact in binary, so the stored number has no extra digits from widening and can be
  // compared directly.
  EXPECT_EQ(folder.stored(kSettingsTestFile), json::parse_value(R"({
              "general": {"autostart": false, "ui_scale_factor": 1.25, "atlas_mode_enabled": true,
                          "minimize_to_tray": false, "animations_enabled": false},
              "privacy": {"analytics_enabled": false, "error_tracking_enabled": true},
              "monitoring": {"cpu_enabled": false, "ram_enabled": true, "network_enabled": false,
                             "disk_enabled": true, "gpu_enabled": false,
                             "refresh_interval_secs": 0}})")
                                                  .value());
  // A fresh program reads the same back.
  testing::StoreFolder& same = folder;
  // A second set of store files over the same path has nothing in memory from the first, so what
  // it returns was read from disk.
  KvStoreFiles reopened({same.data.path()});
  // `reopened` lives on the stack, so the shared pointer gets a deleter that does nothing; the
  // default one would delete an object that was not allocated with new. `reopened` must outlive
  // `again`, which the order of declaration ensures.
  SettingsStorage again([&] {
    return base::Result<std::shared_ptr<KvStoreFiles>, AppError>(
        std::shared_ptr<KvStoreFiles>(&reopened, [](KvStoreFiles*) {}));
  });
  EXPECT_EQ(*load_general_settings(again), general);
  EXPECT_EQ(*load_monitoring_settings(again), monitoring);
  EXPECT_TRUE(*settings_has_general(again));
}

TEST_F(SettingsTest, TheScaleFactorIsStoredWidenedAndReadsBackAsTheSameFloat) {
  GeneralSettings general;
  // 1.1 has no exact binary form, so it shows the widening that a value such as 1.25 would hide.
  general.ui_scale_factor = 1.1f;
  ASSERT_TRUE(save_general_settings(storage, general));
  EXPECT_NE(fs::exists(folder.file(kSettingsTestFile)), false);
  const std::string text = pelmor::testing::read_text(folder.file(kSettingsTestFile));
  EXPECT_NE(text.find("\"ui_scale_factor\":1.100000023841858"), std::string::npos) << text;
  // Narrowing the stored double gives the very same float, so an exact comparison is right here
  // and repeated saves do not drift.
  EXPECT_EQ(load_general_settings(storage)->ui_scale_factor, 1.1f);
}

// A stored "general" record and what it loads as; nullopt for a record that is corrupt.
struct GeneralCase {
  const char* name;
  // Raw JSON text, put into the file unchanged, so that forms such as 2 and 2.0 stay distinct.
  const char* stored;
  std::optional<GeneralSettings> loaded;
};

// Combines the store fixture with a case, so a repair made for one case cannot affect the next.
class GeneralDecodeTest : public SettingsTest, public ::testing::WithParamInterface<GeneralCase> {};

TEST_P(GeneralDecodeTest, LoadsOrIsRepaired) {
  seed(std::string(R"({"general": )") + GetParam().stored + "}");
  // Has to exist before the load, since the warning is logged while the record is being decoded.
  log::testing::CaptureOutput capture;
  auto loaded = load_general_settings(storage);
  // A corrupt record is still a success for the caller; it shows in the log and in the defaults,
  // not as an error.
  ASSERT_TRUE(loaded) << loaded.error();
  const auto warnings = capture.find(log::Level::warn, "Failed to decode settings value");
  if (GetParam().loaded) {
    EXPECT_EQ(*loaded, *GetParam().loaded);
    // Accepted variants, such as a missing animations field or an extra key, load without a
    // warning and stay stored.
    EXPECT_TRUE(warnings.empty());
    EXPECT_TRUE(*settings_has_general(storage));
  } else {
    EXPECT_EQ(*loaded, GeneralSettings{});
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].field_text("key"), "general");
    // The raw value is in the log, so the user's choice can be recovered.
    EXPECT_EQ(warnings[0].field_text("value"),
              json::to_text(*json::parse_value(GetParam().stored)).value());
    // The key itself is gone, so the next load finds nothing stored instead of repeating the
    // repair.
    EXPECT_FALSE(*settings_has_general(storage));
    // The file remains, holding an empty object, because "general" was its one key.
    EXPECT_EQ(folder.stored(kSettingsTestFile), json::Value::object());
  }
}

// The first four fields differ from the defaults. Animations are true, as they are by default, so
// the cases that leave the field out can expect this same record.
constexpr GeneralSettings kStored{false, 2.0f, true, false, true};

// The animations field may be absent, but null or a number there makes the record corrupt. As a
// word, "Disabled" is matched exactly: "disabled", "Enabled" and an empty word all load as true.
// Arrays need four or five elements, the fifth being animations; three or six are corrupt. The
// scale factor has no lower limit, so 0 and -1 are kept, but 1e39 does not fit a float and text
// such as "1.5" is not converted.
INSTANTIATE_TEST_SUITE_P(
    Cases, GeneralDecodeTest,
    ::testing::Values(
        GeneralCase{"AllFields",
                    R"({"autostart":false,"ui_scale_factor":2,"atlas_mode_enabled":true,
                        "minimize_to_tray":false,"animations_enabled":true})",
                    kStored},
        GeneralCase{"NoAnimations",
                    R"({"autostart":false,"ui_scale_factor":2.0,"atlas_mode_enabled":true,
                        "minimize_to_tray":false})",
                    kStored},
        GeneralCase{"ExtraKeysIgnored",
                    R"({"autostart":false,"ui_scale_factor":2,"atlas_mode_enabled":true,
                        "minimize_to_tray":false,"theme":"dark"})",
                    kStored},
        GeneralCase{"MotionDisabled",
                    R"({"autostart":true,"ui_scale_factor":1,"atlas_mode_enabled":false,
                        "minimize_to_tray":true,"animations_enabled":"Disabled"})",
                    GeneralSettings{true, 1.0f, false, true, false}},
        GeneralCase{"MotionEnabledWord",
                    R"({"autostart":true,"ui_scale_factor":1,"atlas_mode_enabled":false,
                        "minimize_to_tray":true,"animations_enabled":"Enabled"})",
                    GeneralSettings{}},
        GeneralCase{"MotionEmptyWord",
                    R"({"autostart":true,"ui_scale_factor":1,"atlas_mode_enabled":false,
                        "minimize_to_tray":true,"animations_enabled":""})",
                    GeneralSettings{}},
        GeneralCase{"MotionLowerCaseDisabledIsTrue",
                    R"({"autostart":true,"ui_scale_factor":1,"atlas_mode_enabled":false,
                        "minimize_to_tray":true,"animations_enabled":"disabled"})",
                    GeneralSettings{}},
        GeneralCase{"ScaleZeroKept",
                    R"({"autostart":true,"ui_scale_factor":0,"atlas_mode_enabled":false,
                        "minimize_to_tray":true})",
                    GeneralSettings{true, 0.0f, false, true, true}},
        GeneralCase{"NegativeScaleKept",
                    R"({"autostart":true,"ui_scale_factor":-1,"atlas_mode_enabled":false,
                        "minimize_to_tray":true})",
                    GeneralSettings{true, -1.0f, false, true, true}},
        GeneralCase{"ArrayOfFive", "[false, 2, true, false, true]", kStored},
        GeneralCase{"ArrayOfFour", "[false, 2, true, false]", kStored},
        GeneralCase{"ArrayOfThree", "[false, 2, true]", std::nullopt},
        GeneralCase{"ArrayOfSix", "[false, 2, true, false, true, true]", std::nullopt},
        GeneralCase{"NoAutostart",
                    R"({"ui_scale_factor":1,"atlas_mode_enabled":false,"minimize_to_tray":true})",
                    std::nullopt},
        GeneralCase{"MotionNumber",
                    R"({"autostart":true,"ui_scale_factor":1,"atlas_mode_enabled":false,
                        "minimize_to_tray":true,"animations_enabled":0})",
                    std::nullopt},
        GeneralCase{"MotionNull",
                    R"({"autostart":true,"ui_scale_factor":1,"atlas_mode_enabled":false,
                        "minimize_to_tray":true,"animations_enabled":null})",
                    std::nullopt},
        GeneralCase{"BooleanAsNumber",
                    R"({"autostart":1,"ui_scale_factor":1,"atlas_mode_enabled":false,
                        "minimize_to_tray":true})",
                    std::nullopt},
        GeneralCase{"BooleanAsWord",
                    R"({"autostart":"true","ui_scale_factor":1,"atlas_mode_enabled":false,
                        "minimize_to_tray":true})",
                    std::nullopt},
        GeneralCase{"ScaleAsText",
                    R"({"autostart":true,"ui_scale_factor":"1.5","atlas_mode_enabled":false,
                        "minimize_to_tray":true})",
                    std::nullopt},
        GeneralCase{"ScaleBeyondFloat",
                    R"({"autostart":true,"ui_scale_factor":1e39,"atlas_mode_enabled":false,
                        "minimize_to_tray":true})",
                    std::nullopt},
        GeneralCase{"Null", "null", std::nullopt},
        GeneralCase{"Text", R"("general")", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct MonitoringCase {
  const char* name;
  // JSON text and not a number, so that 5, 5.0 and "5" reach the decoder as different forms.
  const char* interval;
  // Nullopt when the interval makes the whole record corrupt.
  std::optional<std::uint32_t> loaded;
};

class MonitoringDecodeTest : public SettingsTest,
                             public ::testing::WithParamInterface<MonitoringCase> {};

TEST_P(MonitoringDecodeTest, TheIntervalIsAWholeNumberOfThe32BitRange) {
  // RAM and disk are off, unlike in the defaults. Without that, the case with the interval 5 could
  // not tell a loaded record from a repaired one.
  seed(std::string(R"({"monitoring": {"cpu_enabled":true,"ram_enabled":false,"network_enabled":true,
                       "disk_enabled":false,"gpu_enabled":true,"refresh_interval_secs":)") +
       GetParam().interval + "}}");
  log::testing::CaptureOutput capture;
  auto loaded = load_monitoring_settings(storage);
  ASSERT_TRUE(loaded);
  if (GetParam().loaded) {
    EXPECT_EQ(*loaded, (MonitoringSettings{true, false, true, false, true, *GetParam().loaded}));
    EXPECT_FALSE(capture.contains(log::Level::warn, "Failed to decode settings value"));
  } else {
    // One bad field costs the whole record: the valid flags are not kept, and the defaults switch
    // RAM and disk back on.
    EXPECT_EQ(*loaded, MonitoringSettings{});
    EXPECT_TRUE(capture.contains(log::Level::warn, "Failed to decode settings value"));
    EXPECT_EQ(folder.stored(kSettingsTestFile), json::Value::object());
  }
}

// The limits are those of an unsigned 32-bit integer: 0 and 4294967295 load, -1 and 4294967296 do
// not. 5.0 is corrupt although its value is whole, because the form with a fraction is not taken
// as an integer.
INSTANTIATE_TEST_SUITE_P(Cases, MonitoringDecodeTest,
                         ::testing::Values(MonitoringCase{"Zero", "0", 0u},
                                           MonitoringCase{"Five", "5", 5u},
                                           MonitoringCase{"Max", "4294967295", 4294967295u},
                                           MonitoringCase{"WholeFloat", "5.0", std::nullopt},
                                           MonitoringCase{"Fraction", "2.5", std::nullopt},
                                           MonitoringCase{"Negative", "-1", std::nullopt},
                                           MonitoringCase{"TooLarge", "4294967296", std::nullopt},
                                           MonitoringCase{"Text", "\"5\"", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// The console and the log file mask secret-looking fields; the store key is none, so the
// repair's line names the key it cleared.
TEST_F(SettingsTest, TheRepairLineNamesItsKeyInTheFilteredText) {
  // Both values have the wrong type, so each of the two loads below logs one repair line.
  seed(R"({"general": 7, "locale": 3})");
  // Declared outside the block because the writer appends to it by reference and the lines are
  // read after the output has gone.
  std::vector<std::string> lines;
  {
    // The output is attached for as long as this object lives; the inner block ends it before the
    // lines are checked.
    const auto console = log::attach(
        log::make_console_output(log::ConsoleOptions{
            .colour = false, .writer = [&](std::string_view line) { lines.emplace_back(line); }}),
        log::Level::warn);
    EXPECT_EQ(*load_general_settings(storage), GeneralSettings{});
    EXPECT_EQ(*load_persisted_locale(storage), "en");
  }
  // In the order of the two loads above, since the lines are compared by position.
  const struct {
    const char* message;
    const char* key;
  } expected[] = {{"Failed to decode settings value; clearing corrupted data", "general"},
                  {"Failed to decode locale value; clearing corrupted data", "locale"}};
  ASSERT_EQ(lines.size(), std::size(expected));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_NE(lines[i].find(" WARN "), std::string::npos) << lines[i];
    // The space after the key makes sure the whole key is matched, not the beginning of a longer
    // one.
    EXPECT_NE(lines[i].find(std::string(expected[i].message) + " key=" + expected[i].key + " "),
              std::string::npos)
        << lines[i];
    EXPECT_EQ(lines[i].find("[Filtered]"), std::string::npos) << lines[i];
  }
}

TEST_F(SettingsTest, APrivacyRecordOfTheArrayFormLoads) {
  // The monitoring array has five elements, one for each flag, and lacks the interval. Only the
  // general record may leave out its last field.
  seed(R"({"privacy": [false, true], "monitoring": [true, true, true, true, true]})");
  EXPECT_EQ(*load_privacy_settings(storage), (PrivacySettings{false, true}));
  // One element short: corrupt.
  EXPECT_EQ(*load_monitoring_settings(storage), MonitoringSettings{});
  // Loading leaves the good record in its array form; it is not rewritten with field names.
  EXPECT_EQ(folder.stored(kSettingsTestFile),
            (json::Value{{"privacy", json::Value::array({false, true})}}));
}

TEST_F(SettingsTest, ANullGeneralCountsAsPresentUntilTheNextLoadClearsIt) {
  seed(R"({"general": null, "locale": "de"})");
  // Presence is asked of the key and not of its value, so a stored null counts. It must be asked
  // before the load, which removes the key.
  EXPECT_TRUE(*settings_has_general(storage));
  log::testing::CaptureOutput capture;
  EXPECT_EQ(*load_general_settings(storage), GeneralSettings{});
  // A null is treated as a corrupt value and logged, not taken for a missing one, which would give
  // the defaults silently.
  EXPECT_EQ(capture.find(log::Level::warn, "Failed to decode settings value").size(), 1u);
  EXPECT_FALSE(*settings_has_general(storage));
  // The other keys are untouched.
  EXPECT_EQ(folder.stored(kSettingsTestFile), (json::Value{{"locale", "de"}}));
  // Gone means defaults from now on, without another event.
  EXPECT_EQ(*load_general_settings(storage), GeneralSettings{});
  // The capture keeps its earlier lines, so a count that is still one means the second load logged
  // nothing.
  EXPECT_EQ(capture.find(log::Level::warn, "Failed to decode settings value").size(), 1u);
}

TEST_F(SettingsTest, AFailedSaveLeavesTheStoredRecordInMemoryAndInTheFile) {
  // The old record differs from both the defaults and the wanted one, so each possible outcome can
  // be told apart below.
  const GeneralSettings old{false, 1.5f, false, true, true};
  ASSERT_TRUE(save_general_settings(storage, old));
  // From here on, saves of this file fail until they are unblocked.
  folder.block_saves(kSettingsTestFile);
  const GeneralSettings wanted{true, 2.0f, true, false, false};
  auto failed = save_general_settings(storage, wanted);
  ASSERT_FALSE(failed);
  // Callers can rely on the domain, the kind and the start of the message, which names the key.
  // The reason after the colon is left open.
  EXPECT_EQ(failed.error().domain(), core::Domain::kApp);
  EXPECT_EQ(failed.error().error().kind(), AppError::Kind::kOperation);
  EXPECT_TRUE(failed.error().error().message().starts_with(
      "Failed to persist store value for key 'general': "))
      << failed.error();
  // Told it failed, the caller must not see it later, nor find it written by a later save.
  EXPECT_EQ(*load_general_settings(storage), old);
  folder.unblock_saves(kSettingsTestFile);
  // Saving another key writes the file again. Had the failed record stayed in memory, this save
  // would have written its 2.0; the file must still say 1.5.
  ASSERT_TRUE(save_locale_setting(storage, "de"));
  EXPECT_EQ(folder.stored(kSettingsTestFile)["general"]["ui_scale_factor"], 1.5);

  // A first save that fails leaves nothing behind.
  folder.block_saves(kSettingsTestFile);
  // Monitoring was never stored, so there is no old record to return to: the key has to go again,
  // and the load answers the defaults.
  ASSERT_FALSE(save_monitoring_settings(storage, {false, false, false, false, false, 1}));
  EXPECT_EQ(*load_monitoring_settings(storage), MonitoringSettings{});
}

TEST_F(SettingsTest, AFailedClearIsLoggedAndTheDefaultsAreStillReturned) {
  seed(R"({"privacy": {"analytics_enabled": "yes"}})");
  // Opening the store first separates the two failures: the file has been read, and it is the
  // later write of the clear that fails.
  ASSERT_TRUE(settings_store(storage));  // opened while the file is readable
  folder.block_saves(kSettingsTestFile);
  log::testing::CaptureOutput capture;
  // A failed clear does not change the answer. The caller gets the defaults as a success, and the
  // failure is found in the log with its key and cause.
  EXPECT_EQ(*load_privacy_settings(storage), PrivacySettings{});
  const auto failed = capture.find(log::Level::warn, "Failed to clear corrupted settings key");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].field_text("key"), "privacy");
  EXPECT_TRUE(failed[0].field_text("error").has_value());
}

TEST_F(SettingsTest, AStoreThatCannotBeOpenedFailsEveryCallUntilTheCauseIsGone) {
  fs::create_directories(folder.file(kSettingsTestFile));  // a folder where the file should be
  auto failed = load_general_settings(storage);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().domain(), core::Domain::kApp);
  EXPECT_TRUE(failed.error().error().message().starts_with("Failed to access settings store: "))
      << failed.error();
  // Saving and asking for presence fail too, instead of claiming that the settings were saved or
  // are absent.
  EXPECT_FALSE(save_privacy_settings(storage, {}));
  EXPECT_FALSE(settings_has_general(storage));
  // The same storage object is used before and after, so a failed open is not remembered: the next
  // call tries again and succeeds.
  fs::remove(folder.file(kSettingsTestFile));
  EXPECT_TRUE(load_general_settings(storage));
  EXPECT_TRUE(save_privacy_settings(storage, {}));
}

TEST_F(SettingsTest, WithoutStoreFilesTheReasonIsInTheError) {
  // The source of the store files itself fails, so there is no file involved; its reason has to
  // come through.
  SettingsStorage early([] {
    return base::Result<std::shared_ptr<KvStoreFiles>, AppError>(
        base::Unexpected(AppError::unexpected("AppContext directories not initialized")));
  });
  auto failed = load_general_settings(early);
  ASSERT_FALSE(failed);
  // The text is built in layers: the settings prefix, then the kind of the inner error, then its
  // own message.
  EXPECT_EQ(failed.error().error().message(),
            "Failed to access settings store: Unexpected error: AppContext directories not "
            "initialized");
}

TEST_F(SettingsTest, AStoredLocaleIsReturnedWhenSupported) {
  seed(R"({"locale": "pt-BR"})");
  // A supported locale comes back as it was written, region included, and both functions agree on
  // it.
  EXPECT_EQ(*load_persisted_locale(storage), "pt-BR");
  EXPECT_EQ(*find_persisted_locale(storage), "pt-BR");
}

struct BadLocaleCase {
  const char* name;
  const char* stored;
  // The warning expected for this form of damage; there is one for text that names no supported
  // locale and another for values that are not text.
  const char* event;
};

class BadLocaleTest : public SettingsTest, public ::testing::WithParamInterface<BadLocaleCase> {};

TEST_P(BadLocaleTest, IsLoggedClearedAndAnsweredWithTheFallback) {
  // The privacy record beside the locale is valid and must survive the repair.
  seed(std::string(R"({"locale": )") + GetParam().stored + R"(, "privacy": [true, false]})");
  log::testing::CaptureOutput capture;
  EXPECT_EQ(*load_persisted_locale(storage), "en");
  const auto events = capture.find(log::Level::warn, GetParam().event);
  ASSERT_EQ(events.size(), 1u);
  // Just the locale key was removed, and the privacy record kept its array form.
  EXPECT_EQ(folder.stored(kSettingsTestFile),
            (json::Value{{"privacy", json::Value::array({true, false})}}));
  // Gone: nothing more to find and nothing more to log.
  EXPECT_EQ(*find_persisted_locale(storage), std::nullopt);
  // Neither the find above nor the load before it logs again, so the count stays at one for the
  // whole test.
  EXPECT_EQ(capture.find(log::Level::warn, GetParam().event).size(), 1u);
}

// Matching is case-sensitive, so "EN" is as unsupported as "xx" although "en" is supported. A
// number, null or an object is no text at all and takes the decoding message; the object is not
// searched for a locale inside it.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadLocaleTest,
    ::testing::Values(
        BadLocaleCase{"UpperCase", R"("EN")", "Unsupported locale found in settings store"},
        BadLocaleCase{"Unknown", R"("xx")", "Unsupported locale found in settings store"},
        BadLocaleCase{"Number", "7", "Failed to decode locale value; clearing corrupted data"},
        BadLocaleCase{"Null", "null", "Failed to decode locale value; clearing corrupted data"},
        BadLocaleCase{"Object", R"({"code": "de"})",
                      "Failed to decode locale value; clearing corrupted data"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, AnUnsupportedLocaleIsLoggedWithItsText) {
  seed(R"({"locale": "EN"})");
  log::testing::CaptureOutput capture;
  // Find repairs as load does, but answers nullopt where load would answer the fallback.
  EXPECT_EQ(*find_persisted_locale(storage), std::nullopt);
  const auto events = capture.find(log::Level::warn, "Unsupported locale");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message,
            "Unsupported locale found in settings store; clearing persisted value");
  // The rejected text is logged as it was stored, so the user's former choice can still be seen
  // after it has been removed.
  EXPECT_EQ(events[0].field_text("locale"), "EN");
}

TEST_F(SettingsTest, SavingALocaleStoresItOrTheFallback) {
  ASSERT_TRUE(save_locale_setting(storage, "zh-CN"));
  EXPECT_EQ(folder.stored(kSettingsTestFile), (json::Value{{"locale", "zh-CN"}}));
  // An unsupported locale is not an error when saving: the call succeeds and "en" is stored in its
  // place, overwriting "zh-CN".
  ASSERT_TRUE(save_locale_setting(storage, "xx"));
  EXPECT_EQ(folder.stored(kSettingsTestFile), (json::Value{{"locale", "en"}}));
  // The fallback is now really stored, so find returns it instead of nullopt.
  EXPECT_EQ(*find_persisted_locale(storage), "en");

  folder.block_saves(kSettingsTestFile);
  auto failed = save_locale_setting(storage, "de");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().error().message().starts_with(
      "Failed to persist store value for key 'locale': "));
  // The failed save left "en" in memory too, so the language the caller was told had not been
  // saved does not appear.
  EXPECT_EQ(*load_persisted_locale(storage), "en");
}

}  // namespace
}  // namespace pelmor::settings
