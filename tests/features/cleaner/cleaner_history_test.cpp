/*
 * Tests the cleaner's history records without a database or a process: their conversion to
 * operation journal entries and back, the filling in of a missing id, and their JSON form. An
 * entry goes into the journal with its id as the source history id and its sizes and categories as
 * JSON details, and the way back reads them from there. The reading tests run a table of texts
 * through one parameterized test that checks whether a text is accepted, and a separate test looks
 * at the values read through alternative keys.
 */
#include "features/cleaner/history/cleaner_history.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "core/json/parse.hpp"

namespace pelmor::cleaner {
namespace {

// The text must be valid JSON, since the result is unwrapped without a check.
json::Value parsed(std::string_view text) { return json::parse_value(text).value(); }

// Uses the name as the id too, so "Temp" appears under both keys in the expected details.
CleanerHistoryCategory category(std::string name, std::int64_t size,
                                std::optional<std::int32_t> files) {
  return {name, name, size, files};
}

TEST(CleanerHistoryRecords, OneCategoryNamesTheLabelAndFillsTheDetails) {
  CleanerHistoryEntry entry{"abc", history::HistoryTime::from_unix_seconds(1700000000), 1024,
                            {category("Temp", 1024, 3)}};
  const history::OperationJournalEntry journal = cleaner_history_to_store_entry(entry);
  // The conversion leaves the journal's own id empty; the history id "abc" travels in
  // source_history_id.
  EXPECT_EQ(journal.journal_id, "");
  EXPECT_EQ(journal.feature, history::OperationJournalFeature::kCleaner);
  EXPECT_EQ(journal.action_type, "cleanup");
  EXPECT_EQ(journal.target_id, std::nullopt);
  EXPECT_EQ(journal.target_label, "Temp");
  // The summary keeps the plural for a single category, while the label above uses that category's
  // name.
  EXPECT_EQ(journal.summary, "Cleaned 1024 bytes across 1 categories");
  EXPECT_EQ(journal.status, history::ActionStatus::kSuccess);
  EXPECT_EQ(journal.timestamp, entry.timestamp);
  EXPECT_EQ(journal.risk, history::OperationRisk::kDestructive);
  EXPECT_EQ(journal.revertability, history::OperationRevertability::kNone);
  EXPECT_EQ(journal.rollback_status, std::nullopt);
  // Fatal, because the next lines dereference the optional.
  ASSERT_TRUE(journal.preflight);
  EXPECT_EQ(journal.preflight->status, history::OperationPreflightStatus::kPassed);
  EXPECT_EQ(journal.preflight->reason, std::nullopt);
  EXPECT_EQ(journal.details, parsed(R"({"totalSize":1024,"categoryCount":1,"fileCount":3,
      "categories":[{"id":"Temp","name":"Temp","size":1024,"fileCount":3}]})"));
  EXPECT_EQ(journal.source_history_id, "abc");
  // The round trip gives back an equal entry, with id, time, total and categories all recovered
  // from the journal entry.
  EXPECT_EQ(cleaner_history_from_store_entry(journal), entry);
}

TEST(CleanerHistoryRecords, NoneOrSeveralCategoriesAreCounted) {
  // A negative total passes through unchanged into both the summary and the details.
  const auto none = cleaner_history_to_store_entry({"x", {}, -5, {}});
  EXPECT_EQ(none.target_label, "0 categories");
  EXPECT_EQ(none.summary, "Cleaned -5 bytes across 0 categories");
  EXPECT_EQ(none.details,
            parsed(R"({"totalSize":-5,"categoryCount":0,"fileCount":0,"categories":[]})"));
  const auto two =
      cleaner_history_to_store_entry({"x", {}, 9, {category("A", 4, 5), category("B", 5, {})}});
  EXPECT_EQ(two.target_label, "2 categories");
  // A category without a file count adds nothing to the sum, 5 + 0, but stays null in its own
  // record.
  EXPECT_EQ((*two.details)["fileCount"], 5);
  EXPECT_TRUE((*two.details)["categories"][1]["fileCount"].is_null());
  // The total file count is held at the largest 32-bit count instead of wrapping.
  const auto many = cleaner_history_to_store_entry(
      {"x", {}, 0, {category("A", 0, 2147483647), category("B", 0, 2147483647)}});
  // The true sum is 4294967294, which would read as -2 if it wrapped to a signed 32-bit number.
  EXPECT_EQ((*many.details)["fileCount"], 2147483647);
}

TEST(CleanerHistoryRecords, JournalEntriesConvertWhateverTheirDetails) {
  history::OperationJournalEntry journal;
  journal.journal_id = "journal-1";
  journal.timestamp = history::HistoryTime::from_unix_seconds(5);
  // Details of the wrong shape give total 0 rather than an error. In the last row the category
  // lacks a name: the category list is dropped, yet the total of 7 is still read.
  const std::pair<const char*, std::int64_t> totals[] = {
      {"null", 0},
      {"[1]", 0},
      {R"({"totalSize":1.5})", 0},
      {R"({"totalSize":"7"})", 0},
      {R"({"totalSize":7,"categories":[{"id":"a","size":1}]})", 7},
  };
  for (const auto& [details, total] : totals) {
    journal.details = parsed(details);
    const CleanerHistoryEntry entry = cleaner_history_from_store_entry(journal);
    // With no source history id set, the journal's own id is taken.
    EXPECT_EQ(entry.id, "journal-1") << details;
    EXPECT_EQ(entry.timestamp, journal.timestamp);
    EXPECT_EQ(entry.total_size, total) << details;
    EXPECT_TRUE(entry.categories.empty()) << details;
  }
  // Absent details are accepted as well, and a source history id takes precedence over the journal
  // id.
  journal.details.reset();
  journal.source_history_id = "source";
  EXPECT_EQ(cleaner_history_from_store_entry(journal).id, "source");
}

TEST(CleanerHistoryRecords, PreparingGivesAnEmptyIdANewUuid) {
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::string first = prepare_cleaner_history_entry({}).id;
  EXPECT_TRUE(std::regex_match(first, uuid)) << first;
  // Two calls must differ, so a fixed text in UUID form would not pass.
  EXPECT_NE(prepare_cleaner_history_entry({}).id, first);
  // An id that is already there is kept.
  EXPECT_EQ(prepare_cleaner_history_entry({"kept", {}, 0, {}}).id, "kept");
}

TEST(CleanerHistoryRecords, WrittenWithEveryKeyInOrder) {
  history::HistoryTime time = history::HistoryTime::from_unix_seconds(100);
  // The time is 100.999999999 seconds and is written as 100: the fraction is cut off, not rounded
  // up.
  time.subsecond = std::chrono::nanoseconds(999'999'999);
  const CleanerHistoryEntry entry{"i", time, 3, {category("A", 3, {})}};
  EXPECT_EQ(json::to_text(entry).value(),
            R"({"id":"i","timestamp":100,"totalSize":3,"categories":[{"id":"A","name":"A","size":3,"fileCount":null}]})");
}

struct ReadCase {
  const char* name;
  const char* text;
  // Whether the text is expected to be accepted; the values read are not compared here.
  bool reads;
};

class CleanerHistoryReading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(CleanerHistoryReading, FollowsTheReadingRules) {
  auto read = json::from_text<CleanerHistoryEntry>(GetParam().text);
  EXPECT_EQ(static_cast<bool>(read), GetParam().reads) << GetParam().text;
}

// A missing id is accepted but a null one is not. Both spellings of the total together are refused
// even with equal values. 2147483648 is one above the largest signed 32-bit count. The array form
// needs all four places: id, time, total, categories. The lambda takes the test names from the
// cases, so these must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Entries, CleanerHistoryReading,
    ::testing::Values(
        ReadCase{"WithoutId", R"({"timestamp":1,"totalSize":2,"categories":[]})", true},
        ReadCase{"NullId", R"({"id":null,"timestamp":1,"totalSize":2,"categories":[]})", false},
        ReadCase{"NegativeTime", R"({"timestamp":-1,"totalSize":2,"categories":[]})", true},
        ReadCase{"FractionalTime", R"({"timestamp":1.5,"totalSize":2,"categories":[]})", false},
        ReadCase{"TextTime", R"({"timestamp":"1","totalSize":2,"categories":[]})", false},
        ReadCase{"SnakeTotal", R"({"timestamp":1,"total_size":2,"categories":[]})", true},
        ReadCase{"BothTotals",
                 R"({"timestamp":1,"totalSize":2,"total_size":2,"categories":[]})", false},
        ReadCase{"FractionalTotal", R"({"timestamp":1,"totalSize":2.5,"categories":[]})", false},
        ReadCase{"NoCategories", R"({"timestamp":1,"totalSize":2})", false},
        ReadCase{"SnakeFileCount",
                 R"({"timestamp":1,"totalSize":2,"categories":[{"id":"a","name":"a","size":1,"file_count":4}]})",
                 true},
        ReadCase{"FileCountAbove32Bits",
                 R"({"timestamp":1,"totalSize":2,"categories":[{"id":"a","name":"a","size":1,"fileCount":2147483648}]})",
                 false},
        ReadCase{"CategoryWithoutName",
                 R"({"timestamp":1,"totalSize":2,"categories":[{"id":"a","size":1}]})", false},
        ReadCase{"ArrayForm", R"(["i",1,2,[["a","a",1,null]]])", true},
        ReadCase{"ShortArray", R"(["i",1,2])", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CleanerHistoryReadingValues, AliasesFillTheirFields) {
  const auto entry = json::from_text<CleanerHistoryEntry>(
      R"({"timestamp":-1,"total_size":2,"categories":[{"id":"a","name":"b","size":1,"file_count":4}]})");
  ASSERT_TRUE(entry);
  // A missing id is read as empty text, the very value that preparing an entry replaces with a new
  // UUID.
  EXPECT_EQ(entry->id, "");
  EXPECT_EQ(entry->timestamp.unix_seconds(), -1);
  EXPECT_EQ(entry->total_size, 2);
  EXPECT_EQ(entry->categories.at(0).file_count, 4);
}

}  // namespace
}  // namespace pelmor::cleaner
