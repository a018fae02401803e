// The settings commands reach the logon task and crash reporting through the managed state.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "commands/ipc_commands.hpp"
#include "core/diagnostics/crash_reporting_control.hpp"
#include "core/json/parse.hpp"
#include "core/runtime/runtime.hpp"
#include "core/system/autostart_control.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/settings/settings_commands.hpp"
#include "support/dispatch_call.hpp"
#include "support/managed_machine.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::commands {
namespace {

// Records each requested autostart state. Calls are added under the mutex; the test reads the list
// without it, once the reply is back.
struct RecordingAutostart : core::AutostartControl {
  std::mutex mutex;
  std::vector<bool> calls;
  // Reports success, so the update goes on to store the new record.
  base::Result<void, core::AppError> sync_autostart(bool enabled) override {
    std::lock_guard guard(mutex);
    calls.push_back(enabled);
    return {};
  }
};

// Records the values crash reporting is switched to, in order of arrival.
struct RecordingCrashReporting : core::CrashReportingControl {
  std::mutex mutex;
  std::vector<bool> calls;
  void init_sentry(bool enabled) override {
    std::lock_guard guard(mutex);
    calls.push_back(enabled);
  }
  void set_user(std::optional<std::string>) override {}
};

// Runs the commands in this process through the command table, so a test can register its own
// service in the managed state and look at what it received.
class SettingsDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Where the switch of autostart is recorded.
    pelmor::testing::manage_machine(app_, sim_.machine());
    // A lambda cannot capture a member by itself, so a local copy of the shared pointer is taken.
    // The installed source then owns a share of the store files and does not need the fixture's
    // pointer.
    const auto files = files_;
    // The returned list has to be empty before any command is called.
    ASSERT_EQ(settings::install_settings_over(
                  table_, app_,
                  [files] {
                    return base::Result<std::shared_ptr<core::KvStoreFiles>, core::AppError>(files);
                  }),
              std::vector<std::string>{});
  }

  InvokeReply call(std::string name, std::string_view args) {
    return pelmor::testing::call_command(table_, app_, std::move(name), args);
  }

  // The order of the members matters: the store files need the folder's path and the table needs
  // the runtime, so both are built after what they use and destroyed before it.
  pelmor::testing::TempFolder data_;
  std::shared_ptr<core::KvStoreFiles> files_ =
      std::make_shared<core::KvStoreFiles>(core::KvStoreOptions{data_.path()});
  windows::sim::SimMachine sim_;
  runtime::Runtime runtime_;
  CommandTable table_{runtime_};
  AppHandle app_;
};

TEST_F(SettingsDispatchTest, TheElevenCommandsMatchTheirCatalogueRows) {
  // Compares the registrations with the catalogue; the count below then catches a command that is
  // missing or extra.
  EXPECT_EQ(check_registrations(table_).differences, std::vector<std::string>{});
  EXPECT_EQ(table_.registered_count(), 11u);
  // The locale commands belong to the translations.
  for (const char* name : {"get_locale_cmd", "set_locale_cmd", "get_persisted_locale_cmd"}) {
    EXPECT_EQ(table_.registered(name), nullptr) << name;
  }
}

TEST_F(SettingsDispatchTest, AnAutostartChangeGoesThroughTheRegisteredService) {
  auto autostart = std::make_shared<RecordingAutostart>();
  // Registered before the call, since the command looks the service up in the managed state.
  ASSERT_TRUE(app_.state().manage<core::AutostartControl>(autostart));
  const InvokeReply reply = call("update_general_settings",
                                 R"({"cfg":{"autostart":false,"ui_scale_factor":1,
                                            "atlas_mode_enabled":false,"minimize_to_tray":true}})");
  EXPECT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
  // The braces make a list of one element, so this expects exactly one call, with false.
  EXPECT_EQ(autostart->calls, std::vector<bool>{false});
  EXPECT_EQ(
      call("get_general_settings", "{}").body,
      R"({"autostart":false,"ui_scale_factor":1.0,"atlas_mode_enabled":false,"minimize_to_tray":true,"animations_enabled":true})");
}

TEST_F(SettingsDispatchTest, PrivacyChangesReachCrashReporting) {
  auto crash_reporting = std::make_shared<RecordingCrashReporting>();
  ASSERT_TRUE(app_.state().manage<core::CrashReportingControl>(crash_reporting));
  EXPECT_EQ(call("update_privacy_settings",
                 R"({"cfg":{"analytics_enabled":true,"error_tracking_enabled":false}})")
                .status,
            ReplyStatus::kOk);
  EXPECT_EQ(call("update_privacy_settings",
                 R"({"cfg":{"analytics_enabled":true,"error_tracking_enabled":true}})")
                .status,
            ReplyStatus::kOk);
  // Both updates were passed on, in order, although the analytics choice stayed the same
  // throughout.
  EXPECT_EQ(crash_reporting->calls, (std::vector<bool>{false, true}));
}

}  // namespace
}  // namespace pelmor::commands
