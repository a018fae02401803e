#include "features/settings/ui_state.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/log/testing/capture_output.hpp"
#include "support/store_folder.hpp"

namespace pelmor::settings {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kUiStateTestFile = "state/ui/ui_state.dat";
using Pages = std::vector<std::string>;

TEST(UiStateNormalizeTest, OnlyKnownPagesEachOnceInPageOrder) {
  const UiOnboardingState in{
      {" Dashboard ", "welcome", "WELCOME", "settings", "your-pc"}, true, false};
  const UiOnboardingState out = normalize_onboarding_state(in);
  EXPECT_EQ(out.completed, (Pages{"welcome", "dashboard", "your-pc"}));
  EXPECT_TRUE(out.hasSeenWelcome);
  EXPECT_FALSE(out.isFeatureOnboardingEnabled);

  EXPECT_EQ(normalize_onboarding_state({{"booster", "welcome"}, false, true}).completed,
            (Pages{"welcome", "booster"}));
  // Unicode white space is trimmed (a no-break space and an ideographic space).
  EXPECT_EQ(normalize_onboarding_state({{"\xC2\xA0"
                                         "cleaner\xE3\x80\x80"},
                                        false,
                                        true})
                .completed,
            Pages{"cleaner"});
  // Only ASCII letters are lower-cased: a dotted capital I does not become "i".
  EXPECT_TRUE(normalize_onboarding_state(
                  {{"\xC4\xB0nstaller", "un\xC4\xB0nstaller", "OPTIMİZER"}, false, true})
                  .completed.empty());
}

TEST(UiStateNormalizeTest, RatingsKeepCleanKeysAndOneToFive) {
  const UiAppRatings in{{" Cleaner ", 4}, {"booster", 0}, {"   ", 3}, {"fourth", 6}, {"fifth", -1}};
  EXPECT_EQ(normalize_app_ratings(in), (UiAppRatings{{"cleaner", 4}}));
  const UiAppRatings edges{{"a", 1}, {"b", 5}, {"", 2}, {"c", std::numeric_limits<int>::min()}};
  EXPECT_EQ(normalize_app_ratings(edges), (UiAppRatings{{"a", 1}, {"b", 5}}));
  // Two keys that clean to one: one of them survives.
  const auto merged = normalize_app_ratings({{"Cleaner", 2}, {"cleaner", 5}});
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_TRUE(merged.at("cleaner") == 2 || merged.at("cleaner") == 5);
}

struct UiStateTest : ::testing::Test {
  testing::StoreFolder folder;
  KvStoreFilesSource files = folder.source();
};

TEST_F(UiStateTest, NothingStoredGivesTheDefaultsAndWritesNothing) {
  EXPECT_EQ(*load_ui_onboarding_state(files), (UiOnboardingState{{}, false, true}));
  EXPECT_EQ(*load_ui_app_ratings_state(files), UiAppRatings{});
  EXPECT_FALSE(fs::exists(folder.file(kUiStateTestFile)));
}

TEST_F(UiStateTest, SavesStoreTheCleanedFormAndLoadsReturnIt) {
  ASSERT_TRUE(save_ui_onboarding_state(
      files, {{" Dashboard ", "welcome", "WELCOME", "settings", "your-pc"}, true, true}));
  ASSERT_TRUE(save_ui_app_ratings_state(files, {{" Cleaner ", 4}, {"booster", 0}}));
  EXPECT_EQ(folder.stored(kUiStateTestFile), json::parse_value(R"({
      "onboarding": {"completed": ["welcome", "dashboard", "your-pc"], "hasSeenWelcome": true,
                     "isFeatureOnboardingEnabled": true},
      "app_ratings": {"cleaner": 4}})")
                                                 .value());
  EXPECT_EQ(load_ui_onboarding_state(files)->completed, (Pages{"welcome", "dashboard", "your-pc"}));
  EXPECT_EQ(*load_ui_app_ratings_state(files), (UiAppRatings{{"cleaner", 4}}));
}

TEST_F(UiStateTest, AStoredValueIsNormalizedOnLoadButLeftInTheFile) {
  folder.write(kUiStateTestFile,
               R"({"onboarding": {"completed": ["Optimizer", "nope"], "hasSeenWelcome": false,
                                         "isFeatureOnboardingEnabled": true},
                          "app_ratings": {"Booster ": 5, "x": 9}})");
  const std::string before = pelmor::testing::read_text(folder.file(kUiStateTestFile));
  EXPECT_EQ(load_ui_onboarding_state(files)->completed, Pages{"optimizer"});
  EXPECT_EQ(*load_ui_app_ratings_state(files), (UiAppRatings{{"booster", 5}}));
  EXPECT_EQ(pelmor::testing::read_text(folder.file(kUiStateTestFile)), before);
}

struct CorruptCase {
  const char* name;
  const char* key;
  const char* stored;
};

class UiStateCorruptTest : public UiStateTest, public ::testing::WithParamInterface<CorruptCase> {};

TEST_P(UiStateCorruptTest, IsLoggedDeletedAndAnsweredWithTheDefaults) {
  const std::string key = GetParam().key;
  folder.write(kUiStateTestFile, "{\"" + key + "\": " + GetParam().stored + ", \"other\": 1}");
  log::testing::CaptureOutput capture;
  const bool onboarding = key == "onboarding";
  if (onboarding) {
    EXPECT_EQ(*load_ui_onboarding_state(files), UiOnboardingState{});
  } else {
    EXPECT_EQ(*load_ui_app_ratings_state(files), UiAppRatings{});
  }
  const std::string event = onboarding
                                ? "Failed to decode onboarding state; clearing corrupted data"
                                : "Failed to decode app ratings state; clearing corrupted data";
  const auto warnings = capture.find(log::Level::warn, event);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].message, event);
  EXPECT_TRUE(warnings[0].field_text("error").has_value());
  EXPECT_EQ(warnings[0].field_text("value"),
            json::to_text(*json::parse_value(GetParam().stored)).value());
  EXPECT_EQ(folder.stored(kUiStateTestFile), (json::Value{{"other", 1}}));
  // The next load finds nothing and says nothing.
  if (onboarding) {
    EXPECT_EQ(*load_ui_onboarding_state(files), UiOnboardingState{});
  } else {
    EXPECT_EQ(*load_ui_app_ratings_state(files), UiAppRatings{});
  }
  EXPECT_EQ(capture.find(log::Level::warn, event).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UiStateCorruptTest,
    ::testing::Values(CorruptCase{"MissingSwitch", "onboarding",
                                  R"({"completed": [], "hasSeenWelcome": true})"},
                      CorruptCase{"CompletedNotStrings", "onboarding",
                                  R"({"completed": [1], "hasSeenWelcome": true,
                        "isFeatureOnboardingEnabled": true})"},
                      CorruptCase{"SwitchAsText", "onboarding",
                                  R"({"completed": [], "hasSeenWelcome": "yes",
                        "isFeatureOnboardingEnabled": true})"},
                      CorruptCase{"ArrayOfTwo", "onboarding", R"([[], true])"},
                      CorruptCase{"ArrayOfFour", "onboarding", R"([[], true, true, true])"},
                      CorruptCase{"FractionRating", "app_ratings", R"({"cleaner": 4.5})"},
                      CorruptCase{"RatingBeyondI32", "app_ratings", R"({"cleaner": 2147483648})"},
                      CorruptCase{"RatingAsText", "app_ratings", R"({"cleaner": "4"})"},
                      CorruptCase{"RatingsAsList", "app_ratings", "[4]"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UiStateTest, TheArrayFormOfThreeLoads) {
  folder.write(kUiStateTestFile, R"({"onboarding": [["booster", "welcome"], true, false]})");
  EXPECT_EQ(*load_ui_onboarding_state(files),
            (UiOnboardingState{{"welcome", "booster"}, true, false}));
}

TEST_F(UiStateTest, AFailedSaveIsReportedAndForgotten) {
  ASSERT_TRUE(save_ui_app_ratings_state(files, {{"cleaner", 3}}));
  folder.block_saves(kUiStateTestFile);
  auto failed = save_ui_app_ratings_state(files, {{"cleaner", 5}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().domain(), core::Domain::kApp);
  EXPECT_TRUE(failed.error().error().message().starts_with("Failed to save app ratings state: "))
      << failed.error();
  auto onboarding = save_ui_onboarding_state(files, {{"welcome"}, true, true});
  ASSERT_FALSE(onboarding);
  EXPECT_TRUE(
      onboarding.error().error().message().starts_with("Failed to save onboarding state: "));
  EXPECT_EQ(*load_ui_app_ratings_state(files), (UiAppRatings{{"cleaner", 3}}));
  EXPECT_EQ(*load_ui_onboarding_state(files), UiOnboardingState{});
}

TEST_F(UiStateTest, AStoreThatCannotBeOpenedIsReportedAndRetried) {
  fs::create_directories(folder.file(kUiStateTestFile));
  auto failed = load_ui_onboarding_state(files);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().error().message().starts_with("Failed to open UI state store: "))
      << failed.error();
  EXPECT_FALSE(save_ui_app_ratings_state(files, {}));
  fs::remove(folder.file(kUiStateTestFile));
  EXPECT_TRUE(save_ui_app_ratings_state(files, {{"a", 1}}));
}

}  // namespace
}  // namespace pelmor::settings
