/*
 * Exercises the supervisor that registers background tasks, logs their start and end, and drops
 * ended ones in a periodic cleanup pass. Time comes from a virtual clock, so a test spawns, waits
 * until the runtime is idle, and then advances the clock to reach a task's end or a pass. Results
 * are read from the captured log and from the supervisor's count and names of registered tasks. A
 * task that has ended stays registered until the next pass, so completion and finalization are
 * checked separately.
 */
#include "context/supervisor.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "core/log/testing/capture_output.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/signal.hpp"
#include "core/runtime/timer.hpp"
#include "core/runtime/virtual_clock.hpp"

namespace pelmor::context {
namespace {

using namespace std::chrono_literals;

// Gives each test a runtime with two workers driven by a virtual clock. A supervisor local to a
// test body is destroyed before this destructor shuts the runtime down, so a task still asleep
// then, such as a 24 h one, outlives it.
class SupervisorTest : public ::testing::Test {
 protected:
  SupervisorTest() : runtime_(options()) {}
  ~SupervisorTest() override { runtime_.shutdown(); }

  // Called while `runtime_` is being initialized, so it may use only members declared before that
  // one.
  runtime::RuntimeOptions options() {
    runtime::RuntimeOptions options;
    options.worker_threads = 2;
    options.virtual_clock = &clock_;
    return options;
  }

  static asio::awaitable<void> quick() { co_return; }
  static asio::awaitable<void> sleeps(std::chrono::nanoseconds d) {
    co_await runtime::sleep_for(d);
  }
  static asio::awaitable<int> returns_value() { co_return 7; }

  // Keeps only the events of the supervisor's log target, in order, so that other output cannot
  // shift the indexes or spoil a check for silence.
  std::vector<std::string> messages(const log::testing::CaptureOutput& capture) const {
    std::vector<std::string> out;
    for (const auto& event : capture.events()) {
      if (event.target == "pelmor::app::context") out.push_back(event.message);
    }
    return out;
  }

  // Must stay declared before `runtime_`: the runtime keeps a pointer to the clock, and members
  // are destroyed in reverse order, so the clock goes last.
  runtime::VirtualClock clock_;
  runtime::Runtime runtime_;
};

TEST_F(SupervisorTest, FirstSpawnStartsTheCleanupWorkerThenRegistersTheTask) {
  log::testing::CaptureOutput capture;
  TaskSupervisor supervisor(runtime_);
  supervisor.spawn_background_task("cleaner-history:writer", sleeps(1s));
  // Returns although the task still has 1 s to sleep: a sleeper on the virtual clock counts as
  // idle until the clock is advanced.
  runtime_.wait_idle();
  const auto lines = messages(capture);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Task supervisor cleanup worker started");
  EXPECT_EQ(lines[1], "Background task started");
  const auto started = capture.find(log::Level::debug, "Background task started");
  EXPECT_EQ(started[0].field_text("task"), "cleaner-history:writer");
  EXPECT_EQ(started[0].field_text("active_tasks"), "1");

  supervisor.spawn_background_task("startup:background", quick());
  runtime_.wait_idle();
  // The text is matched as a part of the message. Still one match after the second spawn, so the
  // worker is started once per supervisor.
  EXPECT_EQ(capture.find(log::Level::debug, "cleanup worker started").size(), 1u);
  // The first task is still asleep because the clock has not moved, so the second start counts 2.
  EXPECT_EQ(
      capture.find(log::Level::debug, "Background task started")[1].field_text("active_tasks"),
      "2");
}

TEST_F(SupervisorTest, EndedTasksAreFinalizedByTheNextCleanupPass) {
  log::testing::CaptureOutput capture;
  TaskSupervisor supervisor(runtime_);
  // Ends at 1.2 s, between two passes, which leaves a gap where the task is completed but not yet
  // finalized.
  supervisor.spawn_background_task("performance-mode:restore", sleeps(1200ms));
  runtime_.wait_idle();
  clock_.advance(1200ms);
  EXPECT_TRUE(capture.contains(log::Level::debug, "Background task completed"));
  // Ended but still registered until the pass.
  EXPECT_EQ(supervisor.active_tasks(), 1u);
  EXPECT_FALSE(capture.contains(log::Level::debug, "Background task finalized"));
  clock_.advance(3800ms);  // the pass at 5 s
  EXPECT_EQ(supervisor.active_tasks(), 0u);
  const auto finalized = capture.find(log::Level::debug, "Background task finalized");
  ASSERT_EQ(finalized.size(), 1u);
  EXPECT_EQ(finalized[0].field_text("task"), "performance-mode:restore");
  // The duration runs to the pass that finalizes the task, 1200 + 3800 = 5000 ms, not to its end
  // at 1200 ms.
  EXPECT_EQ(finalized[0].field_text("duration_ms"), "5000");
}

TEST_F(SupervisorTest, TwoTasksWithOneNameAreTrackedApart) {
  log::testing::CaptureOutput capture;
  TaskSupervisor supervisor(runtime_);
  // Same name, different lengths: if entries were keyed by name, the second spawn would displace
  // the first and the count would be 1.
  supervisor.spawn_background_task("uninstaller:workflow:scan:job-1", sleeps(10s));
  supervisor.spawn_background_task("uninstaller:workflow:scan:job-1", sleeps(20s));
  runtime_.wait_idle();
  EXPECT_EQ(supervisor.active_tasks(), 2u);
  EXPECT_EQ(supervisor.task_names(), (std::vector<std::string>{"uninstaller:workflow:scan:job-1",
                                                               "uninstaller:workflow:scan:job-1"}));
  // The first task ends at 10 s and is finalized within this same advance; the other stays
  // registered until 20 s.
  clock_.advance(10s);
  EXPECT_EQ(supervisor.active_tasks(), 1u);
  clock_.advance(10s);
  EXPECT_EQ(supervisor.active_tasks(), 0u);
  EXPECT_EQ(capture.find(log::Level::debug, "Background task completed").size(), 2u);
  EXPECT_EQ(capture.find(log::Level::debug, "Background task finalized").size(), 2u);
}

TEST_F(SupervisorTest, APassWithNothingEndedWritesNothing) {
  TaskSupervisor supervisor(runtime_);
  supervisor.spawn_background_task("system-metrics:cpu", sleeps(24h));
  runtime_.wait_idle();
  // Made after the spawn, so the start messages are not in it and any event seen comes from the
  // passes during the 30 s.
  log::testing::CaptureOutput capture;
  clock_.advance(30s);
  EXPECT_TRUE(messages(capture).empty());
  EXPECT_EQ(supervisor.active_tasks(), 1u);
}

TEST_F(SupervisorTest, ResultsOfBodiesAreDropped) {
  log::testing::CaptureOutput capture;
  TaskSupervisor supervisor(runtime_);
  // The body yields an int, 7; the supervisor accepts it and still logs a plain completion.
  supervisor.spawn_background_task("auth:post-auth-bootstrap:login", returns_value());
  runtime_.wait_idle();
  EXPECT_TRUE(capture.contains(log::Level::debug, "Background task completed"));
}

TEST_F(SupervisorTest, ShutdownAbortsWhatStillRuns) {
  log::testing::CaptureOutput capture;
  TaskSupervisor supervisor(runtime_);
  supervisor.spawn_background_task("performance-mode:timer", sleeps(24h));
  runtime_.wait_idle();
  // Shut down here so the abort can be seen in the log; the fixture's destructor calls shutdown a
  // second time.
  runtime_.shutdown();
  const auto aborted = capture.find(log::Level::warn, "Background task aborted");
  ASSERT_EQ(aborted.size(), 1u);
  EXPECT_EQ(aborted[0].field_text("task"), "performance-mode:timer");
}

// Four threads spawn 25 tasks each under one name, so a lost or shared entry would show as a count
// below 100.
TEST_F(SupervisorTest, SpawningFromManyThreadsGivesEveryTaskItsOwnEntry) {
  TaskSupervisor supervisor(runtime_);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) supervisor.spawn_background_task("x:y", sleeps(1s));
    });
  }
  for (auto& thread : threads) thread.join();
  runtime_.wait_idle();
  EXPECT_EQ(supervisor.active_tasks(), 100u);
  // The tasks end at 1 s, and the pass at 5 s then clears all 100 in one go.
  clock_.advance(5s);
  EXPECT_EQ(supervisor.active_tasks(), 0u);
}

TEST_F(SupervisorTest, WorkWithoutASupervisorRunsPlainAndBuildsNoName) {
  log::testing::CaptureOutput capture;
  int names_built = 0;
  bool ran = false;
  // Passed as a callable so the string is built only when there is a supervisor to use it; the
  // counter shows whether it ran.
  const auto name = [&names_built] {
    ++names_built;
    return task_names::workflow_scan("job-7");
  };
  // The flag is a parameter, not a capture: the lambda object is gone after this statement, while
  // the coroutine keeps its parameters in its own frame until it runs.
  auto body = [](bool& done) -> asio::awaitable<void> {
    done = true;
    co_return;
  }(ran);
  spawn_tracked_or_plain(nullptr, runtime_, name, std::move(body));
  runtime_.wait_idle();
  EXPECT_TRUE(ran);
  EXPECT_EQ(names_built, 0);
  EXPECT_TRUE(messages(capture).empty());

  // The same call with a supervisor builds the name once and registers the task under it.
  TaskSupervisor supervisor(runtime_);
  spawn_tracked_or_plain(&supervisor, runtime_, name, sleeps(1s));
  runtime_.wait_idle();
  EXPECT_EQ(names_built, 1);
  EXPECT_EQ(supervisor.task_names(), std::vector<std::string>{"uninstaller:workflow:scan:job-7"});
}

TEST(TaskNamesTest, AreTheAreaAndTaskWithTheJobAfterAColon) {
  EXPECT_EQ(task_names::workflow_monitor("42"), "uninstaller:workflow:monitor:42");
  EXPECT_EQ(task_names::workflow_scan("42"), "uninstaller:workflow:scan:42");
  EXPECT_EQ(task_names::post_auth_bootstrap("verify_2fa"), "auth:post-auth-bootstrap:verify_2fa");
  EXPECT_EQ(task_names::oauth_post_auth_bootstrap("oauth_registration"),
            "auth:oauth-post-auth-bootstrap:oauth_registration");
  // Paired by index with `expected`, twelve names each. The loop takes its bound from this array,
  // so a name added here needs its text at the same position there.
  const std::string_view fixed[] = {task_names::kStartupBackground,
                                    task_names::kPerformanceModeTimer,
                                    task_names::kPerformanceModeRestore,
                                    task_names::kWorkflowRestore,
                                    task_names::kCleanerHistoryWriter,
                                    task_names::kBackgroundTokenRefresh,
                                    task_names::kMetricsCpu,
                                    task_names::kMetricsMemory,
                                    task_names::kMetricsNetwork,
                                    task_names::kMetricsStorage,
                                    task_names::kMetricsNvidia,
                                    task_names::kMetricsAmd};
  const std::string_view expected[] = {
      "startup:background",           "performance-mode:timer", "performance-mode:restore",
      "uninstaller:workflow:restore", "cleaner-history:writer", "auth:background-token-refresh",
      "system-metrics:cpu",           "system-metrics:memory",  "system-metrics:network",
      "system-metrics:storage",       "system-metrics:nvidia",  "system-metrics:amd"};
  for (std::size_t i = 0; i < std::size(fixed); ++i) EXPECT_EQ(fixed[i], expected[i]);
}

}  // namespace
}  // namespace pelmor::context
