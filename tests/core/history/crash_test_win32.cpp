// A writer killed in the middle of its writes must leave a database that opens and reads. The
// writer is this test program itself, started again to run only the disabled writer test, and
// ended with "taskkill /F", which terminates it without any chance to clean up.
#include <process.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "crash_test.hpp"

namespace pelmor::history {
namespace {

using testing::CrashTest;
using testing::kCrashDatabaseVariable;
using testing::rows_in;

// Runs only in the child: tells its process id, then appends without end.
TEST(CrashWriter, DISABLED_WritesForever) {
  const char* database = std::getenv(kCrashDatabaseVariable);
  ASSERT_NE(database, nullptr);
  {
    std::ofstream pid_file(std::string(database) + ".pid");
    pid_file << _getpid();
  }
  testing::write_until_killed(database);
}

TEST_F(CrashTest, TheDatabaseSurvivesAWriterKilledMidWrite) {
  open();
  store_.reset();
  const std::string path = database().string();
  ASSERT_EQ(_putenv_s(kCrashDatabaseVariable, path.c_str()), 0);
  // This program's own path, as the C runtime got it.
  const char* self = __argv[0];
  const intptr_t child = _spawnl(_P_NOWAIT, self, self, "--gtest_filter=CrashWriter.*",
                                 "--gtest_also_run_disabled_tests", nullptr);
  ASSERT_NE(child, -1);

  wait_for_rows(50);
  ASSERT_GE(rows_in(database()), 50) << "the writer did not get going";
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  std::string pid;
  std::ifstream(path + ".pid") >> pid;
  ASSERT_FALSE(pid.empty());
  // taskkill succeeds only on a running process, so the writer was still writing. (The exit
  // code a forced end leaves differs between Windows and Wine, so it proves nothing.)
  ASSERT_EQ(std::system(("taskkill /F /PID " + pid + " >NUL 2>&1").c_str()), 0);
  int status = 0;
  ASSERT_EQ(_cwait(&status, child, 0), child);

  ASSERT_NO_FATAL_FAILURE(check_reopened(50, std::nullopt, "after"));
}

}  // namespace
}  // namespace pelmor::history
