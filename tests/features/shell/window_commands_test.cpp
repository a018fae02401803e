// The window commands: through the dispatcher on a simulated machine, and through the built
// pelmorctl on the default machine and on seeded ones.
#include <gtest/gtest.h>

#include <sstream>

#include "commands/command_line.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/shell/shell_commands.hpp"
#include "support/managed_machine.hpp"
#include "support/pelmorctl_run.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::commands {
namespace {

class WindowCommandsTest : public ::testing::Test {
 protected:
  struct Run {
    int exit_code = 0;
    std::string out;
  };

  Run invoke(std::string_view name, std::string_view arguments = "{}") {
    std::ostringstream out, err;
    auto install = [this](CommandTable& table, AppHandle& app) {
      pelmor::testing::manage_machine(app, sim_.machine());
      InstallFailures failures = install_builtin_commands(table, app);
      for (std::string& failure : shell::install_shell(table, app)) failures.push_back(failure);
      return failures;
    };
    const int code = invoke_from_command_line(name, arguments, out, err, install);
    std::string text = out.str();
    if (text.ends_with('\n')) text.pop_back();
    return {code, text};
  }

  windows::sim::SimMachine sim_;
};

TEST_F(WindowCommandsTest, ToggleRestoresAMaximizedWindowAndMaximizesAnyOther) {
  EXPECT_EQ(invoke("toggle_maximize_window").out, "true");
  EXPECT_TRUE(sim_.shell().window_state("main")->maximized);
  EXPECT_EQ(invoke("is_window_maximized").out, "true");
  EXPECT_EQ(invoke("toggle_maximize_window").out, "false");
  EXPECT_FALSE(sim_.shell().window_state("main")->maximized);
  ASSERT_EQ(invoke("minimize_window").out, "null");
  EXPECT_EQ(invoke("toggle_maximize_window", R"({"extra": [1, 2]})").out, "true");
  EXPECT_EQ(sim_.shell().operations(),
            (std::vector<std::string>{"is_maximized main", "maximize main", "is_maximized main",
                                      "is_maximized main", "unmaximize main", "minimize main",
                                      "is_maximized main", "maximize main"}));
}

TEST_F(WindowCommandsTest, CloseIsARequestTheCloseHandlerDecides) {
  int requests = 0;
  sim_.shell().set_window_event_handler([&](windows::WindowEvent& event) {
    if (event.kind != windows::WindowEventKind::kCloseRequested) return;
    ++requests;
    event.prevent_close = true;  // kept in the tray
  });
  EXPECT_EQ(invoke("close_window").out, "null");
  EXPECT_EQ(requests, 1);
  EXPECT_TRUE(sim_.shell().has_window("main"));

  sim_.shell().set_window_event_handler(nullptr);
  EXPECT_EQ(invoke("close_window").out, "null");
  EXPECT_FALSE(sim_.shell().has_window("main"));
  Run gone = invoke("minimize_window");
  EXPECT_EQ(gone.exit_code, kExitCommandError);
  EXPECT_EQ(gone.out, R"({"type":"Operation","message":{"message":"Main window not found"}})");
}

TEST_F(WindowCommandsTest, AToggleThatCannotReadTheStateChangesNothing) {
  sim_.fail_next("shell.is_maximized", 5);
  Run failed = invoke("toggle_maximize_window");
  EXPECT_EQ(failed.exit_code, kExitCommandError);
  EXPECT_EQ(failed.out, R"({"type":"Operation","message":{"message":"Failed to check window )"
                        R"x(state: Access is denied. (0x80070005)"}})x");
  EXPECT_EQ(sim_.shell().operations(), std::vector<std::string>{});
}

// The built tool, as a person runs it.
std::string machine_file() { return std::string(PELMOR_SOURCE_DIR) + "/tests/machines/default.json"; }

struct Expected {
  const char* command;
  int exit_code;
  const char* out;
};

ToolRun invoke_tool(const std::string& machine, std::string_view command) {
  ToolRun run = run_pelmorctl("--machine " + machine + " invoke " + std::string(command) + " " +
                              quoted_argument("{}"));
  run.out = without_carriage_returns(run.out);
  if (run.out.ends_with('\n')) run.out.pop_back();
  return run;
}

TEST(WindowCommandsToolTest, OnTheDefaultMachine) {
  const Expected cases[] = {
      {"minimize_window", 0, "null"},       {"maximize_window", 0, "null"},
      {"unmaximize_window", 0, "null"},     {"toggle_maximize_window", 0, "true"},
      {"is_window_maximized", 0, "false"},  {"close_window", 0, "null"},
  };
  for (const Expected& c : cases) {
    const ToolRun run = invoke_tool(machine_file(), c.command);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.command << ": " << run.err;
    EXPECT_EQ(run.out, c.out) << c.command;
  }
}

TEST(WindowCommandsToolTest, OnSeededMachines) {
  pelmor::testing::TempFolder folder;
  auto seeded = [&](std::string_view name, std::string_view shell_section) {
    const std::filesystem::path file = folder.path() / (std::string(name) + ".json");
    pelmor::testing::write_text(file, "{\"shell\": " + std::string(shell_section) + "}");
    return file.string();
  };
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
  EXPECT_EQ(invoke_tool(maximized, "toggle_maximize_window").out, "false");

  const std::string denied = R"x( Access is denied. (0x80070005)"}})x";
  const std::string prefix = R"({"type":"Operation","message":{"message":")";
  const std::pair<const char*, const char*> failures[] = {
      {"minimize_window", "Failed to minimize window:"},
      {"maximize_window", "Failed to maximize window:"},
      {"unmaximize_window", "Failed to unmaximize window:"},
      {"is_window_maximized", "Failed to check window state:"},
      {"close_window", "Failed to close window:"},
  };
  const std::string failing = seeded(
      "failing",
      R"({"failures": {"shell.minimize": 5, "shell.maximize": 5, "shell.unmaximize": 5,)"
      R"( "shell.is_maximized": 5, "shell.close": 5}})");
  for (const auto& [command, text] : failures) {
    const ToolRun run = invoke_tool(failing, command);
    EXPECT_EQ(run.exit_code, 3) << command << ": " << run.err;
    EXPECT_EQ(run.out, prefix + text + denied) << command;
  }
  // The toggle's own change fails with its own text.
  const std::string restored_fails = seeded("restored", R"({"failures": {"shell.maximize": 5}})");
  EXPECT_EQ(invoke_tool(restored_fails, "toggle_maximize_window").out,
            prefix + "Failed to maximize window:" + denied);
  const std::string maximized_fails = seeded(
      "maximized_fails",
      R"({"windows": {"main": {"state": "maximized"}}, "failures": {"shell.unmaximize": 5}})");
  EXPECT_EQ(invoke_tool(maximized_fails, "toggle_maximize_window").out,
            prefix + "Failed to unmaximize window:" + denied);
}

}  // namespace
}  // namespace pelmor::commands
