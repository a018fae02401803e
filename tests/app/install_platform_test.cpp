// What install_program gives the settings and the front end of the platform facilities: the
// logon task under core::AutostartControl and the file picker.
#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "app/install.hpp"
#include "core/json/parse.hpp"
#include "core/runtime/runtime.hpp"
#include "core/system/autostart.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "support/managed_machine.hpp"

namespace pelmor::app {
namespace {

// Each test starts on a simulated machine whose program path and user identity are already set.
// manage_machine and install_program then fill the app's state and the command table, and the test
// uses one facility the way its caller would: the control taken from the state, or a command
// dispatched on the table. The result is checked against the simulation or the reply.
class InstallPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_.autostart_host().set_executable_path("C:\\Program Files\\pelmor\\pelmor.exe");
    sim_.identity().set({.domain = "PC", .account = "Player", .sid = "S-1-5-21-7"});
    pelmor::testing::manage_machine(app_, sim_.machine());
    EXPECT_EQ(install_program(table_, app_), std::vector<std::string>{});
  }

  windows::sim::SimMachine sim_;
  runtime::Runtime runtime_;
  // Built from runtime_, so it must stay declared after it; members are also destroyed in reverse
  // order, so the table goes before the runtime.
  commands::CommandTable table_{runtime_};
  commands::AppHandle app_;
};

TEST_F(InstallPlatformTest, TheLogonTaskIsReachedThroughItsControl) {
  auto control = app_.state().get<core::AutostartControl>();
  ASSERT_NE(control, nullptr);
  ASSERT_TRUE(control->sync_autostart(true));
  auto task = sim_.task_scheduler().task(core::kAutostartTaskPath);
  ASSERT_TRUE(task);
  EXPECT_EQ(task->definition.actions.at(0).arguments, "--autostart");
  ASSERT_TRUE(control->sync_autostart(false));
  // Switching off removes the task altogether, so the lookup comes back empty.
  EXPECT_FALSE(sim_.task_scheduler().task(core::kAutostartTaskPath));
}

TEST_F(InstallPlatformTest, PickFilesIsInstalled) {
  sim_.file_dialog().script(std::vector<std::string>{"C:\\chosen.txt"});
  // Shared so that the reply callback stays copyable, which a captured std::promise would prevent.
  auto promise = std::make_shared<std::promise<commands::InvokeReply>>();
  auto replied = promise->get_future();
  ASSERT_TRUE(table_.dispatch_invoke(
      {"pick_files", *json::parse_value("{}"), commands::CallSource{app_, "main"},
       commands::ReplyChannel(
           [promise](commands::InvokeReply reply) { promise->set_value(std::move(reply)); })}));
  // Blocks until the callback has set the value, so the reply may come from another thread.
  const commands::InvokeReply reply = replied.get();
  EXPECT_EQ(reply.status, commands::ReplyStatus::kOk);
  EXPECT_EQ(reply.body, R"(["C:\\chosen.txt"])");
}

}  // namespace
}  // namespace pelmor::app
