/*
 * Runs the journal functions against a real SQLite file: appending, reading back, changing,
 * finding and paging entries. Each test has its own store and a manual clock that moves only when
 * the test advances it, which makes times and ordering exact. Entries normally go in through
 * append, which stamps them from that clock, and come back through read; insert_raw bypasses the
 * store to plant a row that the append path would not produce. Where a test captures the log, the
 * events belong to the behaviour under check, so a changed message or an extra event fails it.
 */
#include "core/history/entry_with_id.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log/testing/capture_output.hpp"
#include "history_fixture.hpp"

namespace pelmor::history {
namespace {

using namespace std::chrono_literals;
using testing::clock_at;
using testing::HistoryTest;
using testing::journal_entry;
using Feature = OperationJournalFeature;

// The clock lives in the fixture rather than in the tests so that append can pass it without each
// test naming it.
class JournalTest : public HistoryTest {
 protected:
  // store_ is null until open() has run, so opening here makes store() usable from the first line
  // of every test body.
  JournalTest() { open(); }

  // The entry's own timestamp does not survive: journal_entry fills in 1'700'000'000, and the
  // stored entry carries the time of clock_ instead. A failed ASSERT returns from this helper
  // only, so the calling test goes on to its own checks.
  void append(OperationJournalEntry entry) {
    auto done = run(append_journal_entry(store(), std::move(entry), clock_));
    ASSERT_TRUE(done) << done.error().display();
  }
  // A failed read is recorded as a test failure and then returned as an empty list, because the
  // ASSERT macros cannot be used in a function that returns a value. An empty result therefore
  // means "nothing stored" only when no failure was recorded with it.
  std::vector<OperationJournalEntry> read(std::optional<Feature> feature = std::nullopt) {
    auto entries = run(read_journal_entries(store(), feature));
    EXPECT_TRUE(entries) << (entries ? "" : entries.error().display());
    return entries ? std::move(*entries) : std::vector<OperationJournalEntry>();
  }
  // Keeps the order of the entries, so one comparison checks both which entries came back and how
  // they were sorted.
  static std::vector<std::string> ids(const std::vector<OperationJournalEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries) out.push_back(entry.journal_id);
    return out;
  }
  // Uses a second connection to the same file, so neither the encoder nor the clock has a say: the
  // payload may be any text and created_at any time. The filename in the statement has to be the
  // journal's, or the journal reads would not see the row. The statement only inserts, so the
  // table must exist already.
  void insert_raw(std::string_view id, std::int64_t created_at, std::string_view payload) {
    auto connection = sqlite::Connection::open(database());
    ASSERT_TRUE(connection);
    auto insert = connection->prepare(
        "INSERT INTO history_entries (filename, entry_id, created_at, payload) "
        "VALUES ('operation_journal.json', ?1, ?2, ?3)");
    ASSERT_TRUE(insert);
    // The chain stops at the first bind that fails, so the insert never runs with a parameter left
    // unset.
    ASSERT_TRUE(insert->bind(1, id) && insert->bind(2, created_at) && insert->bind(3, payload) &&
                insert->run());
  }

  // Starts at a different time from the one journal_entry fills in, so a test can tell a stamped
  // time from one that was passed through.
  base::ManualClock clock_ = clock_at(1'800'000'000);
};

// The empty id asks for a generated one, whose 36 characters are the usual length of a UUID in
// text form.
TEST_F(JournalTest, AppendStoresThePreparedEntryUnderItsId) {
  log::testing::CaptureOutput capture;
  append(journal_entry("", Feature::kCleaner));
  const auto entries = read();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].journal_id.size(), 36u);
  EXPECT_EQ(entries[0].timestamp, HistoryTime::from_unix_seconds(1'800'000'000));
  // The generated id cannot be known beforehand, so it and the time are copied from the result.
  // The comparison then covers every other field, and the time has already been checked by itself
  // above.
  auto expected = journal_entry(entries[0].journal_id, Feature::kCleaner);
  expected.timestamp = entries[0].timestamp;
  EXPECT_EQ(entries[0], expected);

  // Looks at the stored JSON instead of the decoded entry. The outer result tells whether the
  // lookup worked, the inner one whether it found an entry; the time is kept as a plain number of
  // Unix seconds.
  const auto stored =
      run(find_history_entry(store(), "operation_journal.json", expected.journal_id));
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((**stored)["timestamp"], 1'800'000'000);

  const auto inserted = capture.find(log::Level::debug, "Inserted entry into history store");
  ASSERT_EQ(inserted.size(), 1u);
  EXPECT_EQ(inserted[0].target, "pelmor::core::history::entry_with_id");
  EXPECT_TRUE(inserted[0].field("elapsed_ms"));
  // Exactly one event, although find_history_entry has also run: a lookup by id is not logged as a
  // list read.
  const auto reads = capture.find(log::Level::debug, "Read history entries from SQLite store");
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].field_text("entries"), "1");
}

// The feature changes along with the summary, which shows that the whole entry is replaced and not
// just its text. One id never occupies two places in the list.
TEST_F(JournalTest, AppendingAKnownIdReplacesTheEntry) {
  append(journal_entry("same", Feature::kCleaner, "first"));
  clock_.advance(1s);
  append(journal_entry("same", Feature::kBooster, "second"));
  const auto entries = read();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].summary, "second");
  EXPECT_EQ(entries[0].feature, Feature::kBooster);
}

// With the start as second 0, "a" is written at 0, "b" and "c" at 1 and "d" at 2. Seconds run from
// newest to oldest, but inside a second the earlier write comes first, hence d, b, c, a. Filtering
// keeps that order, and a feature without entries gives an empty list, not an error.
TEST_F(JournalTest, ReadsNewestFirstAndEntriesOfOneSecondInWriteOrder) {
  append(journal_entry("a", Feature::kCleaner));
  clock_.advance(1s);
  append(journal_entry("b", Feature::kBooster));
  append(journal_entry("c", Feature::kCleaner));
  clock_.advance(1s);
  append(journal_entry("d", Feature::kUninstaller));
  EXPECT_EQ(ids(read()), (std::vector<std::string>{"d", "b", "c", "a"}));
  EXPECT_EQ(ids(read(Feature::kCleaner)), (std::vector<std::string>{"c", "a"}));
  EXPECT_TRUE(read(Feature::kOptimizer).empty());
}

// The bytes 0xff and 0xfe cannot occur in UTF-8, so turning the entry into JSON fails. The call is
// made directly because the append helper insists on success. The read at the end shows that the
// failure left no row behind.
TEST_F(JournalTest, AnEntryThatCannotBeEncodedStoresNothing) {
  auto entry = journal_entry("bad", Feature::kCleaner, "\xff\xfe");
  const auto done = run(append_journal_entry(store(), std::move(entry), clock_));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(),
            core::AppError::operation(
                "Failed to encode history entry: string contains invalid UTF-8 characters"));
  EXPECT_TRUE(read().empty());
}

// Having no entries counts as success, and the read still logs its event, with a count of 0.
TEST_F(JournalTest, AnEmptyJournalReadsAsAnEmptyList) {
  log::testing::CaptureOutput capture;
  EXPECT_TRUE(read().empty());
  const auto reads = capture.find(log::Level::debug, "Read history entries from SQLite store");
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].field_text("entries"), "0");
}

// The entries e0 to e1000 are 1001 in number and one second apart, one more than the cap of 1000.
// The oldest, e0, is dropped; the list runs newest first, so it begins with e1000 and ends with
// e1.
TEST_F(JournalTest, KeepsTheNewestThousandEntries) {
  for (int i = 0; i < 1001; ++i) {
    append(journal_entry("e" + std::to_string(i), Feature::kCleaner));
    clock_.advance(1s);
  }
  const auto entries = read();
  ASSERT_EQ(entries.size(), 1000u);
  EXPECT_EQ(entries.front().journal_id, "e1000");
  EXPECT_EQ(entries.back().journal_id, "e1");
}

// The clock stands still, so created times cannot decide which entry goes and the write order has
// to. Entries of one second read back in write order, which is why e1 is at the front and e1000 at
// the back, the reverse of the test with advancing times.
TEST_F(JournalTest, AnAppendWithinAFullSecondNeverPrunesItself) {
  // Every entry in one second: the cap drops the earliest written, never the one just written.
  for (int i = 0; i < 1001; ++i) append(journal_entry("e" + std::to_string(i), Feature::kCleaner));
  const auto entries = read();
  ASSERT_EQ(entries.size(), 1000u);
  EXPECT_EQ(entries.front().journal_id, "e1");
  EXPECT_EQ(entries.back().journal_id, "e1000");
}

// The planted row has the latest time and the feature "cleaner", so neither its place nor the
// filter could hide it; it is left out because it does not decode. Both reads still succeed and
// return the good entry.
TEST_F(JournalTest, AnEntryThatNoLongerDecodesIsSkippedWithOneWarning) {
  append(journal_entry("good", Feature::kCleaner));
  insert_raw("damaged", 1'900'000'000, R"({"journalId":"damaged","feature":"cleaner"})");
  log::testing::CaptureOutput capture;
  EXPECT_EQ(ids(read()), std::vector<std::string>{"good"});
  EXPECT_EQ(ids(read(Feature::kCleaner)), std::vector<std::string>{"good"});
  const auto warnings = capture.find(log::Level::warn, "damaged");
  ASSERT_EQ(warnings.size(), 2u);  // one per read
  EXPECT_EQ(warnings[0].field_text("entry_id"), "damaged");
  EXPECT_NE(warnings[0].message.find("missing field `actionType`"), std::string::npos)
      << warnings[0].message;

  // The damaged id itself still reports its fault; other updates and appends go on.
  JournalEntryChange change = [](OperationJournalEntry& entry) { entry.summary = "changed"; };
  // An update names one entry and has to decode it before changing it, so here the damage is an
  // error for the caller and not a warning.
  const auto update = run(update_journal_entry(store(), "damaged", change));
  ASSERT_FALSE(update);
  EXPECT_EQ(update.error(),
            core::AppError::operation(
                "Failed to decode history entry damaged: missing field `actionType`"));
  EXPECT_TRUE(run(update_journal_entry(store(), "good", change)));
  append(journal_entry("later", Feature::kBooster));
  // The two are "good" and "later"; the damaged row is not counted.
  EXPECT_EQ(read().size(), 2u);
}

// The update comes an hour after "a" was written and takes no clock. The entry keeps its first
// time, so it still sorts behind "b".
TEST_F(JournalTest, UpdateChangesTheStoredEntryAndKeepsItsIdAndTime) {
  append(journal_entry("a", Feature::kBooster));
  clock_.advance(1h);
  append(journal_entry("b", Feature::kBooster));
  log::testing::CaptureOutput capture;
  JournalEntryChange change = [](OperationJournalEntry& entry) {
    entry.status = ActionStatus::kReverted;
    entry.rollback_status = OperationRollbackStatus::kApplied;
    // A change is handed the whole entry and may write to the id too, but the entry stays under
    // "a", as the list of ids below shows.
    entry.journal_id = "renamed";
  };
  const auto updated = run(update_journal_entry(store(), "a", change));
  ASSERT_TRUE(updated) << updated.error().display();
  const auto entries = read();
  ASSERT_EQ(ids(entries), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(entries[1].status, ActionStatus::kReverted);
  EXPECT_EQ(entries[1].rollback_status, OperationRollbackStatus::kApplied);
  EXPECT_EQ(entries[1].timestamp, HistoryTime::from_unix_seconds(1'800'000'000));
  const auto events = capture.find(log::Level::debug, "Updated history entry");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].field_text("entry_id"), "a");
}

// An update never creates an entry: an unknown id is an error, and the journal stays empty.
TEST_F(JournalTest, UpdatingAnUnknownIdWritesNothing) {
  JournalEntryChange change = [](OperationJournalEntry& entry) { entry.summary = "x"; };
  const auto updated = run(update_journal_entry(store(), "missing", change));
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error(), core::AppError::operation("History entry with ID missing not found"));
  EXPECT_TRUE(read().empty());
}

// Both "older" and "newer" name the source h-1, so the later one must win. "none" shares its
// second with "newer" but has no source, so it must not match.
TEST_F(JournalTest, FindsTheNewestEntryOfASourceHistory) {
  auto older = journal_entry("older", Feature::kBooster);
  older.source_history_id = "h-1";
  append(older);
  clock_.advance(1s);
  auto newer = journal_entry("newer", Feature::kBooster);
  newer.source_history_id = "h-1";
  append(newer);
  append(journal_entry("none", Feature::kBooster));

  const auto found = run(find_journal_entry_by_source_history(store(), "h-1", std::nullopt));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->journal_id, "newer");
  // Both matches are booster entries. Asking for cleaner gives the not-found error instead of
  // falling back to another feature.
  const auto other_feature =
      run(find_journal_entry_by_source_history(store(), "h-1", Feature::kCleaner));
  ASSERT_FALSE(other_feature);
  EXPECT_EQ(other_feature.error(),
            core::AppError::operation("Operation journal entry with source history h-1 not found"));
}

// Every fifth entry is a cleaner one: e0, e5, e10, e15 and e20.
TEST_F(JournalTest, PagesTheJournalWithItsDefaults) {
  for (int i = 0; i < 25; ++i) {
    append(
        journal_entry("e" + std::to_string(i), i % 5 == 0 ? Feature::kCleaner : Feature::kBooster));
    clock_.advance(1s);
  }
  const auto first =
      run(read_operation_journal_page(store(), std::nullopt, std::nullopt, std::nullopt));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->entries.size(), 20u);
  EXPECT_EQ(first->entries.front().journal_id, "e24");
  // The values are page, page size, total entries and total pages. Without arguments the page is 1
  // and the size 20, so 25 entries make 2 pages.
  EXPECT_EQ(first->pagination, (PaginationMetadata{1, 20, 25, 2}));
  // The filter applies before the paging. Newest first, the five cleaner entries split into e20
  // e15, then e10 e5, then e0, so page 2 of 3 holds e10 and e5, and the total is 5 rather than 25.
  const auto cleaner = run(read_operation_journal_page(store(), 2, 2, Feature::kCleaner));
  ASSERT_TRUE(cleaner);
  EXPECT_EQ(ids(cleaner->entries), (std::vector<std::string>{"e10", "e5"}));
  EXPECT_EQ(cleaner->pagination, (PaginationMetadata{2, 2, 5, 3}));
}

// Compares complete texts, so key order, explicit nulls and the absence of spaces all count.
TEST_F(JournalTest, PageRepliesAreExactlyTheJournalsEntriesAndMetadata) {
  const auto reply = [this](std::optional<std::uint32_t> page, std::optional<std::uint32_t> size) {
    auto read = run(read_operation_journal_page(store(), page, size, std::nullopt));
    EXPECT_TRUE(read);
    return *page_reply_body(std::move(*read));
  };
  // An empty journal still reports one page, with a total of 0.
  EXPECT_EQ(
      reply(std::nullopt, std::nullopt),
      R"({"entries":[],"pagination":{"page":1,"pageSize":20,"totalEntries":0,"totalPages":1}})");
  for (const char* id : {"a", "b", "c"}) {
    auto entry = journal_entry(id, Feature::kUninstaller, std::string("Removed ") + id);
    entry.preflight = OperationPreflight{OperationPreflightStatus::kPassed, "checked"};
    append(std::move(entry));
    clock_.advance(1s);
  }
  // Builds the expected text by hand rather than with the writer under test. `second` is the
  // offset from the clock's start: 0 for "a", 1 for "b", 2 for "c".
  const auto entry_text = [](std::string_view id, int second) {
    return R"({"journalId":")" + std::string(id) +
           R"(","feature":"uninstaller","actionType":"clean","targetId":null,)"
           R"("targetLabel":"Temporary files","summary":"Removed )" +
           std::string(id) + R"(","status":"success","timestamp":)" +
           std::to_string(1'800'000'000 + second) +
           R"(,"risk":"safe","revertability":"none","rollbackStatus":null,)"
           R"("preflight":{"status":"passed","reason":"checked"},"details":null,)"
           R"("sourceHistoryId":null})";
  };
  // The last page, page 0 (answered as page 1) and a page past the last.
  EXPECT_EQ(reply(2, 2),
            R"({"entries":[)" + entry_text("a", 0) +
                R"(],"pagination":{"page":2,"pageSize":2,"totalEntries":3,"totalPages":2}})");
  EXPECT_EQ(reply(0, 2),
            R"({"entries":[)" + entry_text("c", 2) + "," + entry_text("b", 1) +
                R"(],"pagination":{"page":1,"pageSize":2,"totalEntries":3,"totalPages":2}})");
  // The reply repeats the requested page number, 3, even though there are only 2 pages; it is not
  // moved back to the last one.
  EXPECT_EQ(
      reply(3, 2),
      R"({"entries":[],"pagination":{"page":3,"pageSize":2,"totalEntries":3,"totalPages":2}})");
}

}  // namespace
}  // namespace pelmor::history
