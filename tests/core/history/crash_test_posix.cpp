// A writer killed in the middle of its writes must leave a database that opens and reads. The
// writer is this test program itself, started again to run only the disabled writer test (a
// fresh process: forking one that runs threads could copy a lock held mid-operation), and
// killed with SIGKILL, which gives it no chance to clean up.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/history/entry_with_id.hpp"
#include "history_fixture.hpp"

extern char** environ;

namespace pelmor::history {
namespace {

using namespace std::chrono_literals;
using testing::HistoryTest;

constexpr const char* kDatabaseVariable = "PELMOR_HISTORY_CRASH_DB";

// Runs only in the child: appends without end.
TEST(CrashWriter, DISABLED_WritesForever) {
  const char* database = std::getenv(kDatabaseVariable);
  ASSERT_NE(database, nullptr);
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
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string path = database().string();
  ASSERT_EQ(setenv(kDatabaseVariable, path.c_str(), 1), 0);
  for (int round = 0; round < 3; ++round) {
    const std::int64_t before = round == 0 ? 0 : rows_in(database());
    std::vector<std::string> arguments = {self, "--gtest_filter=CrashWriter.*",
                                          "--gtest_also_run_disabled_tests"};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), environ), 0);

    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (rows_in(database()) < before + 50 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 15 * round));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own with " << status;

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
    EXPECT_GE(static_cast<std::int64_t>(entries->size()),
              std::min<std::int64_t>(before + 50, 1000));
    EXPECT_LE(entries->size(), 1000u);
    auto appended = run(
        append_journal_entry(store(), testing::journal_entry("after-" + std::to_string(round),
                                                             OperationJournalFeature::kBooster)));
    EXPECT_TRUE(appended);
    store_.reset();
  }
}

}  // namespace
}  // namespace pelmor::history
