// The four task commands through the built pelmorctl, on the default machine.
#include <gtest/gtest.h>

#include <string>

#include "support/checkout_paths.hpp"
#include "support/pelmorctl_run.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::commands {
namespace {

// Runs the built command-line tool once per command and checks its exit code and printed text. The
// helper builds each command line from the default machine image, a data folder and two feature
// flags, then trims the output so that exact comparisons work. All four commands share one
// temporary data folder.
const std::string kImage = pelmor::checkout::default_image_path();

ToolRun invoke(const pelmor::testing::TempFolder& data, std::string_view name,
               std::string_view arguments = "{}") {
  ToolRun run = run_pelmorctl("--machine " + kImage + " --data-dir " + data.path().string() +
                              " --feature-flags booster,booster_task_scheduler invoke " +
                              std::string(name) + " " + quoted_argument(arguments));
  // Carriage returns go first, so that the one trailing newline is then the last character and a
  // bare null compares equal.
  run.out = without_carriage_returns(run.out);
  if (run.out.ends_with('\n')) run.out.pop_back();
  return run;
}

TEST(PelmorctlScheduledTasks, AnswersTheFourCommandsOnTheDefaultMachine) {
  const pelmor::testing::TempFolder data;
  ToolRun run = invoke(data, "get_scheduled_tasks");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Name order, the protected folders left out.
  std::vector<std::string> ids;
  for (std::size_t at = run.out.find(R"("id":")"); at != std::string::npos;
       at = run.out.find(R"("id":")", at + 1)) {
    // The marker "id":" is six characters long, so at + 6 is the first character of the id. The
    // ids stay in their JSON-escaped form, which is why the expected raw strings hold doubled
    // backslashes.
    const std::size_t start = at + 6;
    ids.push_back(run.out.substr(start, run.out.find('"', start) - start));
  }
  EXPECT_EQ(ids, (std::vector<std::string>{
                     R"(\\BrowserUpdateTaskMachineCore)", R"(\\Contoso\\Peripherals\\Device Telemetry)",
                     R"(\\Launcher\\LauncherUpdate)", R"(\\Backup\\Nightly Photo Backup)",
                     R"(\\Steam Client Update)"}));
  // 267011 is 0x41303 in decimal.
  EXPECT_NE(run.out.find(R"("lastRunResult":"0x00041303","lastRunCode":267011)"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find(R"("frequency":{"other":"multipleTriggers"})"), std::string::npos);
  EXPECT_NE(run.out.find(R"("frequency":"atStartup")"), std::string::npos);
  EXPECT_NE(run.out.find(R"("lastRun":"2024-05-11 23:30")"), std::string::npos);

  run = invoke(data, "disable_scheduled_task", R"({"taskId":"Launcher/LauncherUpdate"})");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "null");
  run = invoke(data, "enable_scheduled_task", R"({"taskId":"Microsoft/Windows/Defrag/ScheduledDefrag"})");
  EXPECT_NE(run.exit_code, 0);
  // Both streams are joined, so the refusal may come on either one.
  EXPECT_NE((run.out + run.err).find(R"(Protected scheduled task path: \\Microsoft\\Windows\\Defrag\\ScheduledDefrag)"),
            std::string::npos)
      << run.out << run.err;
  run = invoke(data, "invalidate_tasks_cache");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "null");
}

}  // namespace
}  // namespace pelmor::commands
