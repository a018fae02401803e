/*
 * Checks how a journal entry is read from JSON, written back and prepared for storing, without a
 * database. Most reader tests start from one minimal valid entry and alter it, either as text
 * through with or as a parsed value, and then compare the fields or the exact refusal. The writer
 * tests compare whole texts, because there are two written forms: one in the entry's own key order
 * and one with sorted keys.
 */
#include "core/history/operation_journal.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/base/uuid.hpp"
#include "core/json/json.hpp"
#include "history_fixture.hpp"

namespace pelmor::history {
namespace {

using testing::clock_at;

// The required keys of an entry, as the front end sends them.
constexpr std::string_view kMinimal =
    R"({"journalId":"j-1","feature":"cleaner","actionType":"clean","targetLabel":"Temp",)"
    R"("summary":"Cleaned","status":"success","timestamp":1700000000,"risk":"safe",)"
    R"("revertability":"none"})";

// Inserts just before the closing brace, so `extra` has to begin with a comma: ,"x":1 turns
// ..."none"} into ..."none","x":1}. Working on text also allows a key to be given twice.
std::string with(std::string_view extra) {
  std::string text(kMinimal);
  text.insert(text.size() - 1, extra);
  return text;
}

// Erases from the parsed value instead of the text, which keeps the commas right whichever key
// goes.
std::string without(std::string_view key) {
  auto value = *json::parse_value(kMinimal);
  value.erase(std::string(key));
  return value.dump();
}

// The first text leaves the optional keys out and the second sets them to null. Both must give
// empty optionals, so a reader cannot tell the two apart afterwards.
TEST(OperationJournalEntryReader, ReadsAnEntryWithoutItsOptionalKeys) {
  for (const std::string& text :
       {std::string(kMinimal),
        with(R"(,"targetId":null,"rollbackStatus":null,"preflight":null,"details":null,)"
             R"("sourceHistoryId":null)")}) {
    const auto entry = json::from_text<OperationJournalEntry>(text);
    ASSERT_TRUE(entry) << entry.error().message;
    EXPECT_EQ(entry->journal_id, "j-1");
    EXPECT_EQ(entry->feature, OperationJournalFeature::kCleaner);
    EXPECT_EQ(entry->timestamp, HistoryTime::from_unix_seconds(1'700'000'000));
    EXPECT_FALSE(entry->target_id);
    EXPECT_FALSE(entry->rollback_status);
    EXPECT_FALSE(entry->preflight);
    EXPECT_FALSE(entry->details);
    EXPECT_FALSE(entry->source_history_id);
  }
}

// The text also carries an unknown key with nested content, which has to be skipped whole without
// disturbing the keys around it. `details` has no fixed shape and is kept as the JSON value it
// was.
TEST(OperationJournalEntryReader, ReadsEveryOptionalKey) {
  const auto entry = json::from_text<OperationJournalEntry>(
      with(R"(,"targetId":"t","rollbackStatus":"notApplicable",)"
           R"("preflight":{"status":"blocked","reason":"in use"},"details":{"a":[1]},)"
           R"("sourceHistoryId":"h-9","unknown":{"deep":[true]})"));
  ASSERT_TRUE(entry) << entry.error().message;
  EXPECT_EQ(entry->target_id, "t");
  EXPECT_EQ(entry->rollback_status, OperationRollbackStatus::kNotApplicable);
  ASSERT_TRUE(entry->preflight);
  EXPECT_EQ(entry->preflight->status, OperationPreflightStatus::kBlocked);
  EXPECT_EQ(entry->preflight->reason, "in use");
  EXPECT_EQ(*entry->details, *json::parse_value(R"({"a":[1]})"));
  EXPECT_EQ(entry->source_history_id, "h-9");
}

struct Refusal {
  std::string text;
  std::string message;
};

TEST(OperationJournalEntryReader, RefusesWithTheReaderTexts) {
  // Alters one key of an otherwise valid entry, so that key alone can cause the refusal.
  const auto changed = [](std::string_view key, json::Value value) {
    auto entry = *json::parse_value(kMinimal);
    entry[std::string(key)] = std::move(value);
    return entry.dump();
  };
  const Refusal cases[] = {
      {without("summary"), "missing field `summary`"},
      {[] {
         // With two keys missing, only one is reported: journalId, which comes before summary in
         // the entry's key order, although summary is erased first here.
         auto value = *json::parse_value(kMinimal);
         value.erase("summary");
         value.erase("journalId");
         return value.dump();
       }(),
       "missing field `journalId`"},
      // Keys are exact: a differently cased key is an unknown one, skipped.
      {[] {
         auto value = *json::parse_value(kMinimal);
         value["JournalId"] = value["journalId"];
         value.erase("journalId");
         return value.dump();
       }(),
       "missing field `journalId`"},
      {changed("targetId", 5), "invalid type: integer `5`, expected a string"},
      {changed("journalId", nullptr), "invalid type: null, expected a string"},
      {changed("summary", json::Value::array()), "invalid type: sequence, expected a string"},
      {changed("status", "Success"),
       "unknown variant `Success`, expected one of `success`, `failed`, `reverted`"},
      {changed("feature", "Cleaner"),
       "unknown variant `Cleaner`, expected one of `booster`, `cleaner`, `optimizer`, "
       "`uninstaller`"},
      {changed("risk", "high"),
       "unknown variant `high`, expected one of `safe`, `caution`, `destructive`"},
      {changed("timestamp", 1.5),
       "data did not match any variant of untagged enum TimestampFormat"},
      {changed("timestamp", nullptr),
       "data did not match any variant of untagged enum TimestampFormat"},
      {changed("preflight", *json::parse_value(R"({"reason":"x"})")), "missing field `status`"},
      {R"("entry")", "invalid type: string \"entry\", expected struct OperationJournalEntry"},
      {R"(["j"])", "invalid length 1, expected struct OperationJournalEntry with 14 elements"},
  };
  for (const auto& [text, message] : cases) {
    // The text is parsed first and the entry read from the value, so these messages carry no line
    // position. The last two cases are whole documents of the wrong shape: a bare string, and an
    // array of 1 value where 14 are needed.
    const auto entry = json::from_value<OperationJournalEntry>(*json::parse_value(text));
    ASSERT_FALSE(entry) << text;
    EXPECT_EQ(entry.error().message, message) << text;
  }
}

// Has to read from text, since a parsed object holds a key once. The message ends with a position
// in the text, so only its beginning is compared.
TEST(OperationJournalEntryReader, RefusesAKeyGivenTwiceInText) {
  const auto entry = json::from_text<OperationJournalEntry>(with(R"(,"journalId":"again")"));
  ASSERT_FALSE(entry);
  EXPECT_TRUE(entry.error().message.starts_with("duplicate field `journalId` at line 1"))
      << entry.error().message;
}

// An array gives the values by position, in the same order as the keys of the written form. The
// nested preflight may be an array as well, and the time may be ISO text: 2023-11-14T22:13:20Z is
// 1700000000.
TEST(OperationJournalEntryReader, ReadsTheFourteenValueArrayForm) {
  const auto entry = json::from_text<OperationJournalEntry>(
      R"(["j-2","booster","dns","eth0","Ethernet","Applied DNS","failed","2023-11-14T22:13:20Z",)"
      R"("caution","automatic","available",["skipped",null],null,"h-1"])");
  ASSERT_TRUE(entry) << entry.error().message;
  EXPECT_EQ(entry->feature, OperationJournalFeature::kBooster);
  EXPECT_EQ(entry->status, ActionStatus::kFailed);
  EXPECT_EQ(entry->timestamp.unix_seconds(), 1'700'000'000);
  EXPECT_EQ(entry->preflight->status, OperationPreflightStatus::kSkipped);
  EXPECT_EQ(entry->source_history_id, "h-1");
}

// A fraction of a second is kept in memory but not written: 20.999 seconds comes out as
// 1700000000, cut off and not rounded up. A preflight without a reason is written with an explicit
// null.
TEST(OperationJournalEntryWriter, WritesTheFourteenKeysInOrderWithNulls) {
  auto value = *json::parse_value(kMinimal);
  value["timestamp"] = "2023-11-14T22:13:20.999Z";
  value["preflight"] = *json::parse_value(R"({"status":"passed"})");
  const auto entry = json::from_value<OperationJournalEntry>(value);
  ASSERT_TRUE(entry) << entry.error().message;
  EXPECT_EQ(entry->timestamp.subsecond, std::chrono::milliseconds(999));
  EXPECT_EQ(*json::to_text(*entry),
            R"({"journalId":"j-1","feature":"cleaner","actionType":"clean","targetId":null,)"
            R"("targetLabel":"Temp","summary":"Cleaned","status":"success",)"
            R"("timestamp":1700000000,"risk":"safe","revertability":"none",)"
            R"("rollbackStatus":null,"preflight":{"status":"passed","reason":null},)"
            R"("details":null,"sourceHistoryId":null})");
}

TEST(OperationJournalEntryWriter, TheStoredFormHasItsKeysInByteOrder) {
  const auto entry = *json::from_text<OperationJournalEntry>(kMinimal);
  const auto value = operation_journal_entry_to_json(entry);
  ASSERT_TRUE(value);
  EXPECT_EQ(*payload_text(*value),
            R"({"actionType":"clean","details":null,"feature":"cleaner","journalId":"j-1",)"
            R"("preflight":null,"revertability":"none","risk":"safe","rollbackStatus":null,)"
            R"("sourceHistoryId":null,"status":"success","summary":"Cleaned","targetId":null,)"
            R"("targetLabel":"Temp","timestamp":1700000000})");
  EXPECT_EQ(*json::from_value<OperationJournalEntry>(*value), entry);
}

TEST(PrepareJournalEntry, GivesAnIdWhenThereIsNoneAndAlwaysTheCurrentTime) {
  const auto clock = clock_at(1'800'000'000);
  auto entry = testing::journal_entry("", OperationJournalFeature::kCleaner);
  const auto prepared = prepare_journal_entry(entry, clock);
  EXPECT_EQ(prepared.journal_id.size(), 36u);
  EXPECT_TRUE(base::is_uuid_v4(prepared.journal_id)) << prepared.journal_id;
  // Parsing the id and formatting it again must change nothing, so it is already in the standard
  // spelling.
  EXPECT_EQ(prepared.journal_id, base::format_uuid(*base::parse_uuid(prepared.journal_id)));
  EXPECT_EQ(prepared.timestamp, HistoryTime::from_unix_seconds(1'800'000'000));
  // `entry` still has its empty id, since preparing returns a new entry and leaves the argument
  // alone; a second call therefore makes a different id.
  EXPECT_NE(prepare_journal_entry(entry, clock).journal_id, prepared.journal_id);

  // A given id is not checked for being a UUID: any text that is not empty stays as it is.
  entry.journal_id = "kept as given";
  EXPECT_EQ(prepare_journal_entry(entry, clock).journal_id, "kept as given");
}

}  // namespace
}  // namespace pelmor::history
