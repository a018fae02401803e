// The four browser process commands through the program's command table, over a simulated process
// table and the runtime's virtual clock: name matching, logon sessions, protected processes, the
// three stops of a walk, and the pause after a termination.
#include "features/uninstaller/extensions/processes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "app/install.hpp"
#include "context/context.hpp"
#include "context/feature_gate.hpp"
#include "support/feature_gates.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/virtual_clock.hpp"
#include "core/windows/sim/standard_messages.hpp"
#include "extension_machine.hpp"
#include "support/dispatch_call.hpp"
#include "support/switchable_gate.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::uninstaller::extensions {
namespace {

using commands::InvokeReply;
using commands::ReplyStatus;
using log::Level;
using ::testing::UnorderedElementsAre;

// Requests go in as JSON through the command table, and each reply's body is read back into a
// status or an error message. The fixture puts a simulated machine and a switchable gate into the
// application state, then installs the program's commands over them. Ending one running browser
// waits on the virtual clock, so such a command is started in the background, left to reach its
// pause, and released by moving the clock. A direct call fits only commands that do not pause.
// Faults are armed right before the call that is to meet them.
struct ProcessesReply {
  bool ok = false;
  // Filled only when ok is true. On an error it keeps its defaults, which look like "nothing
  // running", so tests check ok before they trust it.
  BrowserProcessesStatus status;
  std::string message;  // the error's message
};

// Fresh per test: gtest builds a new fixture for each one, so processes, faults and clock time do
// not carry over.
class BrowserProcessesTest : public ::testing::Test {
 protected:
  BrowserProcessesTest() : runtime_(options(clock_)), table_(runtime_) {
    // An aliasing pointer: it points at the machine inside the ExtensionMachine but shares
    // ownership of the whole object, so the inner machine cannot outlive its owner.
    app_.state().manage(std::shared_ptr<windows::Machine>(machine_, &machine_->machine()));
    app_.state().manage<context::FeatureGate>(gate_);
    // Installing gives back a list of failure texts. Each becomes a test failure, since a command
    // that was not installed would otherwise show up only as a puzzling reply later.
    for (const std::string& failure : app::install_program(table_, app_)) ADD_FAILURE() << failure;
  }
  // The body runs before the members are destroyed, so the runtime is shut down while the table,
  // the machine and the clock still exist.
  ~BrowserProcessesTest() override { runtime_.shutdown(); }

  static runtime::RuntimeOptions options(runtime::VirtualClock& clock) {
    runtime::RuntimeOptions options;
    options.worker_threads = 2;
    options.virtual_clock = &clock;
    return options;
  }
  static ProcessesReply read(const InvokeReply& reply) {
    ProcessesReply out;
    const json::Value value = json::Value::parse(reply.body);
    out.ok = reply.status == ReplyStatus::kOk;
    if (out.ok) {
      out.status.is_browser_running = value["is_browser_running"].get<bool>();
      out.status.running_browsers = value["running_browsers"].get<std::vector<std::string>>();
      out.status.terminated = value["terminated"].get<bool>();
    } else {
      // The error's "message" is itself an object that holds the text under a second "message",
      // hence the two steps.
      out.message = value["error"]["message"]["message"].get<std::string>();
    }
    return out;
  }
  ProcessesReply call(std::string name, std::string_view arguments = "{}") {
    return read(pelmor::testing::call_command(table_, app_, std::move(name), arguments));
  }
  // The id is pasted in without JSON escaping, so it must contain no quote or backslash.
  static std::string browser(std::string_view id) {
    return R"({"browserId":")" + std::string(id) + R"("})";
  }
  windows::sim::SimProcesses& processes() { return machine_->sim.processes(); }
  // The names of what is still in the simulated table, as they were added. Tests use it to see
  // what a termination really ended, apart from what the reply says.
  std::vector<std::string> running() {
    std::vector<std::string> names;
    for (const auto& process : processes().processes()) names.push_back(process.entry.exe_file);
    return names;
  }

  // The order of these members matters. The runtime holds a pointer to the clock and the table is
  // built from the runtime, so each must be declared after the one it uses; they are then
  // destroyed in reverse.
  runtime::VirtualClock clock_;
  runtime::Runtime runtime_;
  commands::CommandTable table_;
  commands::AppHandle app_;
  std::shared_ptr<testing::ExtensionMachine> machine_ = std::make_shared<testing::ExtensionMachine>();
  // Both feature names start switched on. A test closes the gate by setting a shorter list.
  std::shared_ptr<pelmor::testing::SwitchableGate> gate_ =
      std::make_shared<pelmor::testing::SwitchableGate>(
          std::vector<std::string>{"uninstaller", "uninstaller_browser_extensions"});
};

TEST_F(BrowserProcessesTest, NothingRunning) {
  processes().add("explorer.exe", 1);
  const ProcessesReply checked = call("check_browser_processes");
  ASSERT_TRUE(checked.ok);
  // The fields are: running, the browsers' names, terminated. A mere check leaves the last one
  // false.
  EXPECT_EQ(checked.status, (BrowserProcessesStatus{false, {}, false}));
  const ProcessesReply ended = call("terminate_browser_processes");
  ASSERT_TRUE(ended.ok);
  // With nothing to end, the command still answers terminated: true here means that no browser is
  // left, not that one was ended.
  EXPECT_EQ(ended.status, (BrowserProcessesStatus{false, {}, true}));
}

TEST_F(BrowserProcessesTest, NamesMatchWholeAndWithoutCaseInThisSessionOnly) {
  // Near misses on each side: no extension, something after it, something before the name, a
  // leading blank, and a name cut short by one letter. A search for part of the name would take
  // several of them.
  for (const char* near_miss : {"chrome", "chrome.exe.old", "xchrome.exe", " chrome.exe", "brave.ex"}) {
    processes().add(near_miss, 1);
  }
  processes().add("msedge.exe", 2);  // another user's
  processes().add("CHROME.EXE", 1);
  processes().add("chrome.exe", 1);
  processes().add("Firefox.exe", 1);
  const ProcessesReply checked = call("check_browser_processes");
  ASSERT_TRUE(checked.ok);
  EXPECT_TRUE(checked.status.is_browser_running);
  // Two Chrome processes give one entry, since the list names browsers and not processes.
  EXPECT_THAT(checked.status.running_browsers, UnorderedElementsAre("Google Chrome", "Mozilla Firefox"));

  EXPECT_EQ(call("check_specific_browser", browser("chrome")).status,
            (BrowserProcessesStatus{true, {"Google Chrome"}, false}));
  // msedge.exe does run, but in session 2, so for this session Edge is not running.
  EXPECT_EQ(call("check_specific_browser", browser("edge")).status,
            (BrowserProcessesStatus{false, {}, false}));
  // Process names match in any case, but browser ids do not.
  EXPECT_EQ(call("check_specific_browser", browser("Chrome")).message,
            "Detected browser 'Chrome' not found");
  for (const char* bad : {"a/b", "..", "C:"}) {
    EXPECT_EQ(call("check_specific_browser", browser(bad)).message,
              "browser_id must be a single path segment")
        << bad;
  }

  const ProcessesReply ended = call("terminate_browser_processes");
  ASSERT_TRUE(ended.ok);
  EXPECT_EQ(ended.status, (BrowserProcessesStatus{false, {}, true}));
  // What is left are the near misses and the other session's Edge; the two spellings of chrome.exe
  // and Firefox are gone.
  EXPECT_THAT(running(), UnorderedElementsAre("chrome", "chrome.exe.old", "xchrome.exe", " chrome.exe",
                                              "brave.ex", "msedge.exe"));
  // Whatever was ended got exit code 1.
  for (const auto& [pid, code] : processes().ended()) EXPECT_EQ(code, 1u) << pid;
}

TEST_F(BrowserProcessesTest, AProtectedProcessLeavesTheBrowserRunning) {
  processes().add("chrome.exe", 1, /*is_protected=*/true);
  processes().add("chrome.exe", 1);
  processes().add("brave.exe", 1);
  log::testing::CaptureOutput capture;
  const ProcessesReply ended = call("terminate_browser_processes");
  ASSERT_TRUE(ended.ok);
  // Protected Chrome cannot be ended, but the walk goes on: the second chrome.exe and brave.exe
  // after it are still ended. One survivor is enough for terminated to be false.
  EXPECT_EQ(ended.status, (BrowserProcessesStatus{true, {"Google Chrome"}, false}));
  // One line for the one process that refused; the two that were ended leave none.
  EXPECT_EQ(capture.find(Level::trace, "TerminateProcess failed for PID ").size(), 1u);
  EXPECT_THAT(running(), UnorderedElementsAre("chrome.exe"));
}

TEST_F(BrowserProcessesTest, TerminatingOneBrowserPausesOnlyWhenItRan) {
  processes().add("chrome.exe", 1);
  processes().add("chrome.exe", 1);
  processes().add("msedge.exe", 1);
  auto pending = pelmor::testing::start_command(table_, app_, "terminate_specific_browser",
                                                browser("chrome"));
  // The command has to reach its pause before the clock moves. Advanced too early, the clock would
  // be past the time when the pause begins, and the command would go on waiting.
  runtime_.wait_idle();
  // 50 real milliseconds without an answer show that the command waits on the virtual clock.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // Measures the pause to the millisecond: at 199 there is still no answer, and the next step
  // makes it 200.
  clock_.advance(std::chrono::milliseconds(199));
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  clock_.advance(std::chrono::milliseconds(1));
  const ProcessesReply ended = read(pending.get());
  ASSERT_TRUE(ended.ok);
  EXPECT_EQ(ended.status, (BrowserProcessesStatus{false, {}, true}));
  EXPECT_THAT(running(), UnorderedElementsAre("msedge.exe"));

  // Not running: answered at once, with no pause.
  const ProcessesReply idle = call("terminate_specific_browser", browser("brave"));
  ASSERT_TRUE(idle.ok);
  EXPECT_EQ(idle.status, (BrowserProcessesStatus{false, {}, false}));
  EXPECT_THAT(running(), UnorderedElementsAre("msedge.exe"));
}

TEST_F(BrowserProcessesTest, AProcessThatSurvivesItsEndingIsReported) {
  processes().add("msedge.exe", 1, /*is_protected=*/true);
  auto pending = pelmor::testing::start_command(table_, app_, "terminate_specific_browser",
                                                browser("edge"));
  runtime_.wait_idle();
  // The pause is made even though the process could not be ended; the look after it finds Edge
  // still there.
  clock_.advance(std::chrono::milliseconds(200));
  const ProcessesReply ended = read(pending.get());
  ASSERT_TRUE(ended.ok);
  EXPECT_EQ(ended.status, (BrowserProcessesStatus{true, {"Microsoft Edge"}, false}));
}

TEST_F(BrowserProcessesTest, DetectedBrowsersAreLookedUpButNeverEnded) {
  // The folder is what makes the id "vivaldi" resolve. Without one the reply is an error, as for
  // "opera" below.
  machine_->folder(testing::at(testing::kLocal, "Vivaldi\\User Data\\Default\\Extensions"));
  processes().add("vivaldi.exe", 1);
  const ProcessesReply checked = call("check_specific_browser", browser("vivaldi"));
  ASSERT_TRUE(checked.ok);
  // vivaldi.exe runs, yet the browser counts as not running: a detected browser is matched by its
  // display name against the known browsers, and none is called Vivaldi.
  EXPECT_EQ(checked.status, (BrowserProcessesStatus{false, {}, false}));
  const ProcessesReply ended = call("terminate_specific_browser", browser("vivaldi"));
  ASSERT_TRUE(ended.ok);
  EXPECT_EQ(ended.status, (BrowserProcessesStatus{false, {}, false}));
  EXPECT_THAT(running(), UnorderedElementsAre("vivaldi.exe"));
  EXPECT_EQ(call("terminate_specific_browser", browser("opera")).message,
            "Detected browser 'opera' not found");
}

TEST_F(BrowserProcessesTest, TheThreeStopsOfAWalkAreToldApart) {
  processes().add("chrome.exe", 1);
  processes().add("firefox.exe", 1);
  processes().add("brave.exe", 1);

  // The first stop: without a snapshot there is nothing to walk, and the command fails with the
  // system's error text.
  machine_->sim.fail_next("processes.snapshot", 8);
  EXPECT_EQ(call("check_browser_processes").message,
            "Failed to create process snapshot: " + windows::sim::sim_error(8).display());

  {
    log::testing::CaptureOutput capture;
    // The second stop: a first entry that cannot be read is no error to the caller. The reply says
    // that nothing runs, and only the warning tells it from a quiet machine.
    machine_->sim.fail_next("processes.first_entry", 5);
    EXPECT_EQ(call("check_browser_processes").status, (BrowserProcessesStatus{false, {}, false}));
    EXPECT_TRUE(capture.contains(Level::warn, "Process32First failed. Cannot enumerate processes."));
    // The termination looked at nothing: it reports no success, and the list after it is new.
    machine_->sim.fail_next("processes.first_entry", 5);
    // The fault is spent on the termination's own walk. The list in the reply comes from another
    // walk, which succeeds and finds all three browsers alive.
    const ProcessesReply ended = call("terminate_browser_processes");
    ASSERT_TRUE(ended.ok);
    EXPECT_FALSE(ended.status.terminated);
    EXPECT_THAT(ended.status.running_browsers,
                UnorderedElementsAre("Google Chrome", "Mozilla Firefox", "Brave Browser"));
    EXPECT_TRUE(capture.contains(Level::warn, "Process32First failed during mass termination."));
  }

  // The read of firefox.exe's entry fails: the entries before it were seen (and ended).
  const auto fail_at_firefox = [this] {
    // The third stop. The fault is tied to one entry, so the walk meets it in the middle; it has
    // to be armed again before each call.
    machine_->sim.add_fault({.call = "processes.next_entry", .path = "firefox.exe", .code = 1});
  };
  const std::string next_failure = "Process32NextW failed: " + windows::sim::sim_error(1).display();
  fail_at_firefox();
  EXPECT_EQ(call("check_browser_processes").message, next_failure);
  fail_at_firefox();
  EXPECT_EQ(call("terminate_browser_processes").message, next_failure);
  // chrome.exe came before the failing entry and is already ended, although the reply was an
  // error. brave.exe comes after it and was never reached.
  EXPECT_THAT(running(), UnorderedElementsAre("firefox.exe", "brave.exe"));
}

// A browser of the generic discovery that counts as running: its folder gives it the display
// name of a known browser whose executable runs. It is reported running, but asked to end it the
// command ends nothing (a detected browser has no executable name of its own), warns, pauses as
// after any termination, and answers it still running and not terminated.
TEST_F(BrowserProcessesTest, ADetectedBrowserIsReportedRunningButNeverEnded) {
  // "Google Chrome" straight under the local application data: the discovery names it after
  // its folder, "Google Chrome", with the id "google_chrome".
  machine_->folder(
      testing::at(testing::kLocal, "Google Chrome\\User Data\\Default\\Extensions"));
  // Both processes belong to real Chrome. They count for the detected browser only because the two
  // share a display name.
  processes().add("chrome.exe", 1);
  processes().add("chrome.exe", 1);
  const std::string arguments = browser("google_chrome");

  const ProcessesReply checked = call("check_specific_browser", arguments);
  ASSERT_TRUE(checked.ok) << checked.message;
  EXPECT_TRUE(checked.status.is_browser_running);
  EXPECT_EQ(checked.status.running_browsers, std::vector<std::string>{"Google Chrome"});

  log::testing::CaptureOutput capture;
  auto pending =
      pelmor::testing::start_command(table_, app_, "terminate_specific_browser", arguments);
  runtime_.wait_idle();
  // It was running, so the command pauses before it looks again, as after any termination.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  clock_.advance(std::chrono::milliseconds(199));
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  clock_.advance(std::chrono::milliseconds(1));
  const ProcessesReply ended = read(pending.get());
  ASSERT_TRUE(ended.ok) << ended.message;
  EXPECT_TRUE(ended.status.is_browser_running);
  EXPECT_EQ(ended.status.running_browsers, std::vector<std::string>{"Google Chrome"});
  EXPECT_FALSE(ended.status.terminated);
  // One warning for the browser, not one for each of its two processes.
  EXPECT_EQ(capture
                .find(Level::warn,
                      "Cannot terminate detected browser Google Chrome - executable name unknown")
                .size(),
            1u);
  EXPECT_THAT(running(), ::testing::ElementsAre("chrome.exe", "chrome.exe"));
  // The list of ended processes is empty too, so none was ended and replaced by a like-named one.
  EXPECT_TRUE(processes().ended().empty());

  // The gate guards it as it guards the known browsers' termination.
  gate_->set({"uninstaller"});
  EXPECT_FALSE(call("terminate_specific_browser", arguments).ok);
  EXPECT_THAT(running(), ::testing::ElementsAre("chrome.exe", "chrome.exe"));
}

}  // namespace
}  // namespace pelmor::uninstaller::extensions
