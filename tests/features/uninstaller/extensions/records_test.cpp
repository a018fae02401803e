// The browser-extension records: their three written forms, the readers' rules, and the type
// descriptions the front end's bindings come from.
#include <gtest/gtest.h>

#include "core/history/pagination.hpp"
#include "core/json/json.hpp"
#include "features/uninstaller/extensions/types.hpp"
#include "support/case_name.hpp"
#include "support/expect_ok.hpp"

namespace pelmor::uninstaller::extensions {
namespace {

// The same sample records are written as compact text, indented text and a JSON tree, then
// compared with exact text or read back and compared as records. The samples feed the golden
// texts, so changing a value here means changing the expected text too. The reader's rules stand
// in a table of small JSON texts run by one parameterised test. The last test fills one catalog
// with type descriptions and checks the names, kinds and doc texts that come out.
BrowserExtension sample_extension() {
  return {.id = "abc",
          .name = "Ad \"Blocker\"",
          .version = "1.2",
          .description = "",
          .permissions = {"tabs", "storage"},
          .icon_data = std::nullopt,
          .enabled = true,
          .path = "C:\\Ext\\abc\\1.2_0",
          .extension_type = "chromium_extension"};
}

// Covers the shapes that are easy to lose on a round trip: an icon next to a null one, empty
// permissions, a profile without extensions, and a browser without profiles.
BrowserExtensionsResponse sample_response() {
  BrowserExtension with_icon = sample_extension();
  with_icon.icon_data = "iVBO";
  with_icon.permissions = {};
  return {
      .browsers = {{.id = "chrome",
                    .name = "Google Chrome",
                    .profiles = {{.id = "Default",
                                  .name = "Person 1",
                                  .extensions = {sample_extension(), with_icon}},
                                 {.id = "Profile 2", .name = "Work", .extensions = {}}},
                    .icon = "ri:chrome-line"},
                   {.id = "vivaldi", .name = "Vivaldi", .profiles = {}, .icon = "ri:chrome-line"}}};
}

// The wire form is what the front end and stored snapshots rely on: pinned once, byte for byte.
TEST(BrowserExtensionRecords, CompactFormsAreGolden) {
  // Keys follow the order of the fields, a missing icon is written as null and not left out, and
  // the quotes and backslashes in the values are escaped.
  EXPECT_EQ(json::to_text(sample_extension()).value(),
            R"({"id":"abc","name":"Ad \"Blocker\"","version":"1.2","description":"",)"
            R"("permissions":["tabs","storage"],"icon_data":null,"enabled":true,)"
            R"("path":"C:\\Ext\\abc\\1.2_0","extension_type":"chromium_extension"})");
  EXPECT_EQ(
      json::to_text(BrowserProfile{.id = "Default", .name = "Default", .extensions = {}}).value(),
      R"({"id":"Default","name":"Default","extensions":[]})");
  EXPECT_EQ(
      json::to_text(
          Browser{
              .id = "edge", .name = "Microsoft Edge", .profiles = {}, .icon = "ri:edge-new-line"})
          .value(),
      R"({"id":"edge","name":"Microsoft Edge","profiles":[],"icon":"ri:edge-new-line"})");
  // An empty list is written as [], so the key is there even when nothing was found.
  EXPECT_EQ(json::to_text(BrowserExtensionsResponse{}).value(), R"({"browsers":[]})");
  EXPECT_EQ(json::to_text(BrowserProcessesStatus{}).value(),
            R"({"is_browser_running":false,"running_browsers":[],"terminated":false})");
  // Page 2 with one entry per page holds the second of the two browsers, and 2 entries at 1 each
  // make 2 pages. The pagination keys are in camel case, while the records' own keys use
  // underscores.
  const auto page = history::paginate(sample_response().browsers, 2, 1);
  EXPECT_EQ(
      json::to_text(page).value(),
      R"({"entries":[{"id":"vivaldi","name":"Vivaldi","profiles":[],"icon":"ri:chrome-line"}],)"
      R"("pagination":{"page":2,"pageSize":1,"totalEntries":2,"totalPages":2}})");
}

TEST(BrowserExtensionRecords, EveryFormReadsBackTheSameResponse) {
  const BrowserExtensionsResponse response = sample_response();
  auto compact = json::to_text(response);
  auto indented = json::to_indented_text(response);
  auto tree = json::to_value(response);
  ASSERT_OK(compact);
  ASSERT_OK(indented);
  ASSERT_OK(tree);
  EXPECT_NE(indented->find("\n"), std::string::npos);
  // The indented form puts a blank after the colon, which the compact form does not, and it too
  // writes the null.
  EXPECT_NE(indented->find("\"icon_data\": null"), std::string::npos);
  // All three forms are compared with the original record and not with each other, so a loss
  // common to them would still be seen.
  EXPECT_EQ(json::from_text<BrowserExtensionsResponse>(*compact).value(), response);
  EXPECT_EQ(json::from_text<BrowserExtensionsResponse>(*indented).value(), response);
  EXPECT_EQ(json::from_value<BrowserExtensionsResponse>(*tree).value(), response);
  // In the tree the icon is a null that is present under its key.
  EXPECT_TRUE((*tree)["browsers"][0]["profiles"][0]["extensions"][0]["icon_data"].is_null());
}

struct ReaderCase {
  std::string name;
  std::string text;
  bool reads;
  // Looked for as a substring, so the rest of the message may change without breaking the case.
  std::string error_part;  // a piece of the error text when it fails
};

// The members without their braces, so a case can append one more and then wrap the whole.
// icon_data is left out on purpose of the first case, which reads the text as it is.
constexpr std::string_view kFullExtension =
    R"("id":"a","name":"n","version":"1","description":"d","permissions":[],)"
    R"("enabled":false,"path":"p","extension_type":"chromium_extension")";

// Adds the braces that kFullExtension lacks.
std::string object(std::string_view members) { return "{" + std::string(members) + "}"; }

class ExtensionReaderRules : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ExtensionReaderRules, FollowTheRecordRules) {
  const ReaderCase& c = GetParam();
  auto read = json::from_text<BrowserExtension>(c.text);
  // The reader's message is shown when a text fails that should have been read. The test on read
  // is needed, as a success has no error to show.
  ASSERT_EQ(read.has_value(), c.reads) << (read ? "" : read.error().message);
  if (!c.reads) {
    EXPECT_NE(read.error().message.find(c.error_part), std::string::npos) << read.error().message;
  }
}

// icon_data is the one field shown to be optional, both missing and null. Unknown keys are skipped
// with their nested values, but a known key given twice fails: the full text plus "id":"b" has two
// ids. Key names match by case, and "true" in quotes is no boolean. A record may also be an array
// in field order, with exactly nine elements, the null icon being the sixth; eight or ten are
// refused. The last argument supplies the test names, which gtest needs to be unique.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtensionReaderRules,
    ::testing::Values(
        ReaderCase{"missing_icon_reads_as_none", object(kFullExtension), true, ""},
        ReaderCase{"null_icon", object(std::string(kFullExtension) + R"(,"icon_data":null)"), true,
                   ""},
        ReaderCase{"extra_key_is_skipped",
                   object(std::string(kFullExtension) + R"(,"later":{"x":[1,2]})"), true, ""},
        ReaderCase{"keys_in_any_order",
                   R"({"extension_type":"t","path":"p","enabled":true,"permissions":["x"],)"
                   R"("description":"","version":"1","name":"n","id":"a"})",
                   true, ""},
        ReaderCase{"missing_permissions",
                   R"({"id":"a","name":"n","version":"1","description":"d","enabled":false,)"
                   R"("path":"p","extension_type":"t"})",
                   false, "permissions"},
        ReaderCase{"missing_enabled",
                   R"({"id":"a","name":"n","version":"1","description":"d","permissions":[],)"
                   R"("path":"p","extension_type":"t"})",
                   false, "enabled"},
        ReaderCase{"capital_id_is_not_id",
                   R"({"Id":"a","name":"n","version":"1","description":"d","permissions":[],)"
                   R"("enabled":false,"path":"p","extension_type":"t"})",
                   false, "`id`"},
        ReaderCase{"enabled_as_text",
                   R"({"id":"a","name":"n","version":"1","description":"d","permissions":[],)"
                   R"("enabled":"true","path":"p","extension_type":"t"})",
                   false, "expected a boolean"},
        ReaderCase{"duplicate_key", object(std::string(kFullExtension) + R"(,"id":"b")"), false,
                   "duplicate field `id`"},
        ReaderCase{"null_name",
                   R"({"id":"a","name":null,"version":"1","description":"d","permissions":[],)"
                   R"("enabled":false,"path":"p","extension_type":"t"})",
                   false, "null"},
        ReaderCase{"array_of_nine", R"(["a","n","1","d",[],null,true,"p","chromium_extension"])",
                   true, ""},
        ReaderCase{"array_of_eight", R"(["a","n","1","d",[],null,true,"p"])", false,
                   "struct BrowserExtension with 9 elements"},
        ReaderCase{"array_of_ten", R"(["a","n","1","d",[],null,true,"p","t","x"])", false, ""},
        ReaderCase{"a_number", "42", false, "struct BrowserExtension"}),
    base::testing_support::CaseName{});

TEST(BrowserExtensionRecords, ContainersNameTheirOwnExpectations) {
  // The array form is allowed for containers as well, so this fails by its length: two elements
  // where the profile needs id, name and extensions.
  auto profile = json::from_text<BrowserProfile>(R"(["Default","Default"])");
  ASSERT_FALSE(profile);
  EXPECT_NE(profile.error().message.find("struct BrowserProfile with 3 elements"),
            std::string::npos);
  // Neither an object nor an array, so the message can name only the expected type.
  auto browser = json::from_text<Browser>("true");
  ASSERT_FALSE(browser);
  EXPECT_NE(browser.error().message.find("struct Browser"), std::string::npos);
  // An empty array is not an empty response: the one element, the list of browsers, is missing.
  auto response = json::from_text<BrowserExtensionsResponse>("[]");
  ASSERT_FALSE(response);
  EXPECT_NE(response.error().message.find("struct BrowserExtensionsResponse with 1 element"),
            std::string::npos);
  // A broken extension deep inside fails the whole response.
  auto deep = json::from_text<BrowserExtensionsResponse>(
      R"({"browsers":[{"id":"c","name":"C","icon":"i","profiles":[{"id":"D","name":"D",)"
      R"("extensions":[{"id":"a"}]}]}]})");
  // The extension has an id and nothing else. The reader gives no partial result, so callers need
  // not look for half-filled records.
  EXPECT_FALSE(deep);
}

TEST(BrowserExtensionRecords, DescriptionsNameEachRecordOnceWithItsTexts) {
  // One catalog serves all the describe calls below, so records that several types share meet in
  // it.
  json::TypeCatalog catalog;
  const json::TypeDescription page = json::describe<history::Page<Browser>>(catalog);
  // A record is described by a reference to its name; its fields are stored in the catalog.
  ASSERT_EQ(page.kind, json::TypeDescription::Kind::kReference);
  EXPECT_EQ(page.reference.name, "Page");
  ASSERT_EQ(page.reference.generics.size(), 1u);
  // The page is generic: it is kept as "Page" with a parameter T, and this use of it fills T with
  // Browser.
  EXPECT_EQ(page.reference.generics[0].name, "T");
  EXPECT_EQ(page.reference.generics[0].type.reference.name, "Browser");
  (void)json::describe<BrowserExtensionsResponse>(catalog);
  (void)json::describe<BrowserProcessesStatus>(catalog);

  const json::RecordDefinition* extension = catalog.find("BrowserExtension");
  ASSERT_NE(extension, nullptr);
  EXPECT_EQ(extension->doc, " Represents a single browser extension.");
  // Nine fields, the same number that the array form of the record must have.
  ASSERT_EQ(extension->fields.size(), 9u);
  EXPECT_EQ(extension->fields[5].name, "icon_data");
  // The kind says that the value may be null, while the field's own flag says whether the key may
  // be missing. The writer puts the key there even for a null, so the first holds and the second
  // does not.
  EXPECT_EQ(extension->fields[5].type.kind, json::TypeDescription::Kind::kOptional);
  EXPECT_FALSE(extension->fields[5].optional);
  // Doc texts keep the blank at the start of each line, and several lines are joined by a line
  // break.
  EXPECT_EQ(extension->fields[6].doc,
            " Indicates whether the extension is currently enabled.\n"
            " Note: This might not always be accurate, especially for Firefox.");
  const json::RecordDefinition* browser = catalog.find("Browser");
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(browser->fields[2].type.kind, json::TypeDescription::Kind::kList);
  // A list has its element type as its first item, here a reference to the profile record.
  EXPECT_EQ(browser->fields[2].type.items[0].reference.name, "BrowserProfile");
  // The page and the response both lead to BrowserExtension through Browser and BrowserProfile.
  // Counting the definitions shows that the second visit adds no copy, which find() alone could
  // not tell.
  std::size_t extension_definitions = 0;
  for (const json::RecordDefinition& definition : catalog.definitions()) {
    if (definition.name == "BrowserExtension") ++extension_definitions;
  }
  EXPECT_EQ(extension_definitions, 1u);
  const json::RecordDefinition* status = catalog.find("BrowserProcessesStatus");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->doc, " Status report for browser process checks and termination attempts.");
}

}  // namespace
}  // namespace pelmor::uninstaller::extensions
