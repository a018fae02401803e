#include "features/settings/settings_updates.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/managed_state.hpp"
#include "context/account_records.hpp"
#include "context/state_records.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "support/managed_machine.hpp"
#include "support/store_folder.hpp"

namespace pelmor::settings {
namespace {

constexpr std::string_view kSettingsUpdatesFile = "config/app/user_settings.dat";

// Records every switch of the logon task and what the settings file held at that moment, and
// fails the switches it is told to.
struct UpdatesAutostart : AutostartControl {
  testing::StoreFolder* folder = nullptr;
  std::vector<std::string> calls;  // "on" or "off", with " (stored autostart: x)"
  std::vector<bool> fail;          // per call; missing means success

  base::Result<void, AppError> sync_autostart(bool enabled) override {
    const json::Value stored = folder->stored(kSettingsUpdatesFile);
    std::string stored_autostart = "none";
    if (stored.is_object() && stored.contains("general")) {
      stored_autostart = stored["general"]["autostart"].dump();
    }
    calls.push_back(std::string(enabled ? "on" : "off") +
                    " (stored autostart: " + stored_autostart + ")");
    const std::size_t index = calls.size() - 1;
    if (index < fail.size() && fail[index]) {
      return base::Unexpected(
          AppError::operation("Task Scheduler said no to " + std::string(enabled ? "on" : "off")));
    }
    return {};
  }
};

struct UpdatesCrashReporting : CrashReportingControl {
  std::vector<bool> calls;
  void init_sentry(bool enabled) override { calls.push_back(enabled); }
  void set_user(std::optional<std::string>) override {}
};

struct SettingsCommandsTest : ::testing::Test {
  testing::StoreFolder folder;
  SettingsStorage storage{folder.source()};
  UpdatesAutostart autostart;
  UpdatesCrashReporting crash_reporting;
  // Where the switch of autostart is recorded.
  windows::sim::SimMachine sim;
  commands::AppHandle app;

  SettingsCommandsTest() {
    autostart.folder = &folder;
    testing::manage_machine(app, sim.machine());
  }
};

GeneralSettings with_autostart(bool on) {
  GeneralSettings settings;
  settings.autostart = on;
  settings.ui_scale_factor = 1.5f;
  return settings;
}

TEST_F(SettingsCommandsTest, TheSameAutostartOnlyStoresTheRecord) {
  ASSERT_TRUE(update_general_settings(app, storage, &autostart, with_autostart(true)));
  EXPECT_TRUE(autostart.calls.empty());
  EXPECT_EQ(*load_general_settings(storage), with_autostart(true));
  // Without a logon-task service an unchanged autostart still stores.
  auto other = with_autostart(true);
  other.atlas_mode_enabled = true;
  ASSERT_TRUE(update_general_settings(app, storage, nullptr, other));
  EXPECT_EQ(*load_general_settings(storage), other);
}

TEST_F(SettingsCommandsTest, AChangedAutostartSwitchesTheTaskBeforeStoring) {
  // Nothing stored: the defaults say autostart is on, so turning it off removes the task first.
  ASSERT_TRUE(update_general_settings(app, storage, &autostart, with_autostart(false)));
  EXPECT_EQ(autostart.calls, (std::vector<std::string>{"off (stored autostart: none)"}));
  EXPECT_EQ(*load_general_settings(storage), with_autostart(false));
  ASSERT_TRUE(update_general_settings(app, storage, &autostart, with_autostart(true)));
  EXPECT_EQ(autostart.calls.back(), "on (stored autostart: false)");
  EXPECT_EQ(folder.stored(kSettingsUpdatesFile)["general"]["autostart"], true);
  // Each switch is recorded where only an elevated process writes: the last one alone holds.
  EXPECT_EQ(context::is_bound_state(app, context::kAutostartRecord, "on").value(), true);
  EXPECT_EQ(context::is_bound_state(app, context::kAutostartRecord, "off").value(), false);
}

TEST_F(SettingsCommandsTest, AFailedSwitchStoresNothing) {
  ASSERT_TRUE(save_general_settings(storage, with_autostart(true)));
  autostart.fail = {true};
  auto failed = update_general_settings(app, storage, &autostart, with_autostart(false));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), DomainError::app(AppError::operation("Task Scheduler said no to off")));
  EXPECT_EQ(*load_general_settings(storage), with_autostart(true));
  EXPECT_EQ(folder.stored(kSettingsUpdatesFile)["general"]["autostart"], true);
}

TEST_F(SettingsCommandsTest, WithoutTheLogonTaskServiceAChangeIsRefused) {
  auto failed = update_general_settings(app, storage, nullptr, with_autostart(false));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            DomainError::app(AppError::unexpected("Autostart service not available")));
  EXPECT_EQ(folder.stored(kSettingsUpdatesFile), nullptr);
}

TEST_F(SettingsCommandsTest, AFailedSaveSwitchesTheTaskBack) {
  ASSERT_TRUE(save_general_settings(storage, with_autostart(true)));
  folder.block_saves(kSettingsUpdatesFile);
  auto failed = update_general_settings(app, storage, &autostart, with_autostart(false));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().error().message().starts_with(
      "Failed to persist store value for key 'general': "))
      << failed.error();
  EXPECT_EQ(autostart.calls, (std::vector<std::string>{"off (stored autostart: none)",
                                                       "on (stored autostart: none)"}));
  // The store is back to the old record too, and so is the protected one: it never said "off".
  EXPECT_EQ(*load_general_settings(storage), with_autostart(true));
  EXPECT_EQ(context::is_bound_state(app, context::kAutostartRecord, "off").value(), false);
  EXPECT_EQ(sim.protected_records()
                .get(context::account_record_store(context::kStateRecordStore,
                                                   sim.identity().token().sid),
                     context::kAutostartRecord)
                .value(),
            std::nullopt);
}

TEST_F(SettingsCommandsTest, AFailedUndoIsLoggedAndTheSaveErrorReturned) {
  ASSERT_TRUE(save_general_settings(storage, with_autostart(false)));
  folder.block_saves(kSettingsUpdatesFile);
  autostart.fail = {false, true};
  log::testing::CaptureOutput capture;
  auto failed = update_general_settings(app, storage, &autostart, with_autostart(true));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().error().message().starts_with("Failed to persist store value"));
  ASSERT_EQ(autostart.calls.size(), 2u);
  const auto warnings =
      capture.find(log::Level::warn, "Failed to revert autostart after settings persistence error");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].field_text("error"),
            "Application error: Operation failed: Task Scheduler said no to off");
  EXPECT_EQ(warnings[0].field_text("restored_state"), "false");
}

TEST_F(SettingsCommandsTest, PrivacyIsStoredThenAppliedToCrashReporting) {
  ASSERT_TRUE(update_privacy_settings(storage, &crash_reporting, {true, false}));
  EXPECT_EQ(crash_reporting.calls, std::vector<bool>{false});
  EXPECT_EQ(*load_privacy_settings(storage), (PrivacySettings{true, false}));
  ASSERT_TRUE(update_privacy_settings(storage, nullptr, {false, true}));
  EXPECT_EQ(*load_privacy_settings(storage), (PrivacySettings{false, true}));

  folder.block_saves(kSettingsUpdatesFile);
  ASSERT_FALSE(update_privacy_settings(storage, &crash_reporting, {true, true}));
  EXPECT_EQ(crash_reporting.calls, std::vector<bool>{false});
  EXPECT_EQ(*load_privacy_settings(storage), (PrivacySettings{false, true}));
}

TEST_F(SettingsCommandsTest, MonitoringIsOnlyStored) {
  const MonitoringSettings settings{true, false, true, false, true, 0};
  ASSERT_TRUE(update_monitoring_settings(storage, settings));
  EXPECT_EQ(*load_monitoring_settings(storage), settings);
}

}  // namespace
}  // namespace pelmor::settings
