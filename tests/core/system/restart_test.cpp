// The restarts build their tools' exact arguments; nothing is restarted: the simulated machine
// records what would have run.
#include "core/system/restart.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/windows/sim/sim_machine.hpp"

namespace pelmor::core {
namespace {

using Start = windows::sim::SimChildProcesses::Start;

constexpr std::string_view kShutdown = "C:\\Windows\\System32\\shutdown.exe";
constexpr std::string_view kTaskkill = "C:\\Windows\\System32\\taskkill.exe";
constexpr std::string_view kExplorer = "C:\\Windows\\explorer.exe";

class RestartTest : public ::testing::Test {
 protected:
  RestartTest() {
    sim_.known_folders().set(windows::KnownFolder::windows, "C:\\Windows");
    sim_.known_folders().set(windows::KnownFolder::system, "C:\\Windows\\System32");
    children().script(kShutdown, {});
    children().script(kTaskkill, {});
    children().script(kExplorer, {});
  }

  windows::sim::SimChildProcesses& children() { return sim_.child_processes(); }
  RestartTools tools() { return restart_tools(sim_.machine()); }

  windows::sim::SimMachine sim_;
};

TEST_F(RestartTest, DelayComesFromTheEnvironment) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "30"}, {"", "30"}, {" \t ", "30"}, {" 5 ", "5"}, {"soon", "soon"}};
  for (const auto& [value, delay] : cases) {
    ASSERT_TRUE(sim_.environment().set("PELMOR_RESTART_DELAY_SECS", value));
    EXPECT_EQ(restart_delay_text(sim_.environment()), delay);
  }
}

TEST_F(RestartTest, PcRestartRunsShutdownWithItsWindow) {
  ASSERT_TRUE(sim_.environment().set("PELMOR_RESTART_DELAY_SECS", " 5 "));
  ASSERT_TRUE(restart_pc(tools()));
  EXPECT_THAT(children().starts(),
              ::testing::ElementsAre(
                  Start{std::string(kShutdown), {"/r", "/t", "5", "/f"}, false, false, false}));
}

TEST_F(RestartTest, PcRestartErrors) {
  ASSERT_TRUE(sim_.environment().set("PELMOR_RESTART_DELAY_SECS", "soon"));
  children().script(kShutdown, {.exit_code = 87, .stdout_bytes = "", .stderr_bytes = "Bad delay"});
  auto refused = restart_pc(tools());
  ASSERT_FALSE(refused);
  EXPECT_EQ(
      refused.error(),
      AppError::operation("Command `shutdown /r /t soon /f` exited with code Some(87): Bad delay"));

  ASSERT_TRUE(sim_.environment().set("PELMOR_RESTART_DELAY_SECS", std::nullopt));
  sim_.fail_next("child_processes.run", 2);
  auto missing = restart_pc(tools());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            AppError::operation("Failed to initiate PC restart: Operation failed: Failed to "
                                "execute shutdown /r /t 30 /f: The system cannot find the file "
                                "specified. (0x80070002)"));
}

TEST_F(RestartTest, ExplorerRestartEndsTheShellAndStartsOneAsTheUser) {
  log::testing::CaptureOutput log;
  ASSERT_TRUE(restart_explorer(tools()));
  EXPECT_THAT(children().starts(),
              ::testing::ElementsAre(
                  Start{std::string(kTaskkill), {"/f", "/im", "explorer.exe"}, true, false, false},
                  Start{std::string(kExplorer), {}, true, true, true}));
  EXPECT_EQ(log.span_edges().empty(), false);
}

TEST_F(RestartTest, NoExplorerToEndIsFine) {
  children().script(kTaskkill, {.exit_code = 128, .stdout_bytes = "", .stderr_bytes = "not found"});
  ASSERT_TRUE(restart_explorer(tools()));
  EXPECT_EQ(children().starts().size(), 2u);
}

TEST_F(RestartTest, WithoutARunningShellNothingIsEnded) {
  children().set_shell_running(false);
  auto refused = restart_explorer(tools());
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().display(), ::testing::HasSubstr("Cannot restart explorer.exe"));
  EXPECT_TRUE(children().starts().empty());
}

TEST_F(RestartTest, ExplorerRestartErrors) {
  children().script(kTaskkill, {.exit_code = 1, .stdout_bytes = "", .stderr_bytes = "Denied"});
  auto denied = restart_explorer(tools());
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(),
            AppError::operation(
                "Command `taskkill /f /im explorer.exe` exited with code Some(1): Denied"));
  EXPECT_EQ(children().starts().size(), 1u);  // no new Explorer

  children().script(kTaskkill, {});
  sim_.fail_next("child_processes.run", 5);
  auto unrun = restart_explorer(tools());
  ASSERT_FALSE(unrun);
  EXPECT_EQ(unrun.error(), AppError::operation("Failed to kill explorer.exe: Operation failed: "
                                               "Failed to execute taskkill /f /im explorer.exe: "
                                               "Access is denied. (0x80070005)"));

  sim_.fail_next("child_processes.start", 2);
  auto unstarted = restart_explorer(tools());
  ASSERT_FALSE(unstarted);
  EXPECT_EQ(unstarted.error(),
            AppError::operation("Failed to start explorer.exe: Operation failed: Failed to "
                                "execute explorer.exe: The system cannot find the file "
                                "specified. (0x80070002)"));
}

TEST(RestartRequirement, TypeDescription) {
  json::TypeCatalog catalog;
  json::describe<RestartRequirement>(catalog);
  const json::RecordDefinition* definition = catalog.find("RestartRequirement");
  ASSERT_NE(definition, nullptr);
  EXPECT_EQ(definition->doc, " Types of restarts that optimizations can require");
  ASSERT_EQ(definition->variants.size(), 2u);
  EXPECT_EQ(definition->variants[0].name, "Explorer");
  EXPECT_EQ(definition->variants[1].name, "PC");
}

TEST(RestartRequirement, JsonForm) {
  EXPECT_EQ(json::to_text(RestartRequirement::Explorer), "\"Explorer\"");
  EXPECT_EQ(json::to_text(RestartRequirement::PC), "\"PC\"");
  EXPECT_EQ(json::from_text<RestartRequirement>("\"PC\""), RestartRequirement::PC);
  EXPECT_FALSE(json::from_text<RestartRequirement>("\"pc\""));
}

}  // namespace
}  // namespace pelmor::core
