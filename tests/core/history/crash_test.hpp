#pragma once

// What the killed-writer test does the same way on every platform: the writer's appends, and
// the checks of the database it leaves behind. Starting and killing the writer is the
// platform's own part.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "core/history/entry_with_id.hpp"
#include "history_fixture.hpp"

namespace pelmor::history::testing {

// Where the test tells the writer it starts which database to write.
inline constexpr const char* kCrashDatabaseVariable = "PELMOR_HISTORY_CRASH_DB";

// The writer's work: appends large entries to the database at `database` until it is killed.
inline void write_until_killed(const char* database) {
  runtime::Runtime runtime;
  auto store = open_history_store(database);
  ASSERT_TRUE(store);
  for (int i = 0;; ++i) {
    auto entry = journal_entry("child-" + std::to_string(i), OperationJournalFeature::kCleaner,
                               std::string(2000, 'x'));
    auto done = runtime::block_on(runtime, append_journal_entry(**store, std::move(entry)));
    ASSERT_TRUE(done);
  }
}

// The rows on a connection of its own, as the writer sees them; -1 when they cannot be counted.
inline std::int64_t rows_in(const std::filesystem::path& database) {
  auto connection = sqlite::Connection::open(database);
  if (!connection || !connection->set_busy_timeout(1000)) return -1;
  auto count = connection->prepare("SELECT count(*) FROM history_entries");
  if (!count || !count->step().value_or(false)) return -1;
  return count->column_int64(0);
}

class CrashTest : public HistoryTest {
 protected:
  // Waits, for a minute at most, until the writer has `count` rows in the database.
  void wait_for_rows(std::int64_t count) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (rows_in(database()) < count && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Opens the database the killed writer left: SQLite finds it intact, the journal reads back
  // `at_least` entries (and no more than `at_most`), and a new entry `appended_id` goes in.
  void check_reopened(std::size_t at_least, std::optional<std::size_t> at_most,
                      const std::string& appended_id) {
    open();
    {
      auto lease = store().pool()->acquire();
      ASSERT_TRUE(lease);
      auto check = (*lease)->prepare("PRAGMA integrity_check;");
      ASSERT_TRUE(check);
      ASSERT_TRUE(check->step().value_or(false));
      EXPECT_EQ(check->column_text(0), "ok");
    }
    const auto entries = run(read_journal_entries(store(), std::nullopt));
    ASSERT_TRUE(entries) << entries.error().display();
    EXPECT_GE(entries->size(), at_least);
    if (at_most) {
      EXPECT_LE(entries->size(), *at_most);
    }
    EXPECT_TRUE(run(append_journal_entry(
        store(), journal_entry(appended_id, OperationJournalFeature::kBooster))));
  }
};

}  // namespace pelmor::history::testing
