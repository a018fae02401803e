// The window commands through the built pelmorctl, on the default machine and on seeded ones
// (the host build's tool: the Windows one works on the real machine).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/checkout_paths.hpp"
#include "support/pelmorctl_run.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::commands {
namespace {

// The built tool, as a person runs it.
std::string machine_file() { return pelmor::checkout::source_path("tests/machines/default.json"); }

// One row of the default-machine table: the command, the tool's exit code and its output without
// the line end.
struct Expected {
  const char* command;
  int exit_code;
  const char* out;
};

// Runs the tool once with empty arguments on the given machine file. Carriage returns and one
// final newline are removed, so the expected text is the same whatever line ends the tool writes.
ToolRun invoke_tool(const std::string& machine, std::string_view command) {
  ToolRun run = run_pelmorctl("--machine " + machine + " invoke " + std::string(command) + " " +
                              quoted_argument("{}"));
  run.out = without_carriage_returns(run.out);
  if (run.out.ends_with('\n')) run.out.pop_back();
  return run;
}

TEST(WindowCommandsToolTest, OnTheDefaultMachine) {
  const Expected cases[] = {
      {"minimize_window", 0, "null"},      {"maximize_window", 0, "null"},
      {"unmaximize_window", 0, "null"},    {"toggle_maximize_window", 0, "true"},
      {"is_window_maximized", 0, "false"}, {"close_window", 0, "null"},
  };
  // Each run is a process of its own that starts from the file, and no state passes between rows.
  // That is why is_window_maximized answers false after maximize_window and a toggle have both
  // run.
  for (const Expected& c : cases) {
    const ToolRun run = invoke_tool(machine_file(), c.command);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.command << ": " << run.err;
    EXPECT_EQ(run.out, c.out) << c.command;
  }
}

TEST(WindowCommandsToolTest, OnSeededMachines) {
  pelmor::testing::TempFolder folder;
  // Writes an image that holds only a shell section and returns its path. The name becomes the
  // file name, so it must differ between images in this test. The files live in folder, which has
  // to outlast the runs that read them.
  auto seeded = [&](std::string_view name, std::string_view shell_section) {
    const std::filesystem::path file = folder.path() / (std::string(name) + ".json");
    pelmor::testing::write_text(file, "{\"shell\": " + std::string(shell_section) + "}");
    return file.string();
  };
  // An explicitly empty window list means there is no main window, so the six commands fail alike
  // with exit code 3.
  const std::string none = seeded("none", R"({"windows": {}})");
  for (const char* command : {"minimize_window", "maximize_window", "unmaximize_window",
                              "toggle_maximize_window", "is_window_maximized", "close_window"}) {
    const ToolRun run = invoke_tool(none, command);
    EXPECT_EQ(run.exit_code, 3) << command << ": " << run.err;
    EXPECT_EQ(run.out, R"({"type":"Operation","message":{"message":"Main window not found"}})")
        << command;
  }

  const std::string maximized =
      seeded("maximized", R"({"windows": {"main": {"visible": true, "state": "maximized"}}})");
  EXPECT_EQ(invoke_tool(maximized, "is_window_maximized").out, "true");
  // The reply is the new state, so toggling a maximized window gives false.
  EXPECT_EQ(invoke_tool(maximized, "toggle_maximize_window").out, "false");

  // The tail shared by the failures below: error 5 in the images is reported as 0x80070005. The
  // full output is the prefix, the command's own text and this tail.
  const std::string denied = R"x( Access is denied. (0x80070005)"}})x";
  const std::string prefix = R"({"type":"Operation","message":{"message":")";
  // The toggle is left out because it reads the state before changing it, and on this image that
  // read fails too; its own failures need the separate images further down.
  const std::pair<const char*, const char*> failures[] = {
      {"minimize_window", "Failed to minimize window:"},
      {"maximize_window", "Failed to maximize window:"},
      {"unmaximize_window", "Failed to unmaximize window:"},
      {"is_window_maximized", "Failed to check window state:"},
      {"close_window", "Failed to close window:"},
  };
  // No windows are listed here, which differs from listing none: the main window is still there,
  // so the commands reach the seeded failures.
  const std::string failing = seeded(
      "failing", R"({"failures": {"shell.minimize": 5, "shell.maximize": 5, "shell.unmaximize": 5,)"
                 R"( "shell.is_maximized": 5, "shell.close": 5}})");
  for (const auto& [command, text] : failures) {
    const ToolRun run = invoke_tool(failing, command);
    EXPECT_EQ(run.exit_code, 3) << command << ": " << run.err;
    EXPECT_EQ(run.out, prefix + text + denied) << command;
  }
  // The toggle's own change fails with its own text.
  const std::string restored_fails = seeded("restored", R"({"failures": {"shell.maximize": 5}})");
  // The state read works and finds the window not maximized, so the toggle chooses to maximize and
  // reports that step's failure.
  EXPECT_EQ(invoke_tool(restored_fails, "toggle_maximize_window").out,
            prefix + "Failed to maximize window:" + denied);
  // Seeding the window as maximized sends the toggle down the other branch, where unmaximizing
  // fails.
  const std::string maximized_fails = seeded(
      "maximized_fails",
      R"({"windows": {"main": {"state": "maximized"}}, "failures": {"shell.unmaximize": 5}})");
  EXPECT_EQ(invoke_tool(maximized_fails, "toggle_maximize_window").out,
            prefix + "Failed to unmaximize window:" + denied);
}

}  // namespace
}  // namespace pelmor::commands
