// The scan's records: written form, reading with defaults and refusals, the binding descriptions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "features/cleaner/scanner/models.hpp"

namespace pelmor::cleaner {
namespace {

using ::testing::HasSubstr;

// A single unselected file finding, used alone and nested inside temp_result. The first test
// spells these values out again as JSON text, so a change here needs the same change there.
ScanResult cookie_file() {
  return {.path = "C:\\Users\\Player\\AppData\\Local\\Temp\\chrome_cookie_export.tmp",
          .size = 2048,
          .is_directory = false,
          .name = "chrome_cookie_export.tmp",
          .icon = std::string(kFileIcon),
          .selected = false,
          .is_warning = true,
          .requires_advanced_opt_in = false,
          .warning_message = std::nullopt};
}

// Mixes set and unset optionals on purpose: subcategory_name is empty while warning_message is
// filled, and subkey_or_value holds an empty string, which is not the same as no value. The totals
// agree with the one item: 2048 bytes in all, nothing selected.
CleanupScanResult temp_result() {
  return {
      .entry_name = "Windows Temp Files",
      .category = "Windows",
      .high_level_category = "System",
      .subcategory_name = std::nullopt,
      .item_name = "Temp Files",
      .warning_message = "Closes open installers",
      .requires_advanced_opt_in = true,
      .items = {cookie_file()},
      .registry_keys = {{.path = "HKCU\\Software\\X", .is_full_key = false, .subkey_or_value = ""}},
      .total_size = 2048,
      .total_selected_size = 0,
      .total_selected_count = 0};
}

// Compares exact text, so key order, the absence of whitespace and the writing of unset optionals
// as null are all fixed here.
TEST(ScanRecords, WriteEveryFieldInOrderAndReadBack) {
  // In this raw string the doubled backslashes are JSON escapes; in cookie_file they are C++
  // escapes. Both stand for a path with single backslashes.
  const std::string item =
      R"({"path":"C:\\Users\\Player\\AppData\\Local\\Temp\\chrome_cookie_export.tmp","size":2048,)"
      R"("is_directory":false,"name":"chrome_cookie_export.tmp","icon":"ri:file-line",)"
      R"("selected":false,"is_warning":true,"requires_advanced_opt_in":false,)"
      R"("warning_message":null})";
  EXPECT_EQ(json::to_text(cookie_file()).value(), item);
  const std::string result =
      R"({"entry_name":"Windows Temp Files","category":"Windows","high_level_category":"System",)"
      R"("subcategory_name":null,"item_name":"Temp Files",)"
      R"("warning_message":"Closes open installers","requires_advanced_opt_in":true,"items":[)" +
      item +
      R"(],"registry_keys":[{"path":"HKCU\\Software\\X","is_full_key":false,)"
      R"("subkey_or_value":""}],"total_size":2048,"total_selected_size":0,)"
      R"("total_selected_count":0})";
  EXPECT_EQ(json::to_text(temp_result()).value(), result);
  auto back = json::from_text<CleanupScanResult>(result);
  ASSERT_TRUE(back) << back.error().message;
  // Whole-record equality also proves that null comes back as nullopt and that the empty
  // subkey_or_value stays an empty string.
  EXPECT_EQ(*back, temp_result());
}

TEST(ScanRecords, ReadWithDefaultsAndTakeTotalsAsSent) {
  // Leaves out requires_advanced_opt_in and warning_message, which take their defaults, and adds
  // an unknown key that must be skipped even though its value is an array.
  auto item = json::from_text<ScanResult>(
      R"({"path":"C:\\x","size":18446744073709551615,"is_directory":false,"name":"x",)"
      R"("icon":"ri:file-line","selected":true,"is_warning":false,"extra":[1]})");
  ASSERT_TRUE(item) << item.error().message;
  // The size sent is 2^64 - 1. Reading it through a signed integer or a double would change it.
  EXPECT_EQ(item->size, std::numeric_limits<std::uint64_t>::max());
  EXPECT_FALSE(item->requires_advanced_opt_in);
  EXPECT_EQ(item->warning_message, std::nullopt);

  // The totals contradict each other on purpose: 7 bytes selected out of 5, with no items. Reading
  // neither recomputes nor cross-checks them.
  auto result = json::from_text<CleanupScanResult>(
      R"({"entry_name":"e","category":"c","high_level_category":"h","item_name":"i",)"
      R"("items":[],"registry_keys":[{"path":"HKCU\\X","is_full_key":true}],"total_size":5,)"
      R"("total_selected_size":7,"total_selected_count":1,"unknown":null})");
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->total_selected_size, 7u);
  EXPECT_EQ(result->subcategory_name, std::nullopt);
  EXPECT_EQ(result->registry_keys[0].subkey_or_value, std::nullopt);
  // A key that was absent on reading is still written, as null, so the text does not round-trip
  // byte for byte.
  EXPECT_THAT(json::to_text(*result).value(), HasSubstr(R"("subcategory_name":null)"));
}

TEST(ScanRecords, RefuseWhatBreaksTheRules) {
  struct Case {
    std::string text;
    std::string message;
  };
  // The tail shared by the object cases, each of which breaks one field. The keys it omits have
  // defaults, so a refusal can only come from the field under test.
  const std::string fields =
      R"("is_directory":false,"name":"x","icon":"i","selected":true,"is_warning":false)";
  // The last two cases are not objects: a bare string is no record, and an array of six values is
  // refused against all nine fields, including those an object may omit.
  const Case cases[] = {
      {R"({"path":"C:\\x","size":-1,)" + fields + "}", "invalid value: integer `-1`"},
      {R"({"path":"C:\\x","size":1.5,)" + fields + "}", "invalid type: floating point `1.5`"},
      {R"({"path":7,"size":1,)" + fields + "}", "expected path string"},
      {R"({"path":"C:\\x","size":1,)" + fields + R"(,"warning_message":3})",
       "invalid type: integer `3`, expected a string"},
      {R"("C:\\x")", "expected struct ScanResult"},
      {R"(["C:\\x",1,false,"x","i",true])", "struct ScanResult with 9 elements"},
  };
  for (const Case& c : cases) {
    auto item = json::from_text<ScanResult>(c.text);
    ASSERT_FALSE(item) << c.text;
    EXPECT_THAT(item.error().message, HasSubstr(c.message)) << c.text;
  }
  // The first missing field in declaration order is named.
  auto result = json::from_text<CleanupScanResult>(
      R"({"entry_name":"e","category":"c","high_level_category":"h","item_name":"i",)"
      R"("registry_keys":[],"total_selected_size":0,"total_selected_count":0})");
  // Both `items` and `total_size` are missing from this text, and `items` is declared first. The
  // other absent keys have defaults and are not reported.
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().message, HasSubstr("missing field `items`"));
  // An explicit null for a plain boolean is refused, not read as false.
  auto key = json::from_text<RegistryKeyResult>(R"({"path":"HKCU\\X","is_full_key":null})");
  ASSERT_FALSE(key);
  EXPECT_THAT(key.error().message, HasSubstr("expected a boolean"));
}

TEST(ScanRecords, DescribeThemselvesForTheBindings) {
  json::TypeCatalog catalog;
  // Describing the outer record must also register the records nested in it; the lookups of
  // ScanResult and RegistryKeyResult below rely on that.
  json::describe<CleanupScanResult>(catalog);
  const json::RecordDefinition* result = catalog.find("CleanupScanResult");
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->doc, " Holds the aggregated results of scanning a single `CleanupEntry`.");
  std::vector<std::string> omittable;
  for (const json::FieldDefinition& field : result->fields) {
    // Collects the fields whose key may be left out. subcategory_name and warning_message are not
    // among them: they are described as always present with a nullable type, although reading
    // accepts their absence.
    if (field.optional) omittable.push_back(field.name);
  }
  EXPECT_THAT(omittable, ::testing::ElementsAre("requires_advanced_opt_in"));
  // The indexes follow declaration order: 3 is subcategory_name and 7 is items. Inserting a field
  // before them shifts both.
  EXPECT_EQ(result->fields[3].type.kind, json::TypeDescription::Kind::kOptional);
  EXPECT_EQ(result->fields[7].type.kind, json::TypeDescription::Kind::kList);
  ASSERT_NE(catalog.find("ScanResult"), nullptr);
  ASSERT_NE(catalog.find("RegistryKeyResult"), nullptr);
  EXPECT_EQ(catalog.find("ScanResult")->fields[0].type,
            json::TypeDescription::of(json::Primitive::kString));
}

}  // namespace
}  // namespace pelmor::cleaner
