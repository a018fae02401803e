// restart_pc, restart_explorer and write_text_to_clipboard through the real dispatcher, as
// `pelmorctl invoke` runs them, on a simulated machine that records what would have run.
#include <gtest/gtest.h>

#include <sstream>

#include "commands/command_line.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/shell/shell_commands.hpp"
#include "support/managed_machine.hpp"

namespace pelmor::commands {
namespace {

// Sends the restart and clipboard commands through the dispatcher and compares the exit code and
// printed JSON with what the simulated machine recorded. The constructor scripts the three system
// tools, and a test can script one again to make it fail. Starts and clipboard text stay on the
// fixture's machine after a call, so they can be inspected once invoke has returned.
class PlatformCommandsTest : public ::testing::Test {
 protected:
  PlatformCommandsTest() {
    sim_.known_folders().set(windows::KnownFolder::windows, "C:\\Windows");
    sim_.known_folders().set(windows::KnownFolder::system, "C:\\Windows\\System32");
    for (const char* tool : {"C:\\Windows\\System32\\shutdown.exe",
                             "C:\\Windows\\System32\\taskkill.exe", "C:\\Windows\\explorer.exe"}) {
      sim_.child_processes().script(tool, {});
    }
  }

  struct Run {
    int exit_code = 0;
    std::string out;
    std::string err;
  };

  Run invoke(std::string_view name, std::string_view arguments) {
    std::ostringstream out;
    std::ostringstream err;
    auto install = [this](CommandTable& table, AppHandle& app) {
      pelmor::testing::manage_machine(app, sim_.machine());
      InstallFailures failures = install_builtin_commands(table, app);
      for (std::string& failure : shell::install_shell(table, app)) {
        failures.push_back(std::move(failure));
      }
      return failures;
    };
    int code = invoke_from_command_line(name, arguments, out, err, install);
    return {code, out.str(), err.str()};
  }

  windows::sim::SimMachine sim_;
};

TEST_F(PlatformCommandsTest, RestartsReplyNullAndIgnoreUnknownKeys) {
  Run pc = invoke("restart_pc", R"({"unexpected": 1})");
  EXPECT_EQ(pc.exit_code, kExitReply) << pc.err;
  EXPECT_EQ(pc.out, "null\n");
  Run explorer = invoke("restart_explorer", "{}");
  EXPECT_EQ(explorer.exit_code, kExitReply) << explorer.err;
  // The total over both commands, equal to the number of tools scripted in the constructor.
  EXPECT_EQ(sim_.child_processes().starts().size(), 3u);
}

TEST_F(PlatformCommandsTest, ErrorsAreBareAppErrors) {
  // Replaces the constructor's script for this tool. With exit code 1 and both streams empty, the
  // error has no tool output to quote and says that none was captured.
  sim_.child_processes().script("C:\\Windows\\System32\\shutdown.exe",
                                {.exit_code = 1, .stdout_bytes = "", .stderr_bytes = ""});
  Run pc = invoke("restart_pc", "{}");
  EXPECT_EQ(pc.exit_code, kExitCommandError);
  EXPECT_EQ(pc.out,
            R"({"type":"Operation","message":{"message":"Command `shutdown /r /t 30 /f` exited )"
            R"(with code Some(1): No output captured"}})"
            "\n");
}

TEST_F(PlatformCommandsTest, ClipboardCommand) {
  Run written = invoke("write_text_to_clipboard", R"({"text": "Gr\u00fc\u00dfe"})");
  EXPECT_EQ(written.exit_code, kExitReply) << written.err;
  EXPECT_EQ(sim_.clipboard().text().value(), std::optional<std::string>("Gr\u00fc\u00dfe"));

  // The escape is valid JSON and becomes a real NUL within the text. The command itself rejects
  // it, hence the command error and not a refusal.
  Run nul = invoke("write_text_to_clipboard", R"({"text": "a\u0000b"})");
  EXPECT_EQ(nul.exit_code, kExitCommandError);
  EXPECT_EQ(nul.out, R"j({"type":"Operation","message":{"message":"Clipboard text cannot contain )j"
                     R"j(embedded NUL characters (0x80070057)"}})j"
                     "\n");

  // Stands for another program holding the clipboard; the answer is then the bare system message,
  // with no text of the command's own before it.
  sim_.clipboard().set_held_elsewhere(true);
  Run held = invoke("write_text_to_clipboard", R"({"text": "x"})");
  EXPECT_EQ(held.out,
            R"j({"type":"Operation","message":{"message":"Access is denied. (0x80070005)"}})j"
            "\n");
  sim_.clipboard().set_held_elsewhere(false);

  // Without the required text key the call is refused, which has its own exit code.
  Run missing = invoke("write_text_to_clipboard", "{}");
  EXPECT_EQ(missing.exit_code, kExitRefused);
}

}  // namespace
}  // namespace pelmor::commands
