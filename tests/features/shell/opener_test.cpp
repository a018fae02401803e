// open_url and open_path through the real dispatcher, as `pelmorctl invoke` runs them, on a
// simulated machine that records what the shell's open verb and Explorer were handed.
#include "features/shell/opener.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "commands/command_line.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/shell/shell_commands.hpp"
#include "support/managed_machine.hpp"

namespace pelmor::commands {
namespace {

using windows::sim::SimChildProcesses;
using windows::sim::SimFileInfo;

// Runs the two opener commands by name through the fixture's invoke, which installs the commands
// for the call and returns the exit code with both output streams. The simulated machine belongs
// to the fixture, so its records grow from one call to the next within a test; checks therefore
// compare with a count taken before the call or with a running total. open_url is judged by the
// recorded shell opens, open_path by the recorded child starts. Faults and the desktop shell's
// presence are set on the machine before the call they should affect. The closing test calls the
// path helpers directly, without a machine.
constexpr std::string_view kExplorer = "C:\\Windows\\explorer.exe";

// Dumping the message as a JSON string adds its quotes and escapes, so callers pass plain text:
// Q:\not\here.txt is expected in the output as Q:\\not\\here.txt. The newline at the end belongs
// to the printed reply.
std::string operation_error(std::string_view message) {
  nlohmann::json text = std::string(message);
  return R"({"type":"Operation","message":{"message":)" + text.dump() + "}}\n";
}

class OpenerTest : public ::testing::Test {
 protected:
  OpenerTest() {
    sim_.known_folders().set(windows::KnownFolder::windows, "C:\\Windows");
    sim_.known_folders().set(windows::KnownFolder::system, "C:\\Windows\\System32");
    sim_.child_processes().script(kExplorer, {});
    EXPECT_TRUE(sim_.environment().set("USERPROFILE", "C:\\Users\\Player"));
    // The comma in the second folder matters because Explorer splits its command line at commas
    // unless they are quoted.
    for (const char* folder : {"C:\\Users\\Player\\Documents", "C:\\Data\\a,b"}) {
      EXPECT_TRUE(sim_.files().put(folder, SimFileInfo::folder()));
    }
    // The blank in the file name makes the quoting of the path visible in the expected arguments.
    EXPECT_TRUE(sim_.files().put("C:\\Users\\Player\\Documents\\report 1.txt", {.size = 3}));
    // The junction leads to Documents, so a test can tell whether the link's own path or its
    // target is handed on.
    EXPECT_TRUE(sim_.files().put("C:\\Users\\Player\\Docs",
                                 SimFileInfo::junction_to("C:\\Users\\Player\\Documents")));
  }

  struct Run {
    int exit_code = 0;
    std::string out;
    std::string err;
  };

  // The callback gives the app the simulated machine before it installs the commands. Failures
  // from the shell's commands are appended to those of the built-in ones, so the dispatcher gets a
  // single list. The callback captures this and refers to sim_, which has to outlive the call.
  Run invoke(std::string_view name, const nlohmann::json& arguments) {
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
    int code = invoke_from_command_line(name, arguments.dump(), out, err, install);
    return {code, out.str(), err.str()};
  }

  // Returns the list by value, a snapshot that does not follow later starts; call it again after
  // an invoke.
  std::vector<SimChildProcesses::Start> starts() { return sim_.child_processes().starts(); }

  windows::sim::SimMachine sim_;
};

TEST_F(OpenerTest, OpenUrlTrimsAndTakesOnlyTheSecureScheme) {
  struct Case {
    std::string url;
    std::optional<std::string> opened;  // what the open verb is handed
    std::string error;                  // otherwise the message
  };
  const Case cases[] = {
      {"  https://example.com/a?b=1  ", "https://example.com/a?b=1", ""},
      {"\u3000\u00a0https://example.com\u2028\t", "https://example.com", ""},
      {"https://", "https://", ""},
      {" HTTPS://example.com ", std::nullopt, "Unsupported URL scheme for HTTPS://example.com"},
      {"http://example.com", std::nullopt, "Unsupported URL scheme for http://example.com"},
      {"file:///C:/Windows/notepad.exe", std::nullopt,
       "Unsupported URL scheme for file:///C:/Windows/notepad.exe"},
      {"https:/example.com", std::nullopt, "Unsupported URL scheme for https:/example.com"},
      {" \t\u00a0", std::nullopt, "URL cannot be empty"},
      {"", std::nullopt, "URL cannot be empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Earlier rows have already added opens to the same machine, so success means one more than
    // this count and refusal means no change.
    const std::size_t before = sim_.child_processes().shell_opens().size();
    Run run = invoke("open_url", {{"url", c.url}});
    const auto opens = sim_.child_processes().shell_opens();
    if (c.opened) {
      EXPECT_EQ(run.exit_code, kExitReply) << run.out << run.err;
      EXPECT_EQ(run.out, "null\n");
      // Has to stop the test on failure, because back() on an empty list is undefined.
      ASSERT_EQ(opens.size(), before + 1);
      EXPECT_EQ(opens.back(), *c.opened);
    } else {
      EXPECT_EQ(run.exit_code, kExitCommandError);
      EXPECT_EQ(run.out, operation_error(c.error));
      EXPECT_EQ(opens.size(), before);
    }
  }
  // A missing or non-text url is refused with a different exit code from the empty string above,
  // which reaches the command and comes back as its own error.
  EXPECT_EQ(invoke("open_url", nlohmann::json::object()).exit_code, kExitRefused);
  EXPECT_EQ(invoke("open_url", {{"url", 5}}).exit_code, kExitRefused);
}

TEST_F(OpenerTest, OpenUrlReportsTheShellsRefusalWithTheTrimmedAddress) {
  sim_.add_fault({.call = "child_processes.shell_open", .path = "", .code = 31});
  Run run = invoke("open_url", {{"url", " https://example.com "}});
  EXPECT_EQ(run.exit_code, kExitCommandError);
  // The fault's code 31 does not appear in the answer; only the trimmed address follows the fixed
  // text.
  EXPECT_EQ(run.out, operation_error("Failed to open URL: https://example.com"));
}

// The program runs elevated: an address opens only as the signed-in user, through the desktop
// shell's token. Without a shell to lend it (none runs, or its token is refused) nothing opens,
// nor starts in the program's own context, and the answer says why.
TEST_F(OpenerTest, OpenUrlOpensOnlyThroughTheDesktopShellsToken) {
  struct Case {
    const char* name;
    bool shell_running;
    bool token_refused;
    std::string why;  // empty: opened
  };
  const Case cases[] = {
      {"the shell runs", true, false, ""},
      {"no shell runs", false, false, "No desktop shell is running (0x80004005)"},
      {"the shell's token is refused", true, true, "Access is denied. (0x80070005)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set on every turn because the machine is shared: the second row switches the shell off, and
    // the third needs it running again to get as far as the token.
    sim_.child_processes().set_shell_running(c.shell_running);
    if (c.token_refused) {
      // Win32 error 5 comes back in the answer as 0x80070005, the HRESULT form that puts 0x8007 in
      // the upper half and the code in the lower.
      sim_.add_fault({.call = "child_processes.shell_token", .path = "", .code = 5});
    }
    const std::size_t before = sim_.child_processes().shell_opens().size();
    Run run = invoke("open_url", {{"url", " https://example.com/sign-in "}});
    const auto opens = sim_.child_processes().shell_opens();
    if (c.why.empty()) {
      EXPECT_EQ(run.exit_code, kExitReply) << run.out << run.err;
      ASSERT_EQ(opens.size(), before + 1);
      EXPECT_EQ(opens.back(), "https://example.com/sign-in");
    } else {
      EXPECT_EQ(run.exit_code, kExitCommandError);
      EXPECT_EQ(run.out, operation_error("Failed to open URL: https://example.com/sign-in (no "
                                         "running desktop shell to open it as the signed-in "
                                         "user: " +
                                         c.why + ")"));
      EXPECT_EQ(opens.size(), before);
    }
    // Holds for the opened row as well: an address goes through the open verb and is not recorded
    // as a child start. Nothing in this test starts a child, so no earlier count is needed.
    EXPECT_TRUE(starts().empty());
  }
}

TEST_F(OpenerTest, OpenPathHandsExplorerTheQuotedFullPathAsTheSignedInUser) {
  struct Case {
    std::string path;
    std::string arguments;  // Explorer's command line after its own name
  };
  // A file is shown selected in its folder through /select, while a folder is opened itself.
  // Before that the text is trimmed, variables are expanded and slashes turned into backslashes. A
  // trailing backslash is dropped from a folder but kept for C:\, since C: alone means the current
  // folder on that drive. The junction keeps its own name, Docs, and is not replaced by its
  // target.
  const Case cases[] = {
      {"C:\\Users\\Player\\Documents\\report 1.txt",
       "/select,\"C:\\Users\\Player\\Documents\\report 1.txt\""},
      {"  %USERPROFILE%\\Documents\\report 1.txt\t",
       "/select,\"C:\\Users\\Player\\Documents\\report 1.txt\""},
      {"C:\\Users\\Player\\Documents\\", "\"C:\\Users\\Player\\Documents\""},
      {"C:/Users/Player/Documents", "\"C:\\Users\\Player\\Documents\""},
      {"C:\\", "\"C:\\\""},
      // A link to a folder is a folder; a comma or a leading slash stays inside the quotes.
      {"C:\\Users\\Player\\Docs", "\"C:\\Users\\Player\\Docs\""},
      {"C:\\Data\\a,b", "\"C:\\Data\\a,b\""},
      {"%UNSET_NAME%", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::size_t before = starts().size();
    Run run = invoke("open_path", {{"path", c.path}});
    // Empty arguments mark the row that must fail: an unset variable stays in the text as written,
    // and the error names it that way.
    if (c.arguments.empty()) {
      EXPECT_EQ(run.out, operation_error("Path does not exist: %UNSET_NAME%"));
      continue;
    }
    EXPECT_EQ(run.exit_code, kExitReply) << run.out << run.err;
    ASSERT_EQ(starts().size(), before + 1);
    // A copy, because starts() returns a temporary list and a reference into it would dangle after
    // this statement.
    const SimChildProcesses::Start start = starts().back();
    EXPECT_EQ(start.program, kExplorer);
    EXPECT_EQ(start.arguments, std::vector<std::string>{c.arguments});
    // The single argument already carries its quotes, so it must reach Explorer unchanged; quoting
    // it a second time would alter the /select form.
    EXPECT_TRUE(start.verbatim);
    EXPECT_TRUE(start.detached);
    EXPECT_TRUE(start.as_shell_user);
  }
}

TEST_F(OpenerTest, OpenPathFallsBackToTheNearestFolderAndWarns) {
  // Must exist before the call so that the warning is captured.
  log::testing::CaptureOutput capture;
  // The file, deeper and gone are all missing, so the walk upwards ends at Documents, three levels
  // above the file. That folder is opened as a folder, without /select.
  Run run = invoke("open_path", {{"path", "%USERPROFILE%\\Documents\\gone\\deeper\\x.txt"}});
  EXPECT_EQ(run.exit_code, kExitReply) << run.out << run.err;
  ASSERT_EQ(starts().size(), 1u);
  EXPECT_EQ(starts()[0].arguments, std::vector<std::string>{"\"C:\\Users\\Player\\Documents\""});
  const auto warnings = capture.find(
      log::Level::warn, "Open path target missing; falling back to nearest existing directory");
  ASSERT_EQ(warnings.size(), 1u);
  // The warning carries the path after the variable was expanded, not the text that was passed in.
  EXPECT_EQ(warnings[0].field_text("original"),
            "C:\\Users\\Player\\Documents\\gone\\deeper\\x.txt");
  EXPECT_EQ(warnings[0].field_text("fallback"), "C:\\Users\\Player\\Documents");
  EXPECT_TRUE(warnings[0].in_span("open_path"));
}

TEST_F(OpenerTest, OpenPathFailures) {
  struct Case {
    std::string path;
    std::string message;
  };
  // The second and third rows have no existing folder anywhere above them, so there is nothing to
  // fall back to and the error names the requested path. An empty message marks the row that
  // succeeds through the fallback.
  const Case cases[] = {
      {"   ", "Path cannot be empty"},
      {"Q:\\not\\here.txt", "Path does not exist: Q:\\not\\here.txt"},
      {"relative\\missing", "Path does not exist: relative\\missing"},
      {"C:\\Users\\Player\\Documents\\report 1.txt\\inside", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Run run = invoke("open_path", {{"path", c.path}});
    if (c.message.empty()) {
      // Below a file: the nearest folder is the file's own.
      EXPECT_EQ(run.exit_code, kExitReply) << run.out;
      continue;
    }
    EXPECT_EQ(run.exit_code, kExitCommandError);
    EXPECT_EQ(run.out, operation_error(c.message));
  }
  // The one start comes from the last row; the three failing rows add none.
  EXPECT_EQ(starts().size(), 1u);

  sim_.child_processes().set_shell_running(false);
  Run no_shell = invoke("open_path", {{"path", "C:\\Users\\Player\\Documents"}});
  EXPECT_EQ(no_shell.exit_code, kExitCommandError);
  EXPECT_TRUE(no_shell.out.starts_with(
      R"({"type":"Operation","message":{"message":"Failed to open path in Explorer: )"))
      << no_shell.out;
  // Without this the next call would fail for lack of a shell and never reach the fault set on the
  // start itself.
  sim_.child_processes().set_shell_running(true);

  sim_.add_fault({.call = "child_processes.start", .path = std::string(kExplorer), .code = 5});
  Run refused = invoke("open_path", {{"path", "C:\\Users\\Player\\Documents"}});
  EXPECT_EQ(refused.out,
            operation_error("Failed to open path in Explorer: Access is denied. (0x80070005)"));
  // Still the one start from the loop: neither of the two refused calls left a record.
  EXPECT_EQ(starts().size(), 1u);
}

TEST(ParentFolderTest, WalksUpToTheRoot) {
  EXPECT_EQ(shell::parent_folder("C:\\a\\b"), "C:\\a");
  EXPECT_EQ(shell::parent_folder("C:\\a\\b\\"), "C:\\a");
  EXPECT_EQ(shell::parent_folder("C:\\a"), "C:\\");
  EXPECT_EQ(shell::parent_folder("C:\\"), std::nullopt);
  EXPECT_EQ(shell::parent_folder("\\\\server\\share\\x"), "\\\\server\\share");
  EXPECT_EQ(shell::parent_folder("\\\\server\\share"), std::nullopt);
  EXPECT_EQ(shell::parent_folder("name"), std::nullopt);
  EXPECT_TRUE(shell::is_absolute_path("d:/x"));
  EXPECT_FALSE(shell::is_absolute_path("C:x"));
  EXPECT_FALSE(shell::is_absolute_path("\\x"));
}

}  // namespace
}  // namespace pelmor::commands
