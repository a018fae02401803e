// A writer killed in the middle of its writes must leave a database that opens and reads.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "core/history/entry_with_id.hpp"
#include "history_fixture.hpp"

namespace pelmor::history {
namespace {

using namespace std::chrono_literals;
using testing::HistoryTest;

// The child appends without end; it never returns to the test.
[[noreturn]] void write_forever(const std::filesystem::path& database, int ready_fd) {
  runtime::Runtime runtime;
  auto store = open_history_store(database);
  if (!store) _exit(2);
  for (int i = 0;; ++i) {
    auto entry = testing::journal_entry("child-" + std::to_string(i),
                                        OperationJournalFeature::kCleaner, std::string(2000, 'x'));
    auto done = runtime::block_on(runtime, append_journal_entry(**store, std::move(entry)));
    if (!done) _exit(3);
    if (i == 50) {
      const char byte = 1;
      (void)!write(ready_fd, &byte, 1);
    }
  }
}

class CrashTest : public HistoryTest {};

TEST_F(CrashTest, TheDatabaseSurvivesAWriterKilledMidWrite) {
  for (int round = 0; round < 3; ++round) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipe_fds[0]);
      write_forever(database(), pipe_fds[1]);
    }
    close(pipe_fds[1]);
    char byte = 0;
    ASSERT_EQ(read(pipe_fds[0], &byte, 1), 1) << "the writer ended before its 50th append";
    close(pipe_fds[0]);
    // Let it get well into further writes, then end it without any chance to clean up.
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
    EXPECT_GE(entries->size(), 51u);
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
