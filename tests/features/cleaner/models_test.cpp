// The cleanup entry records: the written form, the strict reader and its refusals, the category
// names, the descriptions for the bindings and the diagnostic text.
#include "features/cleaner/winapp/models.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace pelmor::cleaner {
namespace {

using ::testing::HasSubstr;

// Gives each top-level member a non-empty value, so a member lost in writing, reading or printing
// shows up in the tests that use it. The second exclusion has no pattern, which puts a null into
// the written form and the diagnostic text next to the filled "*.db".
CleanupEntry chrome_cache() {
  return {.name = "Google Chrome Cache",
          .category = Category::GoogleChrome,
          .high_level_category = HighLevelCategory::Browsers,
          .subcategory_name = "Chrome",
          .detection = {.registry = "HKCU\\Software\\Google\\Chrome",
                        .registry_keys = {"HKCU\\Software\\Google\\Chrome"},
                        .files = {"%LocalAppData%\\Google\\Chrome\\User Data"}},
          .file_keys = {{.base_path = "C:\\Users\\Player\\AppData\\Local\\Google\\Chrome\\User "
                                      "Data\\Default\\Cache",
                         .file_patterns = {"*.*", "data_?"},
                         .recurse = true,
                         .remove_self = false}},
          .reg_keys = {"HKCU\\Software\\Google\\Chrome\\Cache"},
          .exclude_keys =
              {{.exclude_type = ExcludeType::Path, .base_path = "C:\\Keep\\", .pattern = "*.db"},
               {.exclude_type = ExcludeType::Registry, .base_path = "HKCU\\Keep", .pattern = {}}},
          .requires_advanced_opt_in = true,
          .has_warning = true,
          .warning_message = "Logs you out \"everywhere\""};
}

// A minimal entry object with one member replaced, added or removed.
std::string minimal(std::string_view extra = "") {
  // Holds the seven members an entry cannot do without, and leaves the closing brace off so that
  // another member can still follow.
  std::string text =
      R"({"name":"n","category":"Windows","high_level_category":"System","detection":{},)"
      R"("file_keys":[],"reg_keys":[],"exclude_keys":[])";
  // The extra text must be a whole member without a leading comma. With "has_warning":null the
  // object ends in "exclude_keys":[],"has_warning":null}. Empty text adds no comma, since JSON
  // allows none before the brace.
  if (!extra.empty()) text += "," + std::string(extra);
  return text + "}";
}

TEST(CleanupEntry, WritesEveryMemberInOrderAndReadsItBack) {
  const CleanupEntry entry = chrome_cache();
  auto text = json::to_text(entry);
  // Stops here on failure, because the next check dereferences the result.
  ASSERT_TRUE(text);
  EXPECT_EQ(
      *text,
      R"({"name":"Google Chrome Cache","category":"GoogleChrome",)"
      R"("high_level_category":"Browsers","subcategory_name":"Chrome",)"
      R"("detection":{"registry":"HKCU\\Software\\Google\\Chrome",)"
      R"("registry_keys":["HKCU\\Software\\Google\\Chrome"],)"
      R"("files":["%LocalAppData%\\Google\\Chrome\\User Data"]},)"
      R"("file_keys":[{"base_path":"C:\\Users\\Player\\AppData\\Local\\Google\\Chrome\\User Data\\Default\\Cache",)"
      R"("file_patterns":["*.*","data_?"],"recurse":true,"remove_self":false}],)"
      R"("reg_keys":["HKCU\\Software\\Google\\Chrome\\Cache"],)"
      R"("exclude_keys":[{"exclude_type":"Path","base_path":"C:\\Keep\\","pattern":"*.db"},)"
      R"({"exclude_type":"Registry","base_path":"HKCU\\Keep","pattern":null}],)"
      R"("requires_advanced_opt_in":true,"has_warning":true,)"
      R"("warning_message":"Logs you out \"everywhere\""})");
  // Reads the text just checked, not a second literal, so writer and reader are shown to agree on
  // one form.
  auto back = json::from_text<CleanupEntry>(*text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, entry);
}

TEST(CleanupEntry, MissingMembersTakeTheirDefaults) {
  struct Case {
    std::string text;
    std::string written;  // the entry written again
  };
  // What follows subcategory_name when only the required members were given. Even "detection":{}
  // is written out in full, with a null registry and two empty lists.
  const std::string tail =
      R"("detection":{"registry":null,"registry_keys":[],"files":[]},"file_keys":[],)"
      R"("reg_keys":[],"exclude_keys":[],"requires_advanced_opt_in":false,"has_warning":false,)"
      R"("warning_message":null})";
  // The absent subcategory_name comes back as an explicit null, in its declared place between the
  // categories and the detection rules.
  const std::string head =
      R"({"name":"n","category":"Windows","high_level_category":"System","subcategory_name":null,)";
  // The second case writes null for two optional members and adds "selected", which the record
  // does not have. It must give the same text as the first case, so null equals absence for those
  // two and an unknown member is skipped.
  const Case cases[] = {
      {minimal(), head + tail},
      {minimal(R"("subcategory_name":null,"warning_message":null,"selected":true)"), head + tail},
      // The record enforces no relation between the two categories.
      {R"({"name":"n","category":"GoogleChrome","high_level_category":"Games","detection":{},)"
       R"("file_keys":[],"reg_keys":[],"exclude_keys":[]})",
       R"({"name":"n","category":"GoogleChrome","high_level_category":"Games",)"
       R"("subcategory_name":null,)" +
           tail},
  };
  for (const Case& c : cases) {
    auto entry = json::from_text<CleanupEntry>(c.text);
    ASSERT_TRUE(entry) << c.text << ": " << entry.error().message;
    // Writing the entry again checks every default at once, including those of members the input
    // never mentions.
    EXPECT_EQ(json::to_text(*entry).value(), c.written) << c.text;
  }
  // Of the exclusion's members only pattern may be missing; the refusal cases below show that
  // base_path may not.
  auto exclusion =
      json::from_text<ExcludeKeyInfo>(R"({"exclude_type":"File","base_path":"C:\\x"})");
  ASSERT_TRUE(exclusion) << exclusion.error().message;
  EXPECT_EQ(exclusion->pattern, std::nullopt);
}

TEST(CleanupEntry, RefusesWhatBreaksTheRules) {
  struct Case {
    std::string text;
    std::string message;  // a part of the reader's message
  };
  // Apart from the object holding only reg_keys, each text breaks a single rule. A default stands
  // in for a missing member, not for null: has_warning may be absent and is then false, but
  // has_warning set to null is refused, and so is null for a list, even for detection.files, which
  // may be left out.
  const Case cases[] = {
      {minimal(R"("has_warning":null)"), "invalid type: null, expected a boolean"},
      {R"({"name":"n","category":"Windows","high_level_category":"System","detection":{},)"
       R"("file_keys":null,"reg_keys":[],"exclude_keys":[]})",
       "invalid type: null, expected a sequence"},
      {R"({"name":"n","category":"Windows","high_level_category":"System","detection":null,)"
       R"("file_keys":[],"reg_keys":[],"exclude_keys":[]})",
       "expected struct DetectionRules"},
      {R"({"name":"n","category":"Windows","high_level_category":"System",)"
       R"("file_keys":[],"reg_keys":[],"exclude_keys":[]})",
       "missing field `detection`"},
      // The first missing field in declaration order is named.
      {R"({"reg_keys":[]})", "missing field `name`"},
      {R"({"name":"n","category":"Windows","high_level_category":"System",)"
       R"("detection":{"files":null},"file_keys":[],"reg_keys":[],"exclude_keys":[]})",
       "invalid type: null, expected a sequence"},
      {R"({"name":"n","category":"googlechrome","high_level_category":"System","detection":{},)"
       R"("file_keys":[],"reg_keys":[],"exclude_keys":[]})",
       "unknown variant `googlechrome`, expected one of `InternetExplorer`"},
      {R"({"name":"n","category":"Windows","high_level_category":"System","detection":{},)"
       R"("file_keys":[{"base_path":"C:\\x","file_patterns":["*"],"recurse":true}],)"
       R"("reg_keys":[],"exclude_keys":[]})",
       "missing field `remove_self`"},
      {R"({"name":"n","category":"Windows","high_level_category":"System","detection":{},)"
       R"("file_keys":[],"reg_keys":[],"exclude_keys":[{"exclude_type":"REG","base_path":"x"}]})",
       "unknown variant `REG`, expected one of `File`, `Path`, `Registry`"},
      {R"({"name":"n","category":"Windows","high_level_category":"System","detection":{},)"
       R"("file_keys":[],"reg_keys":[],"exclude_keys":[{"exclude_type":"File"}]})",
       "missing field `base_path`"},
      {R"({"name":"n","category":"Windows","high_level_category":"System","detection":{},)"
       R"("file_keys":[],"reg_keys":["a",1],"exclude_keys":[]})",
       "invalid type: integer `1`, expected a string"},
  };
  for (const Case& c : cases) {
    auto entry = json::from_text<CleanupEntry>(c.text);
    // Has to stop on success, because the next line reads the error, which exists only when
    // reading failed.
    ASSERT_FALSE(entry) << c.text;
    // Looks for a part of the message, so the reader may put more text around it, such as the rest
    // of a long list of variants.
    EXPECT_THAT(entry.error().message, HasSubstr(c.message)) << c.text;
  }
}

TEST(CleanupEntry, CategoryNamesAreTheirJsonStrings) {
  // Samples names with unusual capitals, such as OperaGX, AVGSecureBrowser and ITunes, where a
  // writer that changed the case would be noticed.
  for (Category category : {Category::InternetExplorer, Category::OperaGX,
                            Category::AVGSecureBrowser, Category::ITunes, Category::Games}) {
    EXPECT_EQ(json::to_text(category).value(), "\"" + std::string(category_name(category)) + "\"");
  }
  EXPECT_EQ(category_name(Category::AVGSecureBrowser), "AVGSecureBrowser");
  EXPECT_EQ(category_name(Category::Games), "Games");
  EXPECT_EQ(category_name(HighLevelCategory::Browsers), "Browsers");
  // Both enumerations have a Games value with the same JSON string, so the requested type alone
  // decides which one is read.
  EXPECT_EQ(json::from_text<Category>("\"Games\"").value(), Category::Games);
  EXPECT_EQ(json::from_text<HighLevelCategory>("\"Games\"").value(), HighLevelCategory::Games);
}

TEST(CleanupEntry, DescribesTheSevenTypesForTheBindings) {
  json::TypeCatalog catalog;
  // Describing the entry alone must also enter the types it refers to, directly or through another
  // record, as ExcludeType is through ExcludeKeyInfo.
  json::describe<CleanupEntry>(catalog);
  for (const char* name : {"CleanupEntry", "Category", "HighLevelCategory", "DetectionRules",
                           "FileKeyInfo", "ExcludeKeyInfo", "ExcludeType"}) {
    EXPECT_NE(catalog.find(name), nullptr) << name;
  }
  const json::RecordDefinition* entry = catalog.find("CleanupEntry");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->doc,
            " Represents a single entry for cleanup, including detection rules and files/registry "
            "keys to remove.");
  // Collects the fields marked as omittable. That mark is separate from a nullable type:
  // subcategory_name can hold null, as the kind check below shows, yet it is not in this list.
  std::vector<std::string> omittable;
  for (const json::FieldDefinition& field : entry->fields) {
    if (field.optional) omittable.push_back(field.name);
  }
  EXPECT_THAT(omittable,
              ::testing::ElementsAre("requires_advanced_opt_in", "has_warning", "warning_message"));
  // Fields are indexed in declaration order from zero: 3 is subcategory_name and 4 is detection. A
  // member inserted before them shifts these numbers.
  EXPECT_EQ(entry->fields[3].type.kind, json::TypeDescription::Kind::kOptional);
  EXPECT_EQ(entry->fields[4].type.kind, json::TypeDescription::Kind::kReference);
  const json::RecordDefinition* detection = catalog.find("DetectionRules");
  ASSERT_NE(detection, nullptr);
  // The order here is registry, registry_keys, files. The nullable registry is not omittable,
  // while the two lists are.
  EXPECT_FALSE(detection->fields[0].optional);
  EXPECT_TRUE(detection->fields[1].optional);
  EXPECT_TRUE(detection->fields[2].optional);
  const json::RecordDefinition* exclusion = catalog.find("ExcludeKeyInfo");
  ASSERT_NE(exclusion, nullptr);
  EXPECT_EQ(exclusion->doc,
            " Information about an exclude key entry.\n ExcludeKey entries prevent specified "
            "files, paths, or registry keys from being cleaned.");
  const json::RecordDefinition* kinds = catalog.find("ExcludeType");
  ASSERT_NE(kinds, nullptr);
  // Guards the index below. Variant 1 is Path, the second of File, Path and Registry.
  ASSERT_EQ(kinds->variants.size(), 3u);
  EXPECT_EQ(kinds->variants[1].doc, " Exclude files matching a pattern (supports wildcards)");
}

TEST(CleanupEntry, DiagnosticTextNamesEveryFieldInOrder) {
  const std::string text = debug_text(chrome_cache());
  EXPECT_TRUE(
      text.starts_with("CleanupEntry { name: \"Google Chrome Cache\", category: "
                       "GoogleChrome, high_level_category: Browsers, subcategory_name: "
                       "\"Chrome\", detection: DetectionRules { registry: "))
      << text;
  // The diagnostic text escapes backslashes and quotes inside strings, so HKCU\Keep is printed
  // with two backslashes, and an empty optional is printed as null.
  EXPECT_THAT(text, HasSubstr("ExcludeKeyInfo { exclude_type: Registry, base_path: "
                              "\"HKCU\\\\Keep\", pattern: null }"));
  EXPECT_TRUE(
      text.ends_with("requires_advanced_opt_in: true, has_warning: true, "
                     "warning_message: \"Logs you out \\\"everywhere\\\"\" }"))
      << text;
  // A list can be printed as well; an empty one gives just the brackets.
  EXPECT_EQ(debug_text(std::vector<CleanupEntry>{}), "[]");
}

}  // namespace
}  // namespace pelmor::cleaner
