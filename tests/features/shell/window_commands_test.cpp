// The window commands through the dispatcher, on a simulated machine.
#include <gtest/gtest.h>

#include <sstream>

#include "commands/command_line.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/shell/shell_commands.hpp"
#include "support/managed_machine.hpp"

namespace pelmor::commands {
namespace {

// Drives the window commands through the dispatcher and checks both the reply and the simulated
// shell's state, event handler and operation log. The machine lives as long as the fixture, so
// window state carries over from one invoke to the next and the order of calls within a test
// matters. Faults and close handlers are set on the machine before the command they concern.
class WindowCommandsTest : public ::testing::Test {
 protected:
  struct Run {
    int exit_code = 0;
    std::string out;
  };

  // Arguments default to an empty object, as these commands need none. One trailing newline is cut
  // so that replies compare as plain text, and the error stream is dropped.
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
  // The reply is the state after the toggle: true means the window is now maximized.
  EXPECT_EQ(invoke("toggle_maximize_window").out, "true");
  EXPECT_TRUE(sim_.shell().window_state("main")->maximized);
  EXPECT_EQ(invoke("is_window_maximized").out, "true");
  EXPECT_EQ(invoke("toggle_maximize_window").out, "false");
  EXPECT_FALSE(sim_.shell().window_state("main")->maximized);
  ASSERT_EQ(invoke("minimize_window").out, "null");
  // Minimizing left the window not maximized, so this toggle maximizes it. The extra key has no
  // effect.
  EXPECT_EQ(invoke("toggle_maximize_window", R"({"extra": [1, 2]})").out, "true");
  // The log shows that a toggle reads the state first and then makes one change. Eight entries
  // result: two for each of the three toggles, one for the query and one for minimizing.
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
  // The reply is null even though the handler keeps the window: the command reports that the
  // request was made, not that the window closed.
  EXPECT_EQ(invoke("close_window").out, "null");
  EXPECT_EQ(requests, 1);
  EXPECT_TRUE(sim_.shell().has_window("main"));

  // With no handler to prevent it, the same request removes the window, and later commands no
  // longer find it.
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
  // Empty for two reasons: the failed read is not logged, and no maximize or unmaximize was tried
  // on a guessed state.
  EXPECT_EQ(sim_.shell().operations(), std::vector<std::string>{});
}

}  // namespace
}  // namespace pelmor::commands
