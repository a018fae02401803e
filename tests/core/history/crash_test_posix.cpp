// A writer killed in the middle of its writes must leave a database that opens and reads. The
// writer is this test program itself, started again to run only the disabled writer test (a
// fresh process: forking one that runs threads could copy a lock held mid-operation), and
// killed with SIGKILL, which gives it no chance to clean up.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "crash_test.hpp"

extern char** environ;

namespace pelmor::history {
namespace {

using testing::CrashTest;
using testing::kCrashDatabaseVariable;
using testing::rows_in;

// Runs only in the child: appends without end.
TEST(CrashWriter, DISABLED_WritesForever) {
  const char* database = std::getenv(kCrashDatabaseVariable);
  ASSERT_NE(database, nullptr);
  testing::write_until_killed(database);
}

TEST_F(CrashTest, TheDatabaseSurvivesAWriterKilledMidWrite) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string path = database().string();
  ASSERT_EQ(setenv(kCrashDatabaseVariable, path.c_str(), 1), 0);
  for (int round = 0; round < 3; ++round) {
    const std::int64_t before = round == 0 ? 0 : rows_in(database());
    std::vector<std::string> arguments = {self, "--gtest_filter=CrashWriter.*",
                                          "--gtest_also_run_disabled_tests"};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), environ), 0);

    wait_for_rows(before + 50);
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 15 * round));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own with " << status;

    ASSERT_NO_FATAL_FAILURE(
        check_reopened(static_cast<std::size_t>(std::min<std::int64_t>(before + 50, 1000)), 1000,
                       "after-" + std::to_string(round)));
    store_.reset();
  }
}

}  // namespace
}  // namespace pelmor::history
