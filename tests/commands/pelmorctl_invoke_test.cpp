// Runs the built pelmorctl the way a person or a script does and checks what it prints and
// its exit code.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace pelmor::commands {
namespace {

struct ToolRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// `arguments` are written for both shells popen may use (sh, cmd.exe): double-quoted, with
// inner quotes escaped by a backslash, and no other character either shell treats specially.
// The tool's path stays unquoted: cmd.exe strips the quotes of a line that starts with one.
ToolRun run_pelmorctl(const std::string& arguments) {
  const std::string tool = PELMORCTL_PATH;
  EXPECT_EQ(tool.find(' '), std::string::npos) << "the build folder's path holds a blank";
  const std::filesystem::path err_file =
      std::filesystem::temp_directory_path() /
      ("pelmorctl-err-" + std::to_string(std::random_device()()) + "-" +
       ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt");
  const std::string command = tool + " " + arguments + " 2>\"" + err_file.string() + "\"";
  ToolRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
    run.out.append(buffer, n);
  const int status = pclose(pipe);
  // A POSIX wait status keeps the exit code in its second byte; Windows gives the code itself.
  run.exit_code = status > 255 ? status >> 8 : status;
  std::ifstream err(err_file, std::ios::binary);
  run.err.assign(std::istreambuf_iterator<char>(err), {});
  err.close();
  std::filesystem::remove(err_file);
  return run;
}

// Line ends as the platform's text streams write them.
std::string without_carriage_returns(std::string text) {
  std::erase(text, '\r');
  return text;
}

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
