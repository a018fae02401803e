#include "core/storage/store_values.hpp"

#include <gtest/gtest.h>

#include "features/settings/settings.hpp"
#include "support/store_folder.hpp"

namespace pelmor::core {
namespace {

using settings::GeneralSettings;
using settings::PrivacySettings;

TEST(StoreValuesTest, AbsentIsNothingAndNullIsHandedToTheDecoder) {
  testing::StoreFolder folder;
  auto store = folder.files->open("config/app/user_settings.dat");
  ASSERT_TRUE(store);
  auto absent = get_store_value<PrivacySettings>(*store, "privacy");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);

  store->set("privacy", nullptr);
  auto null = get_store_value<PrivacySettings>(*store, "privacy");
  ASSERT_FALSE(null);
  EXPECT_EQ(null.error().kind(), StoreValueError::Kind::kDeserialize);
  EXPECT_EQ(null.error().display(),
            "Failed to deserialize store value for key 'privacy': invalid type: null, expected "
            "struct PrivacySettings");
  // A type that takes null reads it.
  auto optional = get_store_value<std::optional<std::string>>(*store, "privacy");
  ASSERT_TRUE(optional);
  EXPECT_EQ(**optional, std::nullopt);
}

TEST(StoreValuesTest, SetWritesTheFileAndAFailedSaveNamesTheKey) {
  testing::StoreFolder folder;
  auto store = folder.files->open("config/app/user_settings.dat");
  ASSERT_TRUE(store);
  ASSERT_TRUE(set_store_value(*store, "locale", std::string("de")));
  EXPECT_EQ(folder.stored("config/app/user_settings.dat"), (json::Value{{"locale", "de"}}));

  folder.block_saves("config/app/user_settings.dat");
  auto failed = set_store_value(*store, "general", GeneralSettings{});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), StoreValueError::Kind::kPersist);
  EXPECT_TRUE(
      failed.error().display().starts_with("Failed to persist store value for key 'general': "))
      << failed.error().display();
  EXPECT_EQ(failed.error().to_app_error(), AppError::operation(failed.error().display()));
  // The value stays in memory; taking it back is the caller's choice.
  EXPECT_TRUE(store->has("general"));
}

TEST(StoreValuesTest, AValueWithNoJsonFormLeavesTheStoreUntouched) {
  testing::StoreFolder folder;
  auto store = folder.files->open("state/x.dat");
  ASSERT_TRUE(store);
  auto failed = set_store_value(*store, "k", std::string("\xff"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), StoreValueError::Kind::kSerialize);
  EXPECT_TRUE(
      failed.error().display().starts_with("Failed to serialize store value for key 'k': "));
  EXPECT_FALSE(store->has("k"));
  EXPECT_FALSE(store->has_unsaved_changes());
}

TEST(StoreValuesTest, LogTextIsCutAt16KiBOnACharacterBoundary) {
  const json::Value small{{"a", 1}};
  EXPECT_EQ(stored_value_for_log(small), R"({"a":1})");
  // "\"" then 16382 'x' then a two-byte character straddling the limit.
  std::string big(16382, 'x');
  big += "\xC3\xA9";
  big += std::string(100, 'y');
  const std::string text = stored_value_for_log(json::Value(big));
  EXPECT_EQ(text, "\"" + std::string(16382, 'x') + "...");
}

}  // namespace
}  // namespace pelmor::core
