// A browser of the generic discovery that counts as running: its folder gives it the display
// name of a known browser whose executable runs. It is reported running, but asked to end it the
// command ends nothing (a detected browser has no executable name of its own), warns, pauses as
// after any termination, and answers it still running and not terminated.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "app/install.hpp"
#include "context/feature_gate.hpp"
#include "core/json/json.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/virtual_clock.hpp"
#include "extension_machine.hpp"
#include "support/dispatch_call.hpp"
#include "support/switchable_gate.hpp"

namespace pelmor::uninstaller::extensions {
namespace {

using commands::InvokeReply;
using commands::ReplyStatus;

// The reply's three fields, or the error's message.
struct RunningDetectedReply {
  bool ok = false;
  bool is_browser_running = false;
  std::vector<std::string> running_browsers;
  bool terminated = false;
  std::string message;
};

RunningDetectedReply read_running_detected(const InvokeReply& reply) {
  RunningDetectedReply out;
  const json::Value value = json::Value::parse(reply.body);
  out.ok = reply.status == ReplyStatus::kOk;
  if (out.ok) {
    out.is_browser_running = value["is_browser_running"].get<bool>();
    out.running_browsers = value["running_browsers"].get<std::vector<std::string>>();
    out.terminated = value["terminated"].get<bool>();
  } else {
    out.message = value["error"]["message"]["message"].get<std::string>();
  }
  return out;
}

class RunningDetectedBrowserTest : public ::testing::Test {
 protected:
  RunningDetectedBrowserTest() : runtime_(options(clock_)), table_(runtime_) {
    app_.state().manage(std::shared_ptr<windows::Machine>(machine_, &machine_->machine()));
    app_.state().manage<context::FeatureGate>(gate_);
    for (const std::string& failure : app::install_program(table_, app_)) ADD_FAILURE() << failure;
    // "Google Chrome" straight under the local application data: the discovery names it after
    // its folder, "Google Chrome", with the id "google_chrome".
    machine_->folder(testing::at(testing::kLocal, "Google Chrome\\User Data\\Default\\Extensions"));
  }
  ~RunningDetectedBrowserTest() override { runtime_.shutdown(); }

  static runtime::RuntimeOptions options(runtime::VirtualClock& clock) {
    runtime::RuntimeOptions options;
    options.worker_threads = 2;
    options.virtual_clock = &clock;
    return options;
  }
  std::vector<std::string> running() {
    std::vector<std::string> names;
    for (const auto& process : machine_->sim.processes().processes()) {
      names.push_back(process.entry.exe_file);
    }
    return names;
  }

  runtime::VirtualClock clock_;
  runtime::Runtime runtime_;
  commands::CommandTable table_;
  commands::AppHandle app_;
  std::shared_ptr<testing::ExtensionMachine> machine_ = std::make_shared<testing::ExtensionMachine>();
  std::shared_ptr<pelmor::testing::SwitchableGate> gate_ =
      std::make_shared<pelmor::testing::SwitchableGate>(
          std::vector<std::string>{"uninstaller", "uninstaller_browser_extensions"});
};

TEST_F(RunningDetectedBrowserTest, IsReportedRunningButNeverEnded) {
  machine_->sim.processes().add("chrome.exe", 1);
  machine_->sim.processes().add("chrome.exe", 1);
  const std::string arguments = R"({"browserId":"google_chrome"})";

  const RunningDetectedReply checked = read_running_detected(
      pelmor::testing::call_command(table_, app_, "check_specific_browser", arguments));
  ASSERT_TRUE(checked.ok) << checked.message;
  EXPECT_TRUE(checked.is_browser_running);
  EXPECT_EQ(checked.running_browsers, std::vector<std::string>{"Google Chrome"});

  log::testing::CaptureOutput capture;
  auto pending =
      pelmor::testing::start_command(table_, app_, "terminate_specific_browser", arguments);
  runtime_.wait_idle();
  // It was running, so the command pauses before it looks again, as after any termination.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  clock_.advance(std::chrono::milliseconds(199));
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  clock_.advance(std::chrono::milliseconds(1));
  const RunningDetectedReply ended = read_running_detected(pending.get());
  ASSERT_TRUE(ended.ok) << ended.message;
  EXPECT_TRUE(ended.is_browser_running);
  EXPECT_EQ(ended.running_browsers, std::vector<std::string>{"Google Chrome"});
  EXPECT_FALSE(ended.terminated);
  EXPECT_EQ(capture
                .find(log::Level::warn,
                      "Cannot terminate detected browser Google Chrome - executable name unknown")
                .size(),
            1u);
  EXPECT_THAT(running(), ::testing::ElementsAre("chrome.exe", "chrome.exe"));
  EXPECT_TRUE(machine_->sim.processes().ended().empty());

  // The gate guards it as it guards the known browsers' termination.
  gate_->set({"uninstaller"});
  EXPECT_EQ(
      pelmor::testing::call_command(table_, app_, "terminate_specific_browser", arguments).status,
      ReplyStatus::kError);
  EXPECT_THAT(running(), ::testing::ElementsAre("chrome.exe", "chrome.exe"));
}

}  // namespace
}  // namespace pelmor::uninstaller::extensions
