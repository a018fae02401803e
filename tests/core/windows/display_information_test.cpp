/*
 * Fixes the JSON forms of a display record, as text, as indented text and as a tree, and what the
 * readers accept and refuse. Two sample records, one with every value and one with mostly
 * defaults, are written, compared with literal JSON and read back to an equal record. Writing
 * keeps the declared order of the fields in text, while the tree sorts its keys. Reading takes
 * either an object, matched by key, or an array, matched by position, so reordering the fields
 * changes both the text and the array form. The error messages are compared word for word.
 */
#include "core/windows/display/display_information.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/json/json.hpp"

namespace pelmor::windows::display {
namespace {

// Filled by position, so the values follow the declared order of the fields, which is also the
// order of the compact text and of the array form. The quotes in the name and the backslashes in
// the identifier make the writer escape both.
DisplayInformation full_display() {
  return DisplayInformation{"LG ULTRAGEAR \"27\"",
                            "LG Electronics",
                            true,
                            "DISPLAY\\GSM5B7F\\5&1A2B&0&UID4352",
                            "GSM5B7F",
                            2023,
                            true,
                            false,
                            48,
                            165};
}

// The fields not set here keep their defaults: manufacturer "Unknown", not primary, an empty
// product code, year 0 and four absent optional values.
DisplayInformation bare_display() {
  DisplayInformation display;
  display.name = "\\\\.\\DISPLAY2";
  display.device_id = "\\\\.\\DISPLAY2";
  return display;
}

constexpr std::string_view kFullCompact =
    R"({"name":"LG ULTRAGEAR \"27\"","manufacturer":"LG Electronics","is_primary":true,)"
    R"("device_id":"DISPLAY\\GSM5B7F\\5&1A2B&0&UID4352","product_code":"GSM5B7F",)"
    R"("manufacture_year":2023,"vrr_supported":true,"dynamic_refresh_rate_enabled":false,)"
    R"("vrr_min_hz":48,"vrr_max_hz":165})";

TEST(DisplayInformationJson, CompactFormHasEveryKeyInOrder) {
  EXPECT_EQ(*json::to_text(full_display()), kFullCompact);
  // Absent values are written as null, never left out.
  EXPECT_EQ(*json::to_text(bare_display()),
            R"({"name":"\\\\.\\DISPLAY2","manufacturer":"Unknown","is_primary":false,)"
            R"("device_id":"\\\\.\\DISPLAY2","product_code":"","manufacture_year":0,)"
            R"("vrr_supported":null,"dynamic_refresh_rate_enabled":null,"vrr_min_hz":null,)"
            R"("vrr_max_hz":null})");
}

TEST(DisplayInformationJson, PrettyFormHasOneKeyPerLine) {
  // These are ordinary literals, so each backslash of the value is escaped twice, once for JSON
  // and once for C++. The two that open \\.\DISPLAY2 become eight here.
  EXPECT_EQ(*json::to_indented_text(bare_display()),
            "{\n"
            "  \"name\": \"\\\\\\\\.\\\\DISPLAY2\",\n"
            "  \"manufacturer\": \"Unknown\",\n"
            "  \"is_primary\": false,\n"
            "  \"device_id\": \"\\\\\\\\.\\\\DISPLAY2\",\n"
            "  \"product_code\": \"\",\n"
            "  \"manufacture_year\": 0,\n"
            "  \"vrr_supported\": null,\n"
            "  \"dynamic_refresh_rate_enabled\": null,\n"
            "  \"vrr_min_hz\": null,\n"
            "  \"vrr_max_hz\": null\n"
            "}");
}

TEST(DisplayInformationJson, TreeFormKeepsItsKeysSorted) {
  // The tree does not keep the declared order. device_id leads its dump, while name leads the text
  // form, so the two outputs cannot be compared as strings.
  const json::Result<json::Value> tree = json::to_value(full_display());
  ASSERT_TRUE(tree);
  EXPECT_EQ(
      tree->dump(),
      R"({"device_id":"DISPLAY\\GSM5B7F\\5&1A2B&0&UID4352","dynamic_refresh_rate_enabled":false,)"
      R"("is_primary":true,"manufacture_year":2023,"manufacturer":"LG Electronics",)"
      R"("name":"LG ULTRAGEAR \"27\"","product_code":"GSM5B7F","vrr_max_hz":165,)"
      R"("vrr_min_hz":48,"vrr_supported":true})");
  EXPECT_EQ((*json::to_value(bare_display()))["vrr_supported"], json::Value(nullptr));
}

TEST(DisplayInformationJson, RoundTripsThroughEveryForm) {
  // The bare record matters here: its null values have to come back as absent, not as false or 0.
  for (const DisplayInformation& display : {full_display(), bare_display()}) {
    SCOPED_TRACE(display.name);
    EXPECT_EQ(json::from_text<DisplayInformation>(*json::to_text(display)), display);
    EXPECT_EQ(json::from_text<DisplayInformation>(*json::to_indented_text(display)), display);
    EXPECT_EQ(json::from_value<DisplayInformation>(*json::to_value(display)), display);
  }
  // A list of displays, as a graphics adapter's record carries it.
  const std::vector<DisplayInformation> list = {full_display(), bare_display()};
  EXPECT_EQ(json::from_value<std::vector<DisplayInformation>>(*json::to_value(list)), list);
}

TEST(DisplayInformationJson, ReadsTheArrayFormInTableOrder) {
  // The array has no keys, so each value is known by its position alone and all ten have to be
  // present.
  const json::Value array = json::Value::parse(
      R"(["LG ULTRAGEAR \"27\"","LG Electronics",true,"DISPLAY\\GSM5B7F\\5&1A2B&0&UID4352",)"
      R"("GSM5B7F",2023,true,false,48,165])");
  EXPECT_EQ(json::from_value<DisplayInformation>(array), full_display());
  // null stands for an absent value in the last four places only; the table of refusals below has
  // a null in a boolean's place.
  const json::Value with_nulls = json::Value::parse(
      R"(["\\\\.\\DISPLAY2","Unknown",false,"\\\\.\\DISPLAY2","",0,null,null,null,null])");
  EXPECT_EQ(json::from_value<DisplayInformation>(with_nulls), bare_display());
}

TEST(DisplayInformationJson, ObjectReaderMatchesKeysExactlyAndSkipsOthers) {
  json::Value value = *json::to_value(full_display());
  value["future_field"] = json::Value::parse(R"({"nested":[1,2]})");
  // Were keys matched without regard to case, this 10 would compete with the real minimum of 48
  // and the comparison below would fail.
  value["Vrr_Min_Hz"] = 10;  // not the key: skipped, like any unknown key
  EXPECT_EQ(json::from_value<DisplayInformation>(value), full_display());

  // Absent optional keys read as absent values.
  json::Value sparse = *json::to_value(full_display());
  // Only the four optional keys may be left out; a missing device_id is refused in a later test.
  for (const char* key :
       {"vrr_supported", "dynamic_refresh_rate_enabled", "vrr_min_hz", "vrr_max_hz"}) {
    sparse.erase(key);
  }
  DisplayInformation expected = full_display();
  expected.vrr_supported.reset();
  expected.dynamic_refresh_rate_enabled.reset();
  expected.vrr_min_hz.reset();
  expected.vrr_max_hz.reset();
  EXPECT_EQ(json::from_value<DisplayInformation>(sparse), expected);
}

TEST(DisplayInformationJson, ReadersRefuseWhatTheFormDoesNotAllow) {
  // The ten valid values without brackets, so that a case can add an eleventh.
  const std::string row = R"("n","m",true,"d","p",2023,true,false,48,165)";
  struct Case {
    std::string_view name;
    std::string tree;
    std::string_view error;
  };
  // Each tree is meant to break one rule, so that the message can have only one cause. 65536 is
  // one above the largest 16-bit year, 65535. The negative rate comes without the other three
  // optional keys, which is allowed, so -1 is what gets refused.
  const Case cases[] = {
      {"array of 9", R"(["n","m",true,"d","p",2023,true,false,48])",
       "invalid length 9, expected struct DisplayInformation with 10 elements"},
      {"empty array", "[]",
       "invalid length 0, expected struct DisplayInformation with 10 elements"},
      {"array of 11", "[" + row + ",1]", "invalid length 11, expected fewer elements in array"},
      {"null where the array needs a boolean", R"(["n","m",null,"d","p",2023,true,false,48,165])",
       "invalid type: null, expected a boolean"},
      {"year above 16 bits", R"(["n","m",true,"d","p",65536,true,false,48,165])",
       "invalid value: integer `65536`, expected u16"},
      {"text for a rate", R"(["n","m",true,"d","p",2023,true,false,"48",165])",
       R"(invalid type: string "48", expected u32)"},
      {"negative rate",
       R"({"name":"n","manufacturer":"m","is_primary":true,"device_id":"d",)"
       R"("product_code":"p","manufacture_year":0,"vrr_max_hz":-1})",
       "invalid value: integer `-1`, expected u32"},
      {"missing required key",
       R"({"name":"n","manufacturer":"m","is_primary":true,)"
       R"("product_code":"p","manufacture_year":0})",
       "missing field `device_id`"},
      {"null for a required text",
       R"({"name":null,"manufacturer":"m","is_primary":true,)"
       R"("device_id":"d","product_code":"p","manufacture_year":0})",
       "invalid type: null, expected a string"},
      {"string for the record", R"("display")",
       R"(invalid type: string "display", expected struct DisplayInformation)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    const json::Result<DisplayInformation> read =
        json::from_value<DisplayInformation>(json::Value::parse(c.tree));
    // ASSERT stops the test here, because the next line reads an error that exists only if the
    // read failed.
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, c.error);
  }
}

// Tested on text only, as a tree holds one value for each key and cannot carry a repeated one.
TEST(DisplayInformationJson, TextReaderRefusesRepeatedKeys) {
  // Cuts the closing brace off the valid text and adds a second vrr_min_hz, 50 after 48, with a
  // new brace. Neither the first nor the last value is quietly taken.
  const std::string text =
      std::string(kFullCompact.substr(0, kFullCompact.size() - 1)) + R"(,"vrr_min_hz":50})";
  const json::Result<DisplayInformation> read = json::from_text<DisplayInformation>(text);
  ASSERT_FALSE(read);
  // Only the start is compared, which leaves room for the message to go on after the field's name.
  EXPECT_TRUE(read.error().message.starts_with("duplicate field `vrr_min_hz`"))
      << read.error().message;
}

}  // namespace
}  // namespace pelmor::windows::display
