/*
 * Checks how records, numbers, lists and other types are read from JSON, above all the exact
 * wording of errors. Faults run along two routes: value_error reads from a value tree, where keys
 * are unique and visited in ascending order, and text_error reads from the text, in written order,
 * with a line and column at the end of the message. Two tables hold input and expected text for
 * these routes. Other cases look at the values that a successful read leaves behind, such as
 * defaults, aliases, dates and paths.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/json/json.hpp"
#include "test_records.hpp"

namespace pelmor::json::testing {
namespace {

using namespace std::chrono;

// One row of a table: the text to read, the way to read it and the message to get. Rows for
// different record types can share an array because the type is fixed inside the function pointed
// to.
struct ErrorCase {
  const char* label;
  // An instantiation such as value_error<CategoryStat>. It returns the error message, or an empty
  // string after a successful read, so good and bad input are compared in the same way.
  std::string (*read)(std::string_view);
  const char* input;
  const char* expected;  // "" when the record reads
};

// The texts that callers and stored files rely on, read from value trees (command arguments,
// stored values).
const ErrorCase kValueCases[] = {
    {"extra key ignored", value_error<PendingChange>,
     R"({"id":"a","newState":true,"enabled":false,"warnings":{"isFeatureBreaking":false,"isBetaTweak":false,"isEnergyDraining":false},"extra":[1,2]})",
     ""},
    {"missing required", value_error<PendingChange>,
     R"({"id":"a","newState":true,"warnings":{"isFeatureBreaking":false,"isBetaTweak":false,"isEnergyDraining":false}})",
     "missing field `enabled`"},
    {"bool given a string", value_error<PendingChange>,
     R"({"id":"a","newState":true,"enabled":"yes"})",
     R"(invalid type: string "yes", expected a boolean)"},
    {"nested record fails the outer", value_error<PendingChange>,
     R"({"id":"a","newState":true,"enabled":true,"warnings":{"isFeatureBreaking":false}})",
     "missing field `isBetaTweak`"},
    {"empty object names the first required", value_error<PendingChange>, "{}",
     "missing field `id`"},
    {"defaulted field is not missing", value_error<CleanerHistoryEntry>, "{}",
     "missing field `timestamp`"},
    {"empty object CategoryStat", value_error<CategoryStat>, "{}", "missing field `count`"},
    {"missing reports the primary name", value_error<CleanerHistoryEntry>,
     R"({"timestamp":1,"categories":[]})", "missing field `totalSize`"},
    {"alias reads the field", value_error<CleanerHistoryEntry>,
     R"({"timestamp":1,"total_size":5,"categories":[]})", ""},
    {"field and alias both given", value_error<CleanerHistoryEntry>,
     R"({"timestamp":1,"total_size":5,"totalSize":6,"categories":[]})",
     "duplicate field `totalSize`"},
    {"fraction for an integer", value_error<CleanerHistoryCategory>,
     R"({"id":"a","name":"b","size":1,"fileCount":2.5})",
     "invalid type: floating point `2.5`, expected i32"},
    {"integral float is still a float", value_error<CategoryStat>, R"({"count":5.0,"size":1})",
     "invalid type: floating point `5.0`, expected u64"},
    {"i32 above range", value_error<CleanupItem>,
     R"({"path":"p","name":"n","type":"t","selected":true,"confidence":2147483648,"confidence_level":"high","matched_apps":[]})",
     "invalid value: integer `2147483648`, expected i32"},
    {"i32 below range", value_error<CleanupItem>,
     R"({"path":"p","name":"n","type":"t","selected":true,"confidence":-2147483649,"confidence_level":"high","matched_apps":[]})",
     "invalid value: integer `-2147483649`, expected i32"},
    {"i32 negative in range", value_error<CleanupItem>,
     R"({"path":"p","name":"n","type":"t","selected":true,"confidence":-5,"confidence_level":"high","matched_apps":[]})",
     ""},
    {"negative for unsigned", value_error<CategoryStat>, R"({"count":-1,"size":0})",
     "invalid value: integer `-1`, expected u64"},
    {"string for unsigned", value_error<CategoryStat>, R"({"count":"1","size":0})",
     R"(invalid type: string "1", expected u64)"},
    {"null for a required text", value_error<SoftwareTarget>, R"({"id":null,"name":"n"})",
     "invalid type: null, expected a string"},
    {"object for a list", value_error<CleanupItem>,
     R"({"path":"p","name":"n","type":"t","selected":true,"confidence":1,"confidence_level":"high","matched_apps":{}})",
     "invalid type: map, expected a sequence"},
    {"list element of the wrong type", value_error<CleanupItem>,
     R"({"path":"p","name":"n","type":"t","selected":true,"confidence":1,"confidence_level":"high","matched_apps":["a",true]})",
     "invalid type: boolean `true`, expected a string"},
    {"list for a map", value_error<CleanupSummary>,
     R"({"file_count":0,"folder_count":0,"total_size":0,"failed_count":0,"category_stats":[],"high_level_stats":{}})",
     "invalid type: sequence, expected a map"},
    {"map value of the wrong type", value_error<CleanupSummary>,
     R"({"file_count":0,"folder_count":0,"total_size":0,"failed_count":0,"category_stats":{"x":{"count":-3,"size":0}},"high_level_stats":{}})",
     "invalid value: integer `-3`, expected u64"},
    {"string for a record", value_error<SoftwareTarget>, R"("abc")",
     R"(invalid type: string "abc", expected struct SoftwareTarget)"},
    {"number for a record", value_error<SoftwareTarget>, "-7",
     "invalid type: integer `-7`, expected struct SoftwareTarget"},
    {"null for a record", value_error<SoftwareTarget>, "null",
     "invalid type: null, expected struct SoftwareTarget"},
    {"array form", value_error<SoftwareTarget>, R"(["id","name"])", ""},
    {"array form too short", value_error<SoftwareTarget>, R"(["id"])",
     "invalid length 1, expected struct SoftwareTarget with 2 elements"},
    {"array form too long", value_error<SoftwareTarget>, R"(["a","b","c"])",
     "invalid length 3, expected fewer elements in array"},
    {"array form element of the wrong type", value_error<SoftwareTarget>, R"(["a",2])",
     "invalid type: integer `2`, expected a string"},
    {"array form: nullable fields are required", value_error<PendingChange>,
     R"(["a",true,false,{"isFeatureBreaking":false,"isBetaTweak":false,"isEnergyDraining":false}])",
     "invalid length 4, expected struct PendingChange with 5 elements"},
    {"array form: null for a nullable field", value_error<PendingChange>,
     R"(["a",true,false,[false,false,false],null])", ""},
    {"array form: defaulted field takes its default", value_error<CleanerHistoryEntry>, "[]",
     "invalid length 1, expected struct CleanerHistoryEntry with 4 elements"},
    {"unknown variant", value_error<WindowsService>,
     R"({"name":"n","display_name":"d","description":"","status":"Sleeping","binary_path":"b","startup_type":"Manual"})",
     "unknown variant `Sleeping`, expected one of `Stopped`, `Starting`, `Stopping`, `Running`, "
     "`Continue Pending`, `Pause Pending`, `Paused`, `Unknown`"},
    {"variant names are compared exactly", value_error<WindowsService>,
     R"({"name":"n","display_name":"d","description":"","status":"Running","binary_path":"b","startup_type":"manual"})",
     "unknown variant `manual`, expected one of `Automatic`, `AutomaticDelayed`, `Manual`, "
     "`Disabled`"},
    {"variant as a one-key object", value_error<WindowsService>,
     R"({"name":"n","display_name":"d","description":"","status":{"Continue Pending":null},"binary_path":"b","startup_type":"Manual"})",
     ""},
    {"variant object with content", value_error<WindowsService>,
     R"({"name":"n","display_name":"d","description":"","status":{"Running":1},"binary_path":"b","startup_type":"Manual"})",
     "invalid type: integer `1`, expected unit"},
    {"variant object with two keys", value_error<WindowsService>,
     R"({"name":"n","display_name":"d","description":"","status":{"Running":null,"Paused":null},"binary_path":"b","startup_type":"Manual"})",
     "invalid value: map, expected map with a single key"},
    {"variant of the wrong kind", value_error<WindowsService>,
     R"({"name":"n","display_name":"d","description":"","status":3,"binary_path":"b","startup_type":"Manual"})",
     "invalid type: integer `3`, expected string or map"},
    {"timestamp with a fraction", value_error<CleanerHistoryEntry>,
     R"({"timestamp":1.5,"totalSize":0,"categories":[]})",
     "invalid type: floating point `1.5`, expected i64"},
    {"timestamp above the signed range", value_error<CleanerHistoryEntry>,
     R"({"timestamp":9223372036854775808,"totalSize":0,"categories":[]})",
     "invalid value: integer `9223372036854775808`, expected i64"},
    {"animations: false", value_error<AnimationSettings>, R"({"animations_enabled":false})", ""},
    {"animations: null", value_error<AnimationSettings>, R"({"animations_enabled":null})",
     "invalid type: null, expected a boolean or a MotionPreference string"},
    {"animations: number", value_error<AnimationSettings>, R"({"animations_enabled":0})",
     "invalid type: integer `0`, expected a boolean or a MotionPreference string"},
    {"keys are visited in order: a before b", value_error<TwoTexts>, R"({"b":1,"a":"x","a":5})",
     "invalid type: integer `5`, expected a string"},
    {"keys match case and bytes exactly", value_error<SoftwareTarget>,
     R"({"ID":"a","id ":"b","name":"n"})", "missing field `id`"},
};

// Several rows rest on the array form, where fields are matched by position. The length named is
// the number of fields served before the first that could not be: ["id"] gives 1. An empty array
// for CleanerHistoryEntry also gives 1, because the id takes its default and the timestamp, second
// in line, has none. A nullable field may be absent from an object but not from an array, so four
// elements for PendingChange are refused and an explicit null is needed.
TEST(ReaderTest, ValueTreeTexts) {
  // The order of the checks decides which of several faults is reported. For TwoTexts with
  // {"b":1,"a":"x","a":5} the tree holds "a" as 5 and visits it before "b", so the message names 5
  // and not 1. Missing fields are noticed after the members present have been read: a wrong
  // "enabled" is reported although "warnings" is absent.
  for (const auto& c : kValueCases) {
    // Numbers keep their written kind: 5.0 is refused for an integer field though its fraction is
    // zero. An integer out of range is an invalid value rather than an invalid type, as with
    // 2147483648, one above the largest i32.
    EXPECT_EQ(c.read(c.input), c.expected) << c.label;
  }
}

// The same rules on a document read from text: written order, repeated keys refused, and the
// position of the fault at the end.
const ErrorCase kTextCases[] = {
    {"written order: b before a", text_error<TwoTexts>, R"({"b":1,"a":"x","a":5})",
     "invalid type: integer `1`, expected a string at line 1 column 6"},
    {"repeated key", text_error<TwoTexts>, R"({"a":"x","b":"y","a":"z"})",
     "duplicate field `a` at line 1 column 20"},
    {"repeated unknown key is ignored", text_error<TwoTexts>, R"({"a":"x","z":1,"b":"y","z":2})",
     ""},
    {"missing field points at the object's end", text_error<TwoTexts>, "{\n  \"a\": \"x\"\n}",
     "missing field `b` at line 3 column 1"},
    {"field and alias in a document", text_error<CleanerHistoryEntry>,
     R"({"timestamp":1,"totalSize":6,"total_size":5,"categories":[]})",
     "duplicate field `totalSize` at line 1 column 41"},
    {"array form too long", text_error<SoftwareTarget>, R"(["a","b","c"])",
     "invalid length 3, expected 2 elements in sequence at line 1 column 13"},
    {"array form too long, one field", text_error<AnimationSettings>, R"([true,false])",
     "invalid length 2, expected 1 element in sequence at line 1 column 12"},
    {"array form too short", text_error<SoftwareTarget>, R"(["a"])",
     "invalid length 1, expected struct SoftwareTarget with 2 elements at line 1 column 5"},
    {"array form too short, one field", text_error<AnimationSettings>, R"([])", ""},
    {"integer position", text_error<CategoryStat>, "{\"count\": -1, \"size\": 0}",
     "invalid value: integer `-1`, expected u64 at line 1 column 12"},
    {"unknown variant position", text_error<ServiceStatus>, R"(  "Sleepy")",
     "unknown variant `Sleepy`, expected one of `Stopped`, `Starting`, `Stopping`, `Running`, "
     "`Continue Pending`, `Pause Pending`, `Paused`, `Unknown` at line 1 column 10"},
    {"repeated map key", text_error<std::map<std::string, int>>, R"({"x":1,"x":2})",
     "duplicate key `x` at line 1 column 10"},
    {"repeated key in a raw value keeps the last", text_error<Value>, R"({"k":{"x":1,"x":[2]}})",
     ""},
    {"syntax error", text_error<TwoTexts>, "{\"a\": tru}",
     "syntax error while parsing value - invalid literal; last read: '\"a\": tru}' at line 1 "
     "column 10"},
    {"trailing text", text_error<Value>, "{} {}",
     "syntax error while parsing value - unexpected '{'; expected end of input at line 1 column 4"},
};

// The column points at the last byte of what is at fault: in {"a":"x","b":"y","a":"z"} the second
// "a" ends at column 20. A wrong length or a missing field points at the closing bracket, so
// ["a","b","c"] gives column 13.
TEST(ReaderTest, DocumentTexts) {
  // A repeated key is refused when it is a known field or a key of a map. An unknown key may
  // repeat, since it is ignored, and a raw Value keeps the last one, as a tree from parse_value
  // does.
  for (const auto& c : kTextCases) {
    // The wording for an array that is too long differs between the routes: the tree says
    // "expected fewer elements in array", the text says how many were expected, with "element" in
    // the singular for one. An empty array still reads as AnimationSettings, whose one field has a
    // default.
    EXPECT_EQ(c.read(c.input), c.expected) << c.label;
  }
}

TEST(ReaderTest, AbsentAndNullNullableFieldsReadAsNothing) {
  // The nullable field is written as null here; the first row of the value table leaves it out,
  // and both are accepted.
  auto change = from_value<PendingChange>(Value::parse(
      R"({"id":"a","newState":true,"enabled":false,"warnings":{"isFeatureBreaking":true,"isBetaTweak":false,"isEnergyDraining":true},"lastEdited":null})"));
  ASSERT_TRUE(change) << change.error().message;
  EXPECT_EQ(change->id, "a");
  EXPECT_TRUE(change->new_state);
  EXPECT_TRUE(change->warnings.is_feature_breaking);
  EXPECT_TRUE(change->warnings.is_energy_draining);
  EXPECT_FALSE(change->last_edited.has_value());

  auto edited = from_text<PendingChange>(
      R"({"id":"a","newState":true,"enabled":false,"warnings":[false,false,false],"lastEdited":"2024"})");
  ASSERT_TRUE(edited) << edited.error().message;
  EXPECT_EQ(edited->last_edited, "2024");
}

TEST(ReaderTest, AliasesAndDefaults) {
  // The keys total_size and file_count are aliases of totalSize and fileCount, and the id is
  // absent, so it takes its empty default.
  auto entry = from_value<CleanerHistoryEntry>(Value::parse(
      R"({"timestamp":1700000000,"total_size":42,"categories":[{"id":"c","name":"n","size":7,"file_count":3}]})"));
  ASSERT_TRUE(entry) << entry.error().message;
  EXPECT_EQ(entry->id, "");
  EXPECT_EQ(entry->total_size, 42);
  ASSERT_EQ(entry->categories.size(), 1u);
  EXPECT_EQ(entry->categories[0].file_count, 3);
  // 2023-11-14 22:13:20 UTC
  EXPECT_EQ(entry->timestamp, sys_days(2023y / November / 14) + 22h + 13min + 20s);
}

TEST(ReaderTest, TimestampOutsideTheDateRangeReadsAsNow) {
  // Both bounds are cut to whole seconds, so a timestamp that is itself cut to seconds still lies
  // between them. An uncut lower bound could be a fraction of a second later than such a timestamp
  // and fail the case.
  const auto before = floor<seconds>(system_clock::now());
  // The number fits a signed 64-bit integer, so it is no range error like 9223372036854775808 in
  // the table. As a count of seconds it lies more than 31 million years ahead, and the read
  // succeeds with the present time instead.
  auto entry = from_value<CleanerHistoryEntry>(
      Value::parse(R"({"timestamp":1000000000000000,"totalSize":0,"categories":[]})"));
  const auto after = floor<seconds>(system_clock::now());
  ASSERT_TRUE(entry) << entry.error().message;
  EXPECT_GE(entry->timestamp, before);
  EXPECT_LE(entry->timestamp, after);

  // Minus 86400 seconds is one day before the start of 1970, a valid date, so a negative number
  // does not fall back to the present.
  auto negative = from_value<CleanerHistoryEntry>(
      Value::parse(R"({"timestamp":-86400,"totalSize":0,"categories":[]})"));
  ASSERT_TRUE(negative);
  EXPECT_EQ(negative->timestamp, sys_days(1969y / December / 31));
}

TEST(ReaderTest, LegacyAnimationWords) {
  // Of the strings here, "Disabled" spelled exactly so turns animations off; the lower-case word,
  // the empty text and an absent field read as on.
  const std::pair<const char*, bool> cases[] = {
      {R"({"animations_enabled":true})", true},
      {R"({"animations_enabled":false})", false},
      {R"({"animations_enabled":"Disabled"})", false},
      {R"({"animations_enabled":"disabled"})", true},
      {R"({"animations_enabled":"Enabled"})", true},
      {R"({"animations_enabled":""})", true},
      {R"({})", true},
  };
  for (const auto& [input, expected] : cases) {
    auto settings = from_value<AnimationSettings>(Value::parse(input));
    ASSERT_TRUE(settings) << input;
    EXPECT_EQ(settings->animations_enabled, expected) << input;
  }
}

TEST(ReaderTest, ServiceFromStoredValue) {
  auto service = from_value<WindowsService>(Value::parse(
      R"({"name":"wuauserv","display_name":"Windows Update","description":"d","status":"Continue Pending","binary_path":"C:\\x.exe","command_line_args":null,"startup_type":"AutomaticDelayed","icon_data":"AA==","publisher":null})"));
  ASSERT_TRUE(service) << service.error().message;
  // The stored name has a space in it, so it is not the enumerator's own spelling and must match
  // the declared text.
  EXPECT_EQ(service->status, ServiceStatus::kContinuePending);
  EXPECT_EQ(service->startup_type, ServiceStartupType::kAutomaticDelayed);
  EXPECT_EQ(service->icon_data, "AA==");
  EXPECT_FALSE(service->publisher);
}

TEST(ReaderTest, CleanupResultWithPathsAndMaps) {
  auto result = from_value<CleanupResult>(Value::parse(
      R"({"cleaned_items":["a"],"failed_items":["C:\\Temp\\x.tmp","/tmp/\u00e9"],"summary":{"file_count":1,"folder_count":0,"total_size":18446744073709551615,"failed_count":2,"category_stats":{"Browsers":{"count":3,"size":10}},"high_level_stats":{}}})"));
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_EQ(result->failed_items.size(), 2u);
  // The JSON escape becomes UTF-8 text, and the expected path is built from a u8 literal, so the
  // comparison does not depend on the platform's narrow encoding.
  EXPECT_EQ(result->failed_items[1], std::filesystem::path(u8"/tmp/\u00e9"));
  // This is the largest unsigned 64-bit number; read by way of a double it would be rounded to
  // 2^64.
  EXPECT_EQ(result->summary.total_size, 18446744073709551615ULL);
  EXPECT_EQ(result->summary.category_stats.at("Browsers").count, 3u);

  // The empty summary is faulty too, but failed_items comes first in key order, so its error is
  // the one reported.
  EXPECT_EQ(value_error<CleanupResult>(R"({"cleaned_items":[],"failed_items":[7],"summary":{}})"),
            "invalid type: integer `7`, expected path string");
}

TEST(ReaderTest, NumbersBeyondSixtyFourBitsAreFloats) {
  // 2^64 is one more than the type holds, so it arrives as a floating-point number and the
  // complaint is about its type, not its range. Column 20 is its last digit.
  EXPECT_EQ(
      text_error<std::uint64_t>("18446744073709551616"),
      "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20");
  EXPECT_EQ(text_error<double>("18446744073709551616"), "");
  // An integer is accepted where a float is wanted; the reverse is refused in the table above.
  EXPECT_EQ(*from_text<float>("2"), 2.0f);
}

// A float beyond f32's range would read as infinite and be written back as null, which no longer
// reads: it is refused like an integer beyond its type.
TEST(ReaderTest, FloatsBeyondTheirRangeAreRefused) {
  EXPECT_EQ(text_error<float>("1e39"),
            "invalid value: floating point `1e39`, expected f32 at line 1 column 4");
  // The minus sign counts, which moves the last byte to column 5.
  EXPECT_EQ(text_error<float>("-1e39"),
            "invalid value: floating point `-1e39`, expected f32 at line 1 column 5");
  // Just under the largest float, about 3.4028e38, so it is still accepted.
  EXPECT_EQ(*from_text<float>("3.4e38"), 3.4e38f);
  EXPECT_EQ(*from_text<double>("1e39"), 1e39);
}

TEST(ReaderTest, TuplesAndUnit) {
  auto pair = from_value<std::pair<std::string, std::int32_t>>(Value::parse(R"(["a",1])"));
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->first, "a");
  // The extra parentheses keep the comma in tuple<bool, bool> from splitting the macro's
  // arguments.
  EXPECT_EQ((value_error<std::tuple<bool, bool>>("[true]")),
            "invalid length 1, expected a tuple of size 2");
  EXPECT_EQ((value_error<std::tuple<bool, bool>>("[true,true,true]")),
            "invalid length 3, expected fewer elements in array");
  EXPECT_EQ((value_error<std::tuple<bool, bool>>("{}")),
            "invalid type: map, expected a tuple of size 2");
  EXPECT_EQ(value_error<std::monostate>("null"), "");
  EXPECT_EQ(value_error<std::monostate>("0"), "invalid type: integer `0`, expected unit");
}

TEST(ReaderTest, RawValuesAreKept) {
  struct Holder {
    std::string kind;
    Value data;
    static auto json_record() {
      return json::record("Holder", json::required("kind", &Holder::kind),
                          json::required("data", &Holder::data));
    }
  };
  auto holder = from_text<Holder>(R"({"data":{"b":[1,2.5,null],"a":"x"},"kind":"k"})");
  ASSERT_TRUE(holder) << holder.error().message;
  EXPECT_EQ(holder->data, Value::parse(R"({"a":"x","b":[1,2.5,null]})"));
  // The record's fields are written in declared order, kind before data, although the input had
  // them the other way round, while the keys inside the raw value come out ascending.
  EXPECT_EQ(*to_text(*holder), R"({"kind":"k","data":{"a":"x","b":[1,2.5,null]}})");
}

TEST(ReaderTest, ReadersDoNotKeepPartialRecords) {
  // The id reads well before the name fails; the result then holds an error and no half-filled
  // record.
  auto result = from_value<SoftwareTarget>(Value::parse(R"({"id":"a","name":3})"));
  EXPECT_FALSE(result.has_value());
}

}  // namespace
}  // namespace pelmor::json::testing

namespace pelmor::json::testing {
namespace {

TEST(ReaderTest, ValuesBuiltInCodeReadLikeParsedOnes) {
  // A tree built in code holds small integers as signed numbers; they are still unsigned
  // values when they are not negative.
  const Value built = {{"count", 5}, {"size", 0}};
  auto stat = from_value<CategoryStat>(built);
  ASSERT_TRUE(stat) << stat.error().message;
  EXPECT_EQ(stat->count, 5u);
  // The sign decides, not the signed storage: 5 was accepted above, and -5 is refused with the
  // same wording as a negative number in parsed text.
  const Value negative = {{"count", -5}, {"size", 0}};
  EXPECT_EQ(from_value<CategoryStat>(negative).error().message,
            "invalid value: integer `-5`, expected u64");
}

}  // namespace
}  // namespace pelmor::json::testing
