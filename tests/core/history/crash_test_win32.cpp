// A writer killed in the middle of its writes must leave a database that opens and reads. The
// writer is this test program itself, started again to run only the disabled writer test, and
// ended with "taskkill /F", which terminates it without any chance to clean up.
#include <gtest/gtest.h>
#include <process.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "core/history/entry_with_id.hpp"
#include "history_fixture.hpp"

namespace pelmor::history {
namespace {

using namespace std::chrono_literals;
using testing::HistoryTest;

constexpr const char* kDatabaseVariable = "PELMOR_HISTORY_CRASH_DB";

// Runs only in the child: appends without end.
TEST(CrashWriter, DISABLED_WritesForever) {
  const char* database = std::getenv(kDatabaseVariable);
  ASSERT_NE(database, nullptr);
  {
    std::ofstream pid_file(std::string(database) + ".pid");
    pid_file << _getpid();
  }
  runtime::Runtime runtime;
  auto store = open_history_store(database);
  ASSERT_TRUE(store);
  for (int i = 0;; ++i) {
    auto entry = testing::journal_entry("child-" + std::to_string(i),
                                        OperationJournalFeature::kCleaner, std::string(2000, 'x'));
    auto done = runtime::block_on(runtime, append_journal_entry(**store, std::move(entry)));
    ASSERT_TRUE(done);
  }
}

std::int64_t rows_in(const std::filesystem::path& database) {
  auto connection = sqlite::Connection::open(database);
  if (!connection || !connection->set_busy_timeout(1000)) return -1;
  auto count = connection->prepare("SELECT count(*) FROM history_entries");
  if (!count || !count->step().value_or(false)) return -1;
  return count->column_int64(0);
}

class CrashTest : public HistoryTest {};

TEST_F(CrashTest, TheDatabaseSurvivesAWriterKilledMidWrite) {
  open();
  store_.reset();
  const std::string path = database().string();
  ASSERT_EQ(_putenv_s(kDatabaseVariable, path.c_str()), 0);
  // This program's own path, as the C runtime got it.
  const char* self = __argv[0];
  const intptr_t child = _spawnl(_P_NOWAIT, self, self, "--gtest_filter=CrashWriter.*",
                                 "--gtest_also_run_disabled_tests", nullptr);
  ASSERT_NE(child, -1);

  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (rows_in(database()) < 50 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_GE(rows_in(database()), 50) << "the writer did not get going";
  std::this_thread::sleep_for(30ms);
  std::string pid;
  std::ifstream(path + ".pid") >> pid;
  ASSERT_FALSE(pid.empty());
  // taskkill succeeds only on a running process, so the writer was still writing. (The exit
  // code a forced end leaves differs between Windows and Wine, so it proves nothing.)
  ASSERT_EQ(std::system(("taskkill /F /PID " + pid + " >NUL 2>&1").c_str()), 0);
  int status = 0;
  ASSERT_EQ(_cwait(&status, child, 0), child);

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
  EXPECT_GE(entries->size(), 50u);
  EXPECT_TRUE(run(append_journal_entry(
      store(), testing::journal_entry("after", OperationJournalFeature::kBooster))));
}

}  // namespace
}  // namespace pelmor::history
