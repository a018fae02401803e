#include "core/history/store.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/log/testing/capture_output.hpp"
#include "core/windows/data_files.hpp"
#include "history_fixture.hpp"
#include "support/link_maker.hpp"
#include "support/tree.hpp"

namespace pelmor::history {
namespace {

using namespace std::chrono_literals;
using testing::clock_at;
using testing::HistoryTest;

// Dereferences the parse result without a check, so the text must be valid JSON. A test that needs
// an unreadable payload puts it into the table with SQL instead.
json::Value payload(std::string_view text) { return *json::parse_value(text); }

// Keeps the order of the listing, so one comparison with a literal vector checks the order, the
// count and the membership together.
std::vector<std::string> ids_of(const std::vector<StoredEntry>& entries) {
  std::vector<std::string> ids;
  for (const auto& entry : entries) ids.push_back(entry.entry_id);
  return ids;
}

// A connection of the test's own, beside the store's pool.
sqlite::Connection raw_connection(const std::filesystem::path& file) {
  auto connection = sqlite::Connection::open(file);
  EXPECT_TRUE(connection);
  return std::move(*connection);
}

std::string single_text(sqlite::Connection& connection, std::string_view sql) {
  auto statement = connection.prepare(sql);
  EXPECT_TRUE(statement) << (statement ? "" : statement.error().describe());
  if (!statement) return {};
  auto row = statement->step();
  EXPECT_TRUE(row && *row);
  return statement->column_text(0).value_or("NULL");
}

// Blocking helpers around the store's functions, all bound to the fixture's store. An ASSERT
// inside one of them returns from the helper only, so the test goes on after the recorded failure.
// Tests that open a store of their own call the store's functions directly.
class StoreTest : public HistoryTest {
 protected:
  void upsert(std::string file, std::string id, std::string_view json) {
    auto done = run(upsert_history_entry(store(), std::move(file), std::move(id), payload(json)));
    ASSERT_TRUE(done) << done.error().display();
  }
  // A failed listing is recorded with its error text and becomes an empty vector, so the caller's
  // comparison still has something to work on.
  std::vector<StoredEntry> list(std::string file) {
    auto listed = run(list_history_entries(store(), std::move(file)));
    EXPECT_TRUE(listed) << (listed ? "" : listed.error().display());
    return listed ? std::move(*listed) : std::vector<StoredEntry>();
  }
  // `max` is the number of newest rows to keep: nullopt sets no limit, while 0 removes the whole
  // group.
  void prune(std::string file, std::optional<std::uint64_t> max) {
    auto done = run(prune_history_entries(store(), HistoryFile(std::move(file), max)));
    ASSERT_TRUE(done) << done.error().display();
  }
};

TEST_F(StoreTest, OpeningMakesTheFolderTheTableAndTheIndexInWalMode) {
  open();
  ASSERT_TRUE(std::filesystem::exists(database()));
  auto connection = raw_connection(database());
  // WAL mode is recorded in the database file itself, so even this connection, which the store did
  // not set up, reports it.
  EXPECT_EQ(single_text(connection, "PRAGMA journal_mode;"), "wal");
  // In sqlite_master, tbl_name is the owning table, so the query returns the table together with
  // its indexes. The sqlite_autoindex entry is the one SQLite makes by itself for a PRIMARY KEY or
  // UNIQUE constraint; dropping that constraint would change this list.
  EXPECT_EQ(single_text(connection,
                        "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master "
                        "WHERE tbl_name = 'history_entries' ORDER BY name)"),
            "history_entries,idx_history_entries_filename_created_at,"
            "sqlite_autoindex_history_entries_1");
}

TEST_F(StoreTest, EveryPooledConnectionIsSetUp) {
  open();
  // Except for the journal mode, these settings belong to a connection and not to the file. They
  // can only be seen through a connection the pool hands out; a raw one would show its own values.
  auto lease = store().pool()->acquire();
  ASSERT_TRUE(lease);
  auto& connection = **lease;
  EXPECT_EQ(single_text(connection, "PRAGMA journal_mode;"), "wal");
  EXPECT_EQ(single_text(connection, "PRAGMA synchronous;"), "1");  // NORMAL
  EXPECT_EQ(single_text(connection, "PRAGMA temp_store;"), "2");   // MEMORY
  EXPECT_EQ(single_text(connection, "PRAGMA busy_timeout;"), "5000");
}

TEST_F(StoreTest, OpeningTwiceOnOneFileIsHarmless) {
  open();
  upsert("a.json", "1", R"({"timestamp":5})");
  // The second store brings its own pool while the first is still open. Its set-up has to accept a
  // table and an index that already exist, and the row written through the first store must be
  // visible through it.
  auto second = open_history_store(database());
  ASSERT_TRUE(second) << second.error().display();
  const auto listed = run(list_history_entries(**second, "a.json"));
  ASSERT_TRUE(listed);
  EXPECT_EQ(ids_of(*listed), std::vector<std::string>{"1"});
}

TEST_F(StoreTest, ListsAGroupNewestFirstWithEqualTimesInWriteOrder) {
  open();
  // A group nobody has written to is an empty list, not an error.
  EXPECT_TRUE(list("journal.json").empty());
  upsert("journal.json", "old", R"({"timestamp":100})");
  upsert("journal.json", "new", R"({"timestamp":300})");
  upsert("journal.json", "tie-1", R"({"timestamp":200})");
  upsert("journal.json", "tie-2", R"({"timestamp":200})");
  // With 999 this row would come first if the listing did not filter by file name.
  upsert("other.json", "foreign", R"({"timestamp":999})");
  const auto entries = list("journal.json");
  // 300 leads and 100 ends the list. The two rows at 200 stay as written, tie-1 before tie-2,
  // although the order between different times is newest first.
  EXPECT_EQ(ids_of(entries), (std::vector<std::string>{"new", "tie-1", "tie-2", "old"}));
  EXPECT_EQ(entries[0].payload, payload(R"({"timestamp":300})"));
}

TEST_F(StoreTest, AnUpsertOfAKnownIdReplacesPayloadAndTime) {
  open();
  upsert("journal.json", "a", R"({"timestamp":100,"v":1})");
  upsert("journal.json", "b", R"({"timestamp":200})");
  // Entry a starts behind b (100 against 200) and must end ahead of it (300), which shows that the
  // stored time is rewritten along with the payload. Two ids in the list show that no second row
  // was added.
  upsert("journal.json", "a", R"({"timestamp":300,"v":2})");
  const auto entries = list("journal.json");
  ASSERT_EQ(ids_of(entries), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(entries[0].payload, payload(R"({"timestamp":300,"v":2})"));
}

TEST_F(StoreTest, FindsOneEntryOfItsOwnGroupOnly) {
  open();
  upsert("journal.json", "a", R"({"x":"y"})");
  // The answer has two layers: the outer one says whether the lookup ran, the inner one whether a
  // row was found. A missing entry is therefore a success that holds nothing, as the lookup under
  // other.json shows.
  const auto found = run(find_history_entry(store(), "journal.json", "a"));
  ASSERT_TRUE(found);
  EXPECT_EQ(**found, payload(R"({"x":"y"})"));
  const auto elsewhere = run(find_history_entry(store(), "other.json", "a"));
  ASSERT_TRUE(elsewhere);
  EXPECT_FALSE(*elsewhere);
}

TEST_F(StoreTest, PruningKeepsTheNewestRowsAndTheLatestWrittenOfOneSecond) {
  open();
  for (int i = 0; i < 4; ++i) {
    upsert("journal.json", "t" + std::to_string(i), R"({"timestamp":)" + std::to_string(i) + "}");
  }
  // Neither no maximum nor a maximum equal to the row count removes anything; all four rows must
  // still be there after both calls.
  prune("journal.json", std::nullopt);
  prune("journal.json", 4);
  EXPECT_EQ(list("journal.json").size(), 4u);
  // One row over the limit: t0 has the smallest timestamp and is the one to go.
  prune("journal.json", 3);
  EXPECT_EQ(ids_of(list("journal.json")), (std::vector<std::string>{"t3", "t2", "t1"}));

  // Rows of one second: the one written last is the newest and stays.
  upsert("same.json", "first", R"({"timestamp":7})");
  upsert("same.json", "second", R"({"timestamp":7})");
  upsert("same.json", "third", R"({"timestamp":7})");
  prune("same.json", 2);
  EXPECT_EQ(ids_of(list("same.json")), (std::vector<std::string>{"second", "third"}));
  // Pruning one group leaves the others alone: journal.json still has its three rows.
  EXPECT_EQ(ids_of(list("journal.json")).size(), 3u);
}

TEST_F(StoreTest, PruningCutsAcrossSecondsAndInsideTheSecondItEndsIn) {
  open();
  // Newest first: f (second 3), e, d, c (second 2, e written last), b, a (second 1). A list
  // gives the rows of one second in the order they were written.
  const std::pair<std::string_view, std::int64_t> rows[] = {{"a", 1}, {"b", 1}, {"c", 2},
                                                            {"d", 2}, {"e", 2}, {"f", 3}};
  // Pruning ranks the rows f, e, d, c, b, a and keeps the first `max` of them; the list then shows
  // the survivors of one second in write order. With 3, the rows f, e and d stay and are listed as
  // f, d, e. With 5, only a goes, so b remains alone in second 1. The ends of the range are 0,
  // which empties the group, and 10, which is more than the six rows there are.
  const std::pair<std::uint64_t, std::vector<std::string>> cases[] = {
      {0, {}},
      {1, {"f"}},
      {2, {"f", "e"}},
      {3, {"f", "d", "e"}},
      {4, {"f", "c", "d", "e"}},
      {5, {"f", "c", "d", "e", "b"}},
      {6, {"f", "c", "d", "e", "a", "b"}},
      {10, {"f", "c", "d", "e", "a", "b"}},
  };
  for (const auto& [max, kept] : cases) {
    // A file name for each case, so every case starts with an empty group and the rows left by an
    // earlier prune cannot count towards it.
    const std::string file = "cut-" + std::to_string(max) + ".json";
    for (const auto& [id, second] : rows) {
      upsert(file, std::string(id), R"({"timestamp":)" + std::to_string(second) + "}");
    }
    prune(file, max);
    EXPECT_EQ(ids_of(list(file)), kept) << "keeping " << max;
  }
}

TEST_F(StoreTest, AnUpsertAndPruneKeepsTheNewRowAndDropsTheOldest) {
  open();
  upsert("journal.json", "old", R"({"timestamp":1})");
  upsert("journal.json", "mid", R"({"timestamp":2})");
  // The new row shares second 2 with mid but was written later, so the ranking is new, mid, old
  // and a maximum of 2 drops old. The list still puts mid first, because equal times are listed in
  // write order.
  auto done = run(upsert_and_prune_history_entry(store(), HistoryFile("journal.json", 2), "new",
                                                 payload(R"({"timestamp":2})")));
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(ids_of(list("journal.json")), (std::vector<std::string>{"mid", "new"}));
  // Without a maximum nothing goes.
  done = run(upsert_and_prune_history_entry(store(), HistoryFile("journal.json", std::nullopt),
                                            "newer", payload(R"({"timestamp":3})")));
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(ids_of(list("journal.json")), (std::vector<std::string>{"newer", "mid", "new"}));
}

// The upsert and the prune can fail apart from each other: a failed prune is returned as the error
// of the whole call, yet the row written before it stays. A caller must not read the error as
// "nothing was stored".
TEST_F(StoreTest, AnUpsertWhosePruneFailsKeepsTheRowAndReportsThePrune) {
  open();
  upsert("journal.json", "old", R"({"timestamp":1})");
  store().set_write_fault(
      [](HistoryWrite write, std::string_view) -> std::optional<sqlite::SqlError> {
        // Letting the upsert through and refusing only the prune puts the failure between the two
        // steps.
        if (write != HistoryWrite::kPrune) return std::nullopt;
        return sqlite::SqlError{SQLITE_CONSTRAINT_TRIGGER, "deletes refused"};
      });
  const auto done = run(upsert_and_prune_history_entry(store(), HistoryFile("journal.json", 1),
                                                       "new", payload(R"({"timestamp":2})")));
  ASSERT_FALSE(done);
  // 1811 is SQLite's extended code for a constraint raised by a trigger: 19 + 7 * 256. The message
  // carries the extended code, not the primary code 19.
  EXPECT_EQ(done.error().message(), "Failed to prune history entries: deletes refused (code 1811)");
  EXPECT_EQ(ids_of(list("journal.json")), (std::vector<std::string>{"new", "old"}));

  // An empty function takes the fault away. The next prune then makes up for the failed one: three
  // rows are present after the upsert, and a maximum of 1 leaves only newest.
  store().set_write_fault({});
  const auto again = run(upsert_and_prune_history_entry(store(), HistoryFile("journal.json", 1),
                                                        "newest", payload(R"({"timestamp":3})")));
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(ids_of(list("journal.json")), std::vector<std::string>{"newest"});
}

// A write the store's fault refuses fails as SQLite's refusal would and stores nothing; the fault
// sees the payload text the row would have held, and a copy of the store shares it.
TEST_F(StoreTest, AWriteFaultRefusesTheUpsertItNames) {
  open();
  // Taken before the fault is set, so a refusal through the copy can only come from state that
  // both share.
  const HistoryStore copy = store();
  std::vector<std::string> seen;
  store().set_write_fault(
      [&seen](HistoryWrite write, std::string_view text) -> std::optional<sqlite::SqlError> {
        // Recorded before the decision to refuse, so the list also holds the text of the upsert
        // that is then turned down.
        if (write == HistoryWrite::kUpsert) seen.emplace_back(text);
        if (text.find("refused") == std::string_view::npos) return std::nullopt;
        return sqlite::SqlError{SQLITE_BUSY, "database is locked"};
      });
  upsert("journal.json", "kept", R"({"timestamp":1,"b":"kept","a":1})");
  const auto refused = run(upsert_and_prune_history_entry(
      copy, HistoryFile("journal.json", 10), "refused", payload(R"({"x":"refused"})")));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "Failed to persist history entry: database is locked (code 5)");
  EXPECT_EQ(ids_of(list("journal.json")), std::vector<std::string>{"kept"});
  // The fault gets the serialized form and not the text the test passed in: the keys written as
  // timestamp, b, a arrive as a, b, timestamp.
  EXPECT_EQ(seen, (std::vector<std::string>{R"({"a":1,"b":"kept","timestamp":1})",
                                            R"({"x":"refused"})"}));
}

// The file is the user's to write, and the program runs elevated: a trigger or view planted in it
// never runs in any of the store's connections, whose settings say so.
TEST_F(StoreTest, TheFilesOwnTriggersAndViewsNeverRun) {
  open();
  // A row for the prune below to delete; without it the delete trigger would have nothing to act
  // on and the test would prove less.
  upsert("journal.json", "old", R"({"timestamp":1})");
  auto other = raw_connection(database());
  ASSERT_TRUE(
      other.execute("CREATE TABLE canary (what TEXT);"
                    "CREATE TRIGGER planted AFTER INSERT ON history_entries "
                    "BEGIN INSERT INTO canary VALUES (NEW.entry_id); END;"
                    "CREATE TRIGGER refuse_deletes BEFORE DELETE ON history_entries "
                    "BEGIN SELECT RAISE(ABORT, 'deletes refused'); END;"
                    "CREATE VIEW planted_view AS SELECT * FROM history_entries;"));
  // Both triggers would show if they ran. The insert would leave a row in canary, and the delete
  // of old, needed to get down to 1 row, would be aborted and fail the call.
  const auto done = run(upsert_and_prune_history_entry(store(), HistoryFile("journal.json", 1),
                                                       "new", payload(R"({"timestamp":2})")));
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(ids_of(list("journal.json")), std::vector<std::string>{"new"});
  EXPECT_EQ(single_text(other, "SELECT count(*) FROM canary"), "0");

  // Every connection the pool can hand out at once.
  std::vector<ConnectionPool::Lease> leases;
  // All leases are held at the same time, which forces the pool to hand out a different connection
  // on each turn. Giving one back inside the loop could return the same connection again and leave
  // others unchecked.
  for (std::size_t i = 0; i < store().pool()->settings().max_connections; ++i) {
    auto lease = store().pool()->acquire();
    ASSERT_TRUE(lease) << lease.error();
    leases.push_back(std::move(*lease));
  }
  for (ConnectionPool::Lease& lease : leases) {
    sqlite3* db = lease->raw();
    for (const auto& [option, expected] :
         std::vector<std::pair<int, int>>{{SQLITE_DBCONFIG_DEFENSIVE, 1},
                                          {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
                                          {SQLITE_DBCONFIG_ENABLE_TRIGGER, 0},
                                          {SQLITE_DBCONFIG_ENABLE_VIEW, 0}}) {
      // A negative argument makes sqlite3_db_config report the setting without changing it.
      // Starting at -1 means that a value SQLite did not fill in matches neither 0 nor 1.
      int value = -1;
      ASSERT_EQ(sqlite3_db_config(db, option, -1, &value), SQLITE_OK);
      EXPECT_EQ(value, expected) << "option " << option;
    }
    EXPECT_EQ(single_text(*lease, "PRAGMA journal_mode"), "wal");
    // The refusal may come while preparing or while stepping; either one satisfies the check.
    auto viewed = lease->prepare("SELECT count(*) FROM planted_view");
    EXPECT_FALSE(viewed && viewed->step()) << "a planted view ran";
  }
}

TEST_F(StoreTest, ACachedStatementComesBackResetWithItsParametersCleared) {
  open();
  auto connection = raw_connection(database());
  ASSERT_TRUE(
      connection.execute("CREATE TABLE numbers (n INTEGER); "
                         "INSERT INTO numbers VALUES (1), (2), (3);"));
  // Gives its own parameter back, so a value left over from an earlier use would show in the
  // result.
  constexpr std::string_view kEcho = "SELECT ?1";
  {
    // The braces matter: leaving the block ends this use of the statement, and the next block asks
    // for the same SQL text, so it gets the cached statement after its clean-up.
    auto echo = connection.cached(kEcho);
    ASSERT_TRUE(echo);
    ASSERT_TRUE((*echo)->bind(1, "a"));
    ASSERT_TRUE((*echo)->step());
    EXPECT_EQ((*echo)->column_text(0), "a");
  }
  {
    auto echo = connection.cached(kEcho);
    ASSERT_TRUE(echo);
    const auto row = (*echo)->step();
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*echo)->column_text(0), std::nullopt);  // unbound again: NULL
  }
  {
    // Left with rows still to read: the use's end resets it, so it holds no table open.
    auto first = connection.cached("SELECT n FROM numbers ORDER BY n");
    ASSERT_TRUE(first);
    const auto row = (*first)->step();
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*first)->column_int64(0), 1);
  }
  // SQLite refuses to drop a table while a statement on the same connection is still reading it.
  // Only the first of three rows was read above, so the drop succeeds only if the end of the use
  // reset the statement.
  const auto dropped = connection.execute("DROP TABLE numbers;");
  EXPECT_TRUE(dropped) << dropped.error().describe();
}

TEST_F(StoreTest, StoresCompactJsonWithSortedKeysAndUnescapedText) {
  open();
  // Keys out of order, an escaped letter, escaped quotes and three kinds of number, to show what
  // the stored text changes and what it keeps.
  upsert("journal.json", "a", R"({"timestamp":1,"b":"caf\u00e9 \"x\"","a":[1.5,-2,1e300]})");
  auto connection = raw_connection(database());
  EXPECT_EQ(single_text(connection, "SELECT payload FROM history_entries"),
            "{\"a\":[1.5,-2,1e300],\"b\":\"caf\xc3\xa9 \\\"x\\\"\",\"timestamp\":1}");
  // The column holds the payload's own timestamp, not the moment of writing.
  EXPECT_EQ(single_text(connection, "SELECT created_at FROM history_entries"), "1");
}

TEST(JsonEntryTimestamp, TakesAnIntegerTimestampThenCreatedAtThenTheClock) {
  // A fixed clock whose second, 1234, occurs in none of the payloads, so a result of 1234 can only
  // mean the fallback.
  const auto clock = clock_at(1'234);
  // Only a JSON integer that fits a signed 64-bit value counts, and each key is judged separately.
  // 1.5 and "5" are passed over for createdAt, and 9223372036854775808, one above the maximum,
  // gives way to 7. A float stays a float even when whole, so 1.0 leads to the clock. Values that
  // are not objects have no keys and go to the clock as well.
  const std::pair<std::string_view, std::int64_t> cases[] = {
      {R"({"timestamp":5,"createdAt":6})", 5},
      {R"({"timestamp":-5})", -5},
      {R"({"timestamp":1.5,"createdAt":6})", 6},
      {R"({"timestamp":"5","createdAt":6})", 6},
      {R"({"timestamp":9223372036854775807})", 9223372036854775807},
      {R"({"timestamp":9223372036854775808,"createdAt":7})", 7},
      {R"({"timestamp":null})", 1'234},
      {R"({"createdAt":1.0})", 1'234},
      {R"({})", 1'234},
      {R"([5])", 1'234},
      {R"(5)", 1'234},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(json_entry_timestamp(payload(text), clock), expected) << text;
  }
}

TEST_F(StoreTest, ARowThatIsNoLongerJsonIsSkippedByListsAndReportedByItsLookup) {
  open();
  upsert("journal.json", "good", R"({"timestamp":1})");
  {
    auto connection = raw_connection(database());
    // Inserted by SQL because the store's own upsert takes a parsed value and could not write such
    // text. Time 2 puts the row ahead of good, so the list has to get past it to reach the
    // readable one.
    auto insert = connection.prepare(
        "INSERT INTO history_entries (filename, entry_id, created_at, payload) "
        "VALUES ('journal.json', 'broken', 2, '{not json')");
    ASSERT_TRUE(insert && insert->run());
  }
  // Must exist before the listing, or the warning would be logged without being captured.
  log::testing::CaptureOutput capture;
  EXPECT_EQ(ids_of(list("journal.json")), std::vector<std::string>{"good"});
  const auto warnings = capture.find(log::Level::warn, "broken");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].field_text("entry_id"), "broken");

  // A list can leave one row out and still be useful, but a lookup asks for this very row, so it
  // fails instead of answering that there is none.
  const auto broken = run(find_history_entry(store(), "journal.json", "broken"));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), core::AppError::Kind::kOperation);
  EXPECT_TRUE(broken.error().message().starts_with("Failed to fetch history entry: "))
      << broken.error().message();
  EXPECT_TRUE(run(find_history_entry(store(), "journal.json", "good")));
}

TEST_F(StoreTest, ARowThatRepeatsAKeyIsReadWithTheKeysLastValue) {
  open();
  upsert("journal.json", "first", R"({"timestamp":1})");
  {
    auto connection = raw_connection(database());
    // Written as raw text so that the repeated keys really reach the column. One repeat is at the
    // top level (summary) and one inside a nested object (details.n), to show that the last value
    // wins at both depths.
    auto insert = connection.prepare(
        "INSERT INTO history_entries (filename, entry_id, created_at, payload) VALUES "
        "('journal.json', 'repeated', 2, "
        "'{\"summary\":\"old\",\"timestamp\":2,\"details\":{\"n\":1,\"n\":2},\"summary\":\"new\"}'"
        ")");
    ASSERT_TRUE(insert && insert->run());
  }
  log::testing::CaptureOutput capture;
  const auto listed = list("journal.json");
  ASSERT_EQ(ids_of(listed), (std::vector<std::string>{"repeated", "first"}));
  const json::Value expected = payload(R"({"details":{"n":2},"summary":"new","timestamp":2})");
  EXPECT_EQ(listed[0].payload, expected);
  // A repeated key is not damage: the row is listed without the warning that an unreadable row
  // causes.
  EXPECT_TRUE(capture.find(log::Level::warn, "repeated").empty());

  const auto found = run(find_history_entry(store(), "journal.json", "repeated"));
  ASSERT_TRUE(found) << found.error().display();
  ASSERT_TRUE(*found);
  EXPECT_EQ(**found, expected);
}

TEST_F(StoreTest, AFifthStatementWaitsForAFreeConnectionAndFailsWhenNoneComes) {
  PoolSettings settings;
  // Short enough for a quick test, yet well above the 50 ms after which a lease is given back
  // further down.
  settings.acquire_timeout = 300ms;
  open(settings);
  std::vector<ConnectionPool::Lease> held;
  // Four leases use up the pool, so the listing that follows can only wait for a connection.
  for (int i = 0; i < 4; ++i) {
    auto lease = store().pool()->acquire();
    ASSERT_TRUE(lease) << lease.error();
    held.push_back(std::move(*lease));
  }
  const auto started = std::chrono::steady_clock::now();
  const auto listed = run(list_history_entries(store(), "journal.json"));
  // Only the lower bound is checked: the call must have waited the full time, and a slow machine
  // may take longer.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(),
            core::AppError::operation(
                "Failed to get connection from pool: timed out waiting for connection"));

  // A connection given back in time reaches the waiter.
  auto waiter = std::async(std::launch::async, [&] { return store().pool()->acquire(); });
  // Gives the other thread time to begin waiting. If it starts late it simply finds the free
  // connection, so the outcome does not depend on this delay.
  std::this_thread::sleep_for(50ms);
  // Destroying the lease hands its connection back, about 50 ms into a wait that may last 300 ms.
  held.pop_back();
  EXPECT_TRUE(waiter.get());
}

TEST_F(StoreTest, IdleConnectionsAreClosedAndOneIsKeptReady) {
  PoolSettings settings;
  // The sweep runs more often than connections expire, so an idle one is noticed soon after its 50
  // ms are over.
  settings.idle_timeout = 50ms;
  settings.sweep_interval = 20ms;
  open(settings);
  {
    std::vector<ConnectionPool::Lease> held;
    // The vector keeps the earlier leases alive, so each acquire has to take another connection.
    for (int i = 0; i < 3; ++i) held.push_back(std::move(*store().pool()->acquire()));
    // While all three are lent out the sweeper may already have opened a fourth to keep ready.
    EXPECT_GE(store().pool()->open_count(), 3u);
    EXPECT_LE(store().pool()->open_count(), 4u);
  }
  // The sweeper closes the three once they idled too long and opens one to keep ready; that
  // one expires and is replaced in turn, so the two counts are looked at together.
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  bool settled = false;
  while (!settled && std::chrono::steady_clock::now() < give_up) {
    // One open and one idle means that the only connection left is ready and not lent out. Polling
    // with a generous deadline avoids tying the test to the exact moment of a sweep.
    settled = store().pool()->open_count() == 1 && store().pool()->idle_count() == 1;
    if (!settled) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(settled) << store().pool()->open_count() << " open, " << store().pool()->idle_count()
                       << " idle";
  // The pool must still serve a write after its connections were closed and replaced.
  upsert("journal.json", "after", R"({"timestamp":1})");
}

TEST_F(StoreTest, ABusyDatabaseIsReportedWithAWarning) {
  PoolSettings settings;
  settings.busy_timeout_ms = 50;
  open(settings);
  auto writer = raw_connection(database());
  // BEGIN IMMEDIATE takes the write lock at once, without writing anything. The store's upsert
  // then finds the database locked and gives up after the 50 ms set above.
  ASSERT_TRUE(writer.execute("BEGIN IMMEDIATE;"));
  log::testing::CaptureOutput capture;
  const auto done = run(upsert_history_entry(store(), "journal.json", "a", payload("{}")));
  ASSERT_FALSE(done);
  EXPECT_TRUE(
      done.error().message().starts_with("Failed to persist history entry: database is locked"))
      << done.error().message();
  const auto warnings = capture.find(log::Level::warn, "busy");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].target, "history");
  EXPECT_EQ(warnings[0].message,
            "Failed to persist history entry: SQLite database is busy; operation will wait up to "
            "5000ms");
  // Releases the lock; the same upsert now succeeds through the same store, so the earlier failure
  // left nothing blocked.
  ASSERT_TRUE(writer.execute("COMMIT;"));
  EXPECT_TRUE(run(upsert_history_entry(store(), "journal.json", "a", payload("{}"))));
}

TEST_F(StoreTest, OpeningFailuresSayWhichStepFailed) {
  // A plain file where a parent folder is needed makes the very first step, creating the
  // directory, fail.
  pelmor::testing::write_text(folder_ / "file", "not a folder");
  auto under_file = open_history_store(folder_ / "file/history.db");
  ASSERT_FALSE(under_file);
  EXPECT_TRUE(under_file.error().message().starts_with("Failed to create history directory: "))
      << under_file.error().message();

  PoolSettings settings;
  settings.acquire_timeout = 200ms;
  // Here the parent folder exists, so the directory step passes, but the database path is itself a
  // folder and SQLite cannot open it. The failure therefore belongs to the pool, and the short
  // acquire timeout limits the wait for it.
  std::filesystem::create_directories(folder_ / "a-folder");
  log::testing::CaptureOutput capture;
  auto folder = open_history_store(folder_ / "a-folder", settings);
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().message().starts_with(
      "Failed to create connection pool: timed out waiting for connection: "))
      << folder.error().message();
  EXPECT_GE(capture.count(log::Level::error), 1u);
}

// A link or a hard link planted at the database or at a companion file is never opened: it is
// answered as a damaged store file is. The name is moved aside as "<name>.corrupt" (the entry
// itself: a link stays a link, a hard link keeps the outside file's bytes), one warning says so,
// and the store opens at once (no wait for a refusal that stands) with a database of its own. A
// companion file alone costs nothing of the database: its rows are still there; the database
// itself costs the history view, never the start.
TEST_F(StoreTest, ALinkAtTheDatabaseOrItsCompanionFilesIsMovedAsideAndTheStoreOpens) {
  // `suffix` is appended to the database path, so an empty one means the database itself. `hard`
  // chooses a hard link instead of a symbolic one.
  struct Case {
    const char* suffix;
    bool hard = false;
  };
  for (const Case c : {Case{""}, Case{"-wal"}, Case{"-shm"}, Case{"", true}, Case{"-wal", true},
                       Case{"-shm", true}}) {
    SCOPED_TRACE(std::string("history.db") + c.suffix + (c.hard ? " (hard link)" : " (link)"));
    const bool companion = *c.suffix != '\0';
    // An empty file would be taken for an empty database, a few bytes for a journal to overwrite.
    const std::string bytes = companion || !c.hard ? std::string("mine") : std::string();
    pelmor::testing::TempFolder outside;
    pelmor::testing::write_text(outside / "secret.txt", bytes);
    // The cases share one folder; clearing it keeps the ".corrupt" names and rows of one case out
    // of the next.
    ASSERT_FALSE(pelmor::testing::remove_tree(folder_ / "history"));
    std::filesystem::create_directories(folder_ / "history");
    // Only a companion case needs a database beforehand, since its row must survive. In the other
    // cases the link takes the place of the database.
    if (companion) {
      // A database with a row, closed again (SQLite removes its journal at the last close).
      auto first = open_history_store(database(), PoolSettings{});
      ASSERT_TRUE(first) << first.error().display();
      ASSERT_TRUE(run(upsert_history_entry(**first, "a.json", "1", payload(R"({"timestamp":5})"))));
    }
    auto link = database();
    link += c.suffix;
    // A link cannot be made over an existing name. Removing a name that is not there is no error,
    // so this works whether or not SQLite left the file behind.
    std::filesystem::remove(link);
    const std::error_code made =
        c.hard ? pelmor::testing::make_hard_link(outside / "secret.txt", link)
               : pelmor::testing::make_file_symlink(outside / "secret.txt", link);
    // Making a link can need a privilege or a suitable file system. The skip returns from the
    // whole test, so the remaining cases are not tried either.
    if (made) GTEST_SKIP() << "this link cannot be made here: " << made.message();

    log::testing::CaptureOutput capture;
    auto opened = open_history_store(database(), PoolSettings{});
    ASSERT_TRUE(opened) << opened.error().display();
    EXPECT_EQ(capture.find(log::Level::warn, "moved aside").size(), 1u);
    auto aside = link;
    aside += ".corrupt";
    EXPECT_EQ(std::filesystem::is_symlink(aside), !c.hard) << aside;
    // symlink_status looks at the entry itself, so the check holds for the moved name and not for
    // the file it leads to.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(aside))) << aside;
    EXPECT_EQ(pelmor::testing::read_text(outside / "secret.txt"), bytes);
    const auto listed = run(list_history_entries(**opened, "a.json"));
    ASSERT_TRUE(listed) << listed.error().display();
    // With only a companion moved, row 1 is still listed. With the database moved, the store
    // starts on a new, empty one.
    EXPECT_EQ(ids_of(*listed),
              companion ? std::vector<std::string>{"1"} : std::vector<std::string>{});
    EXPECT_TRUE(run(upsert_history_entry(**opened, "a.json", "2", payload(R"({"timestamp":6})"))));
    // Closes the store, which lets SQLite write its journal back and clean up. The outside file is
    // compared once more afterwards, because those writes come later than the first comparison.
    opened->reset();
    EXPECT_EQ(pelmor::testing::read_text(outside / "secret.txt"), bytes);
    EXPECT_FALSE(std::filesystem::is_symlink(database()));
  }
}

// The database moved aside takes its companion files along: a journal left from it would be
// replayed into the new database.
TEST_F(StoreTest, ADatabaseMovedAsideTakesItsCompanionFilesAlong) {
  pelmor::testing::TempFolder outside;
  pelmor::testing::write_text(outside / "secret.txt", "mine");
  std::filesystem::create_directories(folder_ / "history");
  auto wal = database();
  wal += "-wal";
  // An ordinary file, unlike the links of the test above, so it is moved only because the database
  // beside it is.
  pelmor::testing::write_text(wal, "not this database's journal");
  if (auto error = pelmor::testing::make_file_symlink(outside / "secret.txt", database())) {
    GTEST_SKIP() << "a file symlink cannot be made here: " << error.message();
  }
  auto opened = open_history_store(database(), PoolSettings{});
  ASSERT_TRUE(opened) << opened.error().display();
  auto wal_aside = wal;
  wal_aside += ".corrupt";
  EXPECT_EQ(pelmor::testing::read_text(wal_aside), "not this database's journal");
  auto db_aside = database();
  db_aside += ".corrupt";
  EXPECT_TRUE(std::filesystem::is_symlink(db_aside));
  EXPECT_EQ(pelmor::testing::read_text(outside / "secret.txt"), "mine");
}

// The history folder of a data folder swapped for a junction between two openings of the store:
// the second is refused (SQLite opens its files itself, by path) and the junction's target gets
// no database, journal or index.
TEST_F(StoreTest, AHistoryFolderSwappedForAJunctionIsNeverOpenedThrough) {
  auto root = windows::VerifiedFolder::open(folder_.path());
  ASSERT_TRUE(root) << root.error().message();
  // Kept in a named local until the end of the test, so both openings take place while it exists.
  const auto trust = windows::trust_data_folder(*root);
  std::filesystem::create_directories(folder_ / "history");
  {
    // The block closes the store before the rename; Windows does not let a folder be renamed while
    // files inside it are open.
    auto first = open_history_store(database(), PoolSettings{});
    ASSERT_TRUE(first) << first.error().display();
    ASSERT_TRUE(run(upsert_history_entry(**first, "a.json", "1", payload(R"({"timestamp":5})"))));
  }
  pelmor::testing::TempFolder outside;
  std::filesystem::rename(folder_ / "history", folder_ / "history.moved");
  if (auto error = pelmor::testing::make_junction(outside.path(), folder_ / "history")) {
    GTEST_SKIP() << "a junction cannot be made here: " << error.message();
  }
  // The path is the same as for the first opening, but its folder now leads elsewhere. An error
  // alone would not be enough: the target must also stay empty, so nothing may be created before
  // the refusal.
  auto second = open_history_store(database(), PoolSettings{});
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().display().find("link"), std::string::npos) << second.error().display();
  EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
}

// A path that starts with "file:" is a plain path, not a URI whose "mode=memory" would lose
// every row at the close.
TEST_F(StoreTest, AFileColonPathIsAPlainPath) {
  // Where "c:" is read as a root name, a colon has a meaning of its own in paths and the odd name
  // below cannot be created.
  if (std::filesystem::path("c:x").has_root_name()) {
    GTEST_SKIP() << "':' cannot be part of a file name with these path rules";
  }
  const auto previous = std::filesystem::current_path();
  // The path must begin with "file:" to be mistaken for a URI, so it has to be relative, and the
  // working directory decides where it lands. That directory is shared by the whole process and is
  // put back at the end.
  std::filesystem::current_path(folder_.path());
  {
    const std::filesystem::path odd = "file:history.db?mode=memory";
    {
      auto opened = open_history_store(odd);
      ASSERT_TRUE(opened) << opened.error().display();
      auto done = run(upsert_history_entry(**opened, "a.json", "1", payload(R"({"timestamp":5})")));
      ASSERT_TRUE(done) << done.error().display();
    }
    // The first store is closed by now. A database in memory would have vanished with it, so
    // finding row 1 again proves that it was written to disk.
    auto reopened = open_history_store(odd);
    ASSERT_TRUE(reopened) << reopened.error().display();
    const auto listed = run(list_history_entries(**reopened, "a.json"));
    ASSERT_TRUE(listed);
    EXPECT_EQ(ids_of(*listed), std::vector<std::string>{"1"});
    // The whole text is the file's name, including the part from the question mark on.
    EXPECT_TRUE(std::filesystem::is_regular_file(folder_ / "file:history.db?mode=memory"));
  }
  // Set back only after the inner block has closed the reopened store, whose path is relative to
  // the temporary folder.
  std::filesystem::current_path(previous);
}

}  // namespace
}  // namespace pelmor::history
