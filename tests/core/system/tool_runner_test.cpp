// The child-process runner's exit-code policy and its messages, on the simulated machine.
#include "core/system/tool_runner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/log/testing/capture_output.hpp"
#include "core/runtime/blocking.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/runtime/virtual_clock.hpp"
#include "core/windows/sim/sim_machine.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace pelmor::core {
namespace {

using ::testing::HasSubstr;

constexpr std::string_view kTool = "C:\\Windows\\System32\\tool.exe";

class CommandTest : public ::testing::Test {
 protected:
  CommandTest() {
    sim_.known_folders().set(windows::KnownFolder::windows, "C:\\Windows");
    sim_.known_folders().set(windows::KnownFolder::system, "C:\\Windows\\System32");
  }

  base::Result<CommandOutput, AppError> run(std::vector<std::string> arguments = {"/x"}) {
    return run_command(sim_.child_processes(), system_tool_resolver(sim_.machine().known_folders()),
                       "tool", arguments, true);
  }

  AppError policy_error(CommandOutput output, std::optional<std::int32_t> allowed = {}) {
    auto checked = ensure_command_success("tool", {"/x"}, output, allowed);
    EXPECT_FALSE(checked);
    return checked ? AppError() : checked.error();
  }

  windows::sim::SimMachine sim_;
};

TEST_F(CommandTest, ToolsComeFromTheSystemFolders) {
  ToolResolver resolve = system_tool_resolver(sim_.machine().known_folders());
  EXPECT_EQ(resolve("shutdown"), "C:\\Windows\\System32\\shutdown.exe");
  EXPECT_EQ(resolve("taskkill"), "C:\\Windows\\System32\\taskkill.exe");
  EXPECT_EQ(resolve("explorer.exe"), "C:\\Windows\\explorer.exe");
  EXPECT_EQ(resolve("D:\\Tools\\x.exe"), "D:\\Tools\\x.exe");
}

TEST_F(CommandTest, RunsTheResolvedPathAndReturnsAnyExitCode) {
  sim_.child_processes().script(kTool, {.exit_code = 3, .stdout_bytes = "out", .stderr_bytes = ""});
  log::testing::CaptureOutput log;
  auto output = run({"/a", "two words"});
  ASSERT_TRUE(output);
  EXPECT_EQ(output->exit_code, 3);
  EXPECT_EQ(output->stdout_bytes, "out");
  auto starts = sim_.child_processes().starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].program, kTool);
  EXPECT_EQ(starts[0].arguments, (std::vector<std::string>{"/a", "two words"}));
  EXPECT_TRUE(starts[0].hide_window);
  auto warnings = log.find(log::Level::warn, "Command exited with non-zero status");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].target, "command");
  EXPECT_EQ(warnings[0].field_text("command"), "tool /a two words");
  EXPECT_EQ(warnings[0].field_text("stdout"), "out");
  EXPECT_EQ(warnings[0].field_text("stderr"), "");
}

TEST_F(CommandTest, MissingProgramFailsToExecuteWithoutAWarning) {
  log::testing::CaptureOutput log;
  auto output = run();
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().display(),
            "Operation failed: Failed to execute tool /x: The system cannot find the file "
            "specified. (0x80070002)");
  EXPECT_EQ(log.count(log::Level::warn), 0u);
}

TEST_F(CommandTest, PolicyDetailTable) {
  struct Case {
    CommandOutput output;
    std::string message;
  };
  const Case cases[] = {
      {{1, "  only stdout\r\n", ""}, "Command `tool /x` exited with code Some(1): only stdout"},
      {{1, "", ""}, "Command `tool /x` exited with code Some(1): No output captured"},
      {{5, "a line", " \t\n"}, "Command `tool /x` exited with code Some(5): a line"},
      {{2, "out", "err"}, "Command `tool /x` exited with code Some(2): err"},
      {{-1, "bad \xff byte", ""},
       "Command `tool /x` exited with code Some(-1): bad \xEF\xBF\xBD byte"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(policy_error(c.output), AppError::operation(c.message)) << c.message;
  }
}

TEST_F(CommandTest, AllowedCodeSucceedsWithAWarningAndATrace) {
  sim_.child_processes().script(kTool, {.exit_code = 128, .stdout_bytes = "", .stderr_bytes = ""});
  log::testing::CaptureOutput log;
  auto output = run();
  ASSERT_TRUE(output);
  EXPECT_TRUE(ensure_command_success("tool", {"/x"}, *output, 128));
  EXPECT_EQ(log.count(log::Level::warn), 1u);
  auto traces = log.find(log::Level::trace, "Command exit code allowed by policy");
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0].target, "command");
  EXPECT_TRUE(ensure_command_success("tool", {}, {0, "", ""}, std::nullopt));
  EXPECT_THAT(policy_error({128, "", ""}, 1).display(), HasSubstr("Some(128)"));
}

using Ran = std::optional<base::Result<CommandOutput, AppError>>;

// The runner on the blocking pool, as its callers run it, with a limit of 60 s.
asio::awaitable<void> run_limited(windows::ChildProcesses& children, const ToolResolver& resolve,
                                  std::vector<std::string> arguments, Ran* out) {
  const auto job = [&] {
    return run_command(children, resolve, "tool", arguments, true, std::chrono::seconds(60));
  };
  auto ran = co_await runtime::run_blocking(std::ref(job));
  *out = std::move(*ran);
}

TEST(CommandTimeLimit, AToolStillRunningAtTheLimitIsEndedThenOnTheRuntimesClock) {
  using namespace std::chrono_literals;
  runtime::VirtualClock clock;
  runtime::RuntimeOptions options;
  options.worker_threads = 1;
  options.virtual_clock = &clock;
  runtime::Runtime runtime(options);
  windows::sim::SimMachine sim;
  sim.known_folders().set(windows::KnownFolder::system, "C:\\Windows\\System32");
  const ToolResolver resolve = system_tool_resolver(sim.machine().known_folders());
  auto& children = sim.child_processes();
  children.script(kTool, {0, "done", ""});
  children.script_timing(kTool, {.duration = 90s});
  children.script_timing(kTool, {.duration = 60s}, std::vector<std::string>{"/just"});
  children.script_timing(kTool, {.duration = 2s}, std::vector<std::string>{"/quick"});
  children.script_timing(kTool, {.hangs = true}, std::vector<std::string>{"/hang"});
  const struct {
    const char* argument;
    std::chrono::seconds ends_after;
    bool times_out;
  } cases[] = {{"/quick", 2s, false}, {"/just", 60s, false}, {"/slow", 60s, true},
               {"/hang", 60s, true}};
  for (const auto& c : cases) {
    children.clear_starts();
    Ran ran;
    runtime::spawn(runtime, run_limited(children, resolve, {c.argument}, &ran));
    clock.advance(c.ends_after - 1ms);
    EXPECT_FALSE(ran) << c.argument;
    clock.advance(1ms);
    ASSERT_TRUE(ran) << c.argument;
    ASSERT_EQ(children.starts().size(), 1u);
    EXPECT_EQ(children.starts()[0].ended_by_limit, c.times_out) << c.argument;
    if (c.times_out) {
      ASSERT_FALSE(*ran) << c.argument;
      EXPECT_EQ(ran->error().display(),
                std::string("Operation failed: Command `tool ") + c.argument +
                    "` timed out after 60 s");
    } else {
      ASSERT_TRUE(*ran) << c.argument;
      EXPECT_EQ((*ran)->stdout_bytes, "done");
    }
  }
  runtime.shutdown();
}

TEST(CapturedText, TrimsAndDropsEmpty) {
  EXPECT_EQ(captured_text(""), std::nullopt);
  EXPECT_EQ(captured_text(" \r\n\t"), std::nullopt);
  EXPECT_EQ(captured_text(" x y \n"), "x y");
  EXPECT_EQ(command_display("taskkill", {"/f", "/im", "explorer.exe"}),
            "taskkill /f /im explorer.exe");
}

}  // namespace
}  // namespace pelmor::core
