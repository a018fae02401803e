// Runs the built pelmorctl the way a person or a script does and checks what it prints and
// its exit code.
#include <gtest/gtest.h>

#include <string>

#include "support/pelmorctl_run.hpp"

namespace pelmor::commands {
namespace {

TEST(PelmorctlInvoke, PrintsTheReplyOnOneLine) {
  const ToolRun run =
      run_pelmorctl(R"(invoke format_task_result_code "{\"resultCodeStr\":\"Error: 0x2\"}")");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(without_carriage_returns(run.out), "\"The system cannot find the file specified\"\n");
  EXPECT_EQ(run.err, "");
}

TEST(PelmorctlInvoke, ArgumentsDefaultToAnEmptyObject) {
  const ToolRun run = run_pelmorctl("invoke get_build_info");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out.rfind("{\"commit_hash\":", 0), 0u) << run.out;
}

TEST(PelmorctlInvoke, RefusalsGoToStandardErrorWithExitTwo) {
  ToolRun run = run_pelmorctl(R"(invoke validate_input "{\"fieldType\":\"email\"}")");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(without_carriage_returns(run.err),
            "command validate_input missing required key value\n");

  run = run_pelmorctl("invoke Get_build_info");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(without_carriage_returns(run.err), "Command Get_build_info not found\n");
}

}  // namespace
}  // namespace pelmor::commands
