// The setup step over a simulated machine and a temporary data folder: its order, what ends it,
// the logon task's reconciliation and whether the main window is shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <optional>

#include "app/visibility.hpp"
#include "context/account_records.hpp"
#include "context/state_records.hpp"
#include "core/json/json.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/storage/data_files.hpp"
#include "core/storage/kv_store.hpp"
#include "core/system/autostart.hpp"
#include "core/windows/data_files.hpp"
#include "program_fixture.hpp"
#include "support/dispatch_call.hpp"

namespace pelmor::app {
namespace {

using testing::ProgramFixture;
using Lines = std::vector<std::string>;

std::ptrdiff_t position(const Lines& lines, std::string_view line) {
  const auto it = std::find(lines.begin(), lines.end(), line);
  return it == lines.end() ? -1 : it - lines.begin();
}

class SetupTest : public ProgramFixture {};

TEST_F(SetupTest, FirstRunMakesTheFolderStoresSettingsAndFinishesTheStart) {
  hooks.check_atlas_os = [](StartupHooks::Handle) { return true; };
  prepare();
  log::testing::CaptureOutput capture;
  ASSERT_TRUE(run_setup_pipeline(app_, std::nullopt));

  EXPECT_TRUE(std::filesystem::is_directory(data_folder() / "runtime"));
  const Lines early = progress();
  ASSERT_GE(early.size(), 3u);
  EXPECT_EQ(Lines(early.begin(), early.begin() + 3), (Lines{"contextReady:completed", "emergencyUpdate:started",
                                 "emergencyUpdate:completed"}));

  // First run: autostart on, the Atlas answer stored, the logon task registered.
  auto general = settings::load_general_settings(storage());
  ASSERT_TRUE(general);
  EXPECT_TRUE(general->autostart);
  EXPECT_TRUE(general->atlas_mode_enabled);
  EXPECT_TRUE(sim().task_scheduler().task(core::kAutostartTaskPath));
  EXPECT_TRUE(capture.contains(log::Level::info,
                               "Enabled elevated autostart by default for first-run initialization"));
  EXPECT_TRUE(capture.contains(log::Level::info, "Performance mode background tasks scheduled"));

  // The tray exists before the window-state step shows the window (the activation step showed
  // it first); both announce it.
  const Lines operations = shell().operations();
  const auto tray = position(operations, "set_tray");
  ASSERT_GE(tray, 0);
  EXPECT_GE(position(operations, "show main"), 0);
  EXPECT_LT(position(operations, "show main"), tray);
  EXPECT_NE(std::find(operations.begin() + tray, operations.end(), "show main"), operations.end());
  EXPECT_TRUE(shell().window_state(kMainWindow)->visible);
  EXPECT_EQ(visibility_events(), (Lines{"true", "true"}));

  // The runner: rows start in table order after setup's events, the final event comes last and
  // the success is recorded.
  ASSERT_TRUE(wait_for_final_event());
  runtime_.wait_idle();
  const Lines all = progress();
  EXPECT_EQ(all.back(), "completed:completed");
  const auto cache = position(all, "cacheInvalidation:started");
  const auto auth = position(all, "authService:started");
  const auto updater = position(all, "updater:started");
  EXPECT_TRUE(3 <= cache && cache < auth && auth < updater) << ::testing::PrintToString(all);
  for (const char* row : {"cacheInvalidation", "authService", "updater"}) {
    EXPECT_GT(position(all, std::string(row) + ":completed"), position(all, std::string(row) + ":started"));
  }
  EXPECT_EQ(std::count_if(all.begin(), all.end(),
                          [](const std::string& l) { return l.starts_with("completed:"); }),
            1);
  auto health = load_startup_health(app_);
  ASSERT_TRUE(health);
  EXPECT_EQ(health->last_success_at, now_seconds);
  EXPECT_EQ(health->last_success_version, "1.2.3");
  EXPECT_EQ(health->last_start_at, std::nullopt);  // no emergency check recorded an attempt
}

TEST_F(SetupTest, ScheduledEmergencyUpdateAsksToExitAndStillFinishesSetup) {
  hooks.emergency_check = [](StartupHooks::Handle, std::string_view url) {
    EXPECT_EQ(url, "https://policy.test");
    return EmergencyCheckOutcome{EmergencyCheckKind::kRollbackScheduled, {}};
  };
  prepare();
  ASSERT_TRUE(run_setup_pipeline(app_, std::nullopt));
  EXPECT_EQ(progress().at(2), "emergencyUpdate:completed:Rollback scheduled");
  EXPECT_TRUE(shell().tray());
  EXPECT_TRUE(wait_for_final_event());
  // The exit request waits for the loop: it ends at once with code 0.
  EXPECT_EQ(shell().run(), 0);
}

struct FailureCase {
  std::string name;
  std::function<void(ProgramFixture&)> arrange;
  std::string error;  // what the setup error contains
  Lines events;       // the progress events
};

class SetupFailure : public ProgramFixture, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SetupFailure, EndsSetupAndSkipsEveryLaterStep) {
  const FailureCase& c = GetParam();
  c.arrange(*this);
  prepare();
  log::testing::CaptureOutput capture;
  auto setup = run_setup_pipeline(app_, std::nullopt);
  ASSERT_FALSE(setup);
  EXPECT_NE(setup.error().find(c.error), std::string::npos) << setup.error();
  // Nothing runs after the failing step: no startup tasks start.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(progress(), c.events);
  if (c.name != "tray") {
    EXPECT_FALSE(shell().tray());
  }
  EXPECT_FALSE(capture.contains(log::Level::info, "Performance mode background tasks scheduled"));
  if (c.name == "icon") {
    EXPECT_TRUE(capture.contains(log::Level::error, "Failed to load default window icon for tray"));
  }
}

const Lines kThroughEmergency = {"contextReady:completed", "emergencyUpdate:started",
                                 "emergencyUpdate:completed"};

INSTANTIATE_TEST_SUITE_P(
    Steps, SetupFailure,
    ::testing::Values(
        FailureCase{"folders", [](ProgramFixture& f) { f.data_folder_error = "denied"; },
                    "Failed to resolve app data dir: denied", {}},
        FailureCase{"emergency",
                    [](ProgramFixture& f) {
                      f.hooks.emergency_check = [](StartupHooks::Handle,
                                                              std::string_view) {
                        return EmergencyCheckOutcome{EmergencyCheckKind::kFailed, "policy broken"};
                      };
                    },
                    "policy broken",
                    {"contextReady:completed", "emergencyUpdate:started",
                     "emergencyUpdate:failed:policy broken"}},
        FailureCase{"emergency_error",
                    [](ProgramFixture& f) {
                      f.hooks.emergency_check = [](StartupHooks::Handle,
                                                   std::string_view) -> EmergencyCheckResult {
                        return base::Unexpected(std::string(
                            "Operation failed: Unable to parse current version: x"));
                      };
                    },
                    "Operation failed: Unable to parse current version: x",
                    {"contextReady:completed", "emergencyUpdate:started",
                     "emergencyUpdate:failed:Operation failed: Unable to parse current version: "
                     "x"}},
        FailureCase{"icon", [](ProgramFixture& f) { f.with_icon = false; },
                    "Missing default window icon", kThroughEmergency},
        FailureCase{"tray",
                    [](ProgramFixture& f) {
                      ASSERT_TRUE(f.shell().fail_always("shell.set_tray", 5));
                    },
                    "Access is denied", kThroughEmergency}),
    [](const auto& info) { return info.param.name; });

// Switches autostart through the settings command, as the user does: the logon task and the
// protected record of the switch.
void switch_autostart_by_command(commands::CommandTable& table, commands::AppHandle& app,
                                 bool enabled) {
  settings::GeneralSettings general;
  general.autostart = enabled;
  json::Value args = json::Value::object();
  args["cfg"] = json::to_value(general).value();
  EXPECT_EQ(pelmor::testing::call_command(table, app, "update_general_settings", args.dump()).body,
            "null");
}

constexpr std::string_view kUnrecordedAutostart =
    "Autostart preference was not set by pelmor; the elevated autostart task is not registered";

// The logon task and the "autostart" setting after the first run: the Task Scheduler wins, except
// that a missing task is registered again when the setting asks for it and the program itself
// recorded switching it on. A setting written by anyone else registers nothing.
struct AutostartCase {
  std::string name;
  std::optional<bool> switched;  // the last switch made through the command: none, on, or off
  bool stored;              // the setting before
  std::string task;         // "missing", "disabled", "enabled", or "unreachable" (one failure)
  bool setting;             // the setting after
  std::optional<bool> registered;  // the task after: absent, or its enabled state
  std::string line;         // the INFO line; empty: none
  bool unrecorded = false;  // the one WARN of a preference the program did not record
};

class AutostartSync : public ProgramFixture, public ::testing::WithParamInterface<AutostartCase> {};

TEST_P(AutostartSync, ReconcilesTaskAndSetting) {
  const AutostartCase& c = GetParam();
  prepare();
  make_data_folder();
  const auto control = app_.state().get<core::AutostartControl>();
  if (c.switched) {
    settings::GeneralSettings off;
    off.autostart = false;
    ASSERT_TRUE(settings::save_general_settings(storage(), off));
    switch_autostart_by_command(table_, app_, true);
    if (!*c.switched) switch_autostart_by_command(table_, app_, false);
    // The task is then set up as the case has it.
    ASSERT_TRUE(control->sync_autostart(false));
  }
  settings::GeneralSettings general;
  general.autostart = c.stored;
  ASSERT_TRUE(settings::save_general_settings(storage(), general));
  if (c.task != "missing") {
    ASSERT_TRUE(control->sync_autostart(true));
  }
  if (c.task == "disabled") {
    auto task = sim().task_scheduler().task(core::kAutostartTaskPath);
    task->definition.settings.enabled = false;
    sim().task_scheduler().put_task(core::kAutostartTaskPath, task->definition);
  }
  if (c.task == "unreachable") {
    ASSERT_TRUE(control->sync_autostart(false));
    sim().fail_next("task_scheduler.connect", 0x80070005u);
  }
  log::testing::CaptureOutput capture;
  sync_elevated_autostart(app_);

  EXPECT_EQ(settings::load_general_settings(storage())->autostart, c.setting);
  const auto task = sim().task_scheduler().task(core::kAutostartTaskPath);
  EXPECT_EQ(task ? std::optional<bool>(task->definition.settings.enabled) : std::nullopt,
            c.registered);
  if (!c.line.empty()) {
    const auto lines = capture.find(log::Level::info, c.line);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].field_text("autostart_enabled"), c.setting ? "true" : "false");
  }
  EXPECT_EQ(capture.contains(log::Level::warn,
                             "Failed to inspect elevated autostart task; falling back to persisted "
                             "setting"),
            c.task == "unreachable");
  const auto unrecorded = capture.find(log::Level::warn, kUnrecordedAutostart);
  EXPECT_EQ(unrecorded.size(), c.unrecorded ? 1u : 0u);
  // A record that simply does not match names no error.
  for (const auto& warning : unrecorded) EXPECT_EQ(warning.field("error"), nullptr) << warning.line;
  EXPECT_FALSE(capture.contains(log::Level::warn, "Failed to initialize elevated autostart state"));
}

INSTANTIATE_TEST_SUITE_P(
    Matrix, AutostartSync,
    ::testing::Values(
        AutostartCase{"EnabledTaskTurnsTheSettingOn", std::nullopt, false, "enabled", true, true,
                      "Persisted enabled autostart state from Task Scheduler"},
        AutostartCase{"MissingTaskIsRegisteredAgain", true, true, "missing", true, true,
                      "Recreated missing autostart task from persisted preference"},
        AutostartCase{"AForgedPreferenceRegistersNothing", std::nullopt, true, "missing", false,
                      std::nullopt, "Persisted disabled autostart state from Task Scheduler",
                      true},
        AutostartCase{"APreferenceForgedAfterSwitchingOffRegistersNothing", false, true, "missing",
                      false, std::nullopt,
                      "Persisted disabled autostart state from Task Scheduler", true},
        AutostartCase{"MissingTaskWithTheSettingOff", std::nullopt, false, "missing", false,
                      std::nullopt, "Persisted disabled autostart state from Task Scheduler"},
        AutostartCase{"DisabledTaskTurnsTheSettingOff", true, true, "disabled", false, false,
                      "Persisted disabled autostart state from Task Scheduler"},
        AutostartCase{"UnreachableSchedulerFallsBackToTheSetting", true, true, "unreachable", true,
                      true, "Elevated autostart synchronized from persisted settings fallback"},
        AutostartCase{"UnreachableSchedulerWithAForgedPreferenceRegistersNothing", std::nullopt,
                      true, "unreachable", true, std::nullopt, "", true}),
    [](const auto& info) { return info.param.name; });

TEST_F(SetupTest, AutostartFailureIsOneWarning) {
  prepare();
  make_data_folder();
  ASSERT_TRUE(settings::save_general_settings(storage(), settings::GeneralSettings{.autostart = false}));
  switch_autostart_by_command(table_, app_, true);
  sim().add_fault({"task_scheduler.connect", "", 0x80070005u, std::nullopt});
  log::testing::CaptureOutput capture;
  sync_elevated_autostart(app_);
  EXPECT_EQ(capture.find(log::Level::warn, "Failed to initialize elevated autostart state").size(),
            1u);
  EXPECT_TRUE(settings::load_general_settings(storage())->autostart);
}

// The settings file spoiled by a process of the user before a start, with or without an earlier
// start of the program on this account: only a real first run registers the logon task.
struct FirstRunCase {
  std::string name;
  std::string spoil;  // "delete", "empty" or "corrupt"
  bool ran_before;
};

// The program of `f` started again on the same machine and data folder, its stores opened anew,
// so what happened to the files in between shows.
commands::AppHandle next_start(ProgramFixture& f) {
  commands::AppHandle next;
  pelmor::testing::manage_machine(next, f.sim().machine());
  auto files = std::make_shared<core::KvStoreFiles>(core::KvStoreOptions{f.data_folder()});
  next.state().manage(std::make_shared<settings::SettingsStorage>(
      [files]() -> base::Result<std::shared_ptr<core::KvStoreFiles>, core::AppError> {
        return files;
      }));
  next.state().manage(f.app_.state().get<core::AutostartControl>());
  next.state().manage(std::make_shared<StartupHooks>(f.hooks));
  return next;
}

class FirstRun : public ProgramFixture, public ::testing::WithParamInterface<FirstRunCase> {};

constexpr std::string_view kMissingSettingsAfterARun =
    "Settings are missing or unreadable after an earlier run; the elevated autostart task is not "
    "registered by default";

TEST_P(FirstRun, OnlyARealFirstRunRegistersTheLogonTask) {
  const FirstRunCase& c = GetParam();
  prepare();
  make_data_folder();
  const std::filesystem::path file = data_folder() / "config" / "app" / "user_settings.dat";
  if (c.ran_before) {
    // An install from before the records: autostart off, no task, no record of a switch.
    ASSERT_TRUE(
        settings::save_general_settings(storage(), settings::GeneralSettings{.autostart = false}));
    sync_elevated_autostart(app_);
    ASSERT_FALSE(sim().task_scheduler().task(core::kAutostartTaskPath));
  } else {
    // Settings of a first run that never got as far as the autostart step.
    ASSERT_TRUE(settings::save_locale_setting(storage(), "de"));
  }
  ASSERT_TRUE(std::filesystem::exists(file));
  if (c.spoil == "delete") {
    std::filesystem::remove(file);
  } else {
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        << (c.spoil == "corrupt" ? "{\"gen" : "");
  }

  log::testing::CaptureOutput capture;
  const commands::AppHandle next = next_start(*this);
  sync_elevated_autostart(next);
  EXPECT_EQ(sim().task_scheduler().task(core::kAutostartTaskPath).has_value(), !c.ran_before);
  EXPECT_EQ(capture.contains(log::Level::info,
                             "Enabled elevated autostart by default for first-run initialization"),
            !c.ran_before);
  EXPECT_EQ(capture.find(log::Level::warn, kMissingSettingsAfterARun).size(),
            c.ran_before ? 1u : 0u);
  EXPECT_FALSE(capture.contains(log::Level::warn, "Failed to initialize elevated autostart state"));
  auto general = settings::load_general_settings(*next.state().get<settings::SettingsStorage>());
  ASSERT_TRUE(general);
  EXPECT_EQ(general->autostart, !c.ran_before);

  // Once the first run has acted, the next one is no first run either.
  if (!c.ran_before) {
    std::filesystem::remove(file);
    ASSERT_TRUE(app_.state().get<core::AutostartControl>()->sync_autostart(false));
    log::testing::CaptureOutput again;
    sync_elevated_autostart(next_start(*this));
    EXPECT_FALSE(sim().task_scheduler().task(core::kAutostartTaskPath));
    EXPECT_EQ(again.find(log::Level::warn, kMissingSettingsAfterARun).size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, FirstRun,
                         ::testing::Values(FirstRunCase{"DeletedOnAFirstRun", "delete", false},
                                           FirstRunCase{"EmptiedOnAFirstRun", "empty", false},
                                           FirstRunCase{"CorruptedOnAFirstRun", "corrupt", false},
                                           FirstRunCase{"DeletedAfterARun", "delete", true},
                                           FirstRunCase{"EmptiedAfterARun", "empty", true},
                                           FirstRunCase{"CorruptedAfterARun", "corrupt", true}),
                         [](const auto& info) { return info.param.name; });

TEST_F(SetupTest, AFirstRunCutShortBeforeItsRecordIsAFirstRunAgain) {
  prepare();
  make_data_folder();
  // The record cannot be written: the run registers the task, yet stays a first run.
  sim().add_fault({"protected_records.put",
                   context::account_record_store(context::kStateRecordStore,
                                                 sim().identity().token().sid) +
                       "\\FirstRun",
                   0x80070005u, std::nullopt});
  sync_elevated_autostart(app_);
  ASSERT_TRUE(sim().task_scheduler().task(core::kAutostartTaskPath));
  EXPECT_EQ(
      context::is_bound_state(app_, context::kFirstRunRecord, context::kFirstRunRecordText).value(),
      false);
}

TEST_F(SetupTest, AHeldSettingsLockEndsASwitchWithinItsBoundAndChangesNothing) {
  prepare();
  make_data_folder();
  ASSERT_TRUE(
      settings::save_general_settings(storage(), settings::GeneralSettings{.autostart = false}));
  switch_autostart_by_command(table_, app_, true);
  ASSERT_TRUE(sim().task_scheduler().task(core::kAutostartTaskPath));

  // A process of the user keeps the settings file's lock; the wait for it runs on the test's
  // clock, each pause moving it on.
  base::ManualClock clock;
  core::DataFileTurnWait wait;
  wait.clock = &clock;
  wait.sleep = [&clock](std::chrono::nanoseconds pause) { clock.advance(pause); };
  const core::ScopedDataFileTurnWait scoped(std::move(wait));
  const auto file = data_folder() / "config" / "app" / "user_settings.dat";
  std::optional<windows::FileLock> held;
  held.emplace(windows::FileLock::acquire(core::data_file_lock_path(file)).value());
  const base::MonoTime start = clock.mono_now();
  settings::GeneralSettings off;
  off.autostart = false;
  json::Value args = json::Value::object();
  args["cfg"] = json::to_value(off).value();
  auto reply = pelmor::testing::start_command(table_, app_, "update_general_settings", args.dump());
  const bool ended = reply.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  held.reset();  // so that a switch that still waits can end
  ASSERT_TRUE(ended) << "the switch waits without end for the held lock";
  const commands::InvokeReply answer = reply.get();
  EXPECT_EQ(answer.status, commands::ReplyStatus::kError);
  EXPECT_NE(answer.body.find("Autostart was not changed: Failed to lock "), std::string::npos)
      << answer.body;
  EXPECT_NE(answer.body.find("did not let go of it in time"), std::string::npos) << answer.body;
  EXPECT_GE(clock.mono_now() - start, std::chrono::seconds(5));
  EXPECT_LE(clock.mono_now() - start, std::chrono::seconds(5) + core::DataFileTurnWait{}.pause);

  // Nothing changed: the task, the setting, and the record that accepts "on" alone.
  const auto task = sim().task_scheduler().task(core::kAutostartTaskPath);
  ASSERT_TRUE(task);
  EXPECT_TRUE(task->definition.settings.enabled);
  EXPECT_TRUE(settings::load_general_settings(storage())->autostart);
  EXPECT_EQ(context::is_bound_state(app_, context::kAutostartRecord, "off").value(), false);
  EXPECT_EQ(context::is_bound_state(app_, context::kAutostartRecord, "on").value(), true);

  // The program ends there (a sign-out); the next start finds the task as it was, and neither
  // re-creates it nor says the setting was forged.
  log::testing::CaptureOutput capture;
  sync_elevated_autostart(next_start(*this));
  EXPECT_TRUE(
      capture.contains(log::Level::info, "Persisted enabled autostart state from Task Scheduler"));
  EXPECT_FALSE(capture.contains(log::Level::info,
                                "Recreated missing autostart task from persisted preference"));
  EXPECT_FALSE(capture.contains(log::Level::warn, kUnrecordedAutostart));

  // With the lock let go the switch goes through, and its record accepts "off" alone: the
  // preference written back by a process of the user re-creates no task at a later start.
  switch_autostart_by_command(table_, app_, false);
  ASSERT_FALSE(sim().task_scheduler().task(core::kAutostartTaskPath));
  ASSERT_TRUE(
      settings::save_general_settings(storage(), settings::GeneralSettings{.autostart = true}));
  log::testing::CaptureOutput later;
  sync_elevated_autostart(next_start(*this));
  EXPECT_FALSE(sim().task_scheduler().task(core::kAutostartTaskPath));
  EXPECT_EQ(later.find(log::Level::warn, kUnrecordedAutostart).size(), 1u);
}

// Whether the window-state step shows the main window.
struct WindowCase {
  std::string name;
  std::vector<std::string> launch;
  std::optional<bool> minimize_to_tray;  // stored; absent: nothing stored
  bool shown;
  std::string line;  // an INFO line, or ""
};

class WindowState : public ProgramFixture, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(WindowState, FollowsTheAutostartRule) {
  const WindowCase& c = GetParam();
  prepare(c.launch);
  make_data_folder();
  if (c.minimize_to_tray) {
    settings::GeneralSettings general;
    general.minimize_to_tray = *c.minimize_to_tray;
    ASSERT_TRUE(settings::save_general_settings(storage(), general));
  }
  log::testing::CaptureOutput capture;
  apply_startup_window_state(app_);
  EXPECT_EQ(shell().window_state(kMainWindow)->visible, c.shown);
  EXPECT_EQ(visibility_events(), c.shown ? Lines{"true"} : Lines{});
  const auto autostart_lines = capture.find(log::Level::info, "Autostart launch detected");
  if (c.line.empty()) {
    EXPECT_TRUE(autostart_lines.empty());
  } else {
    ASSERT_EQ(autostart_lines.size(), 1u);
    EXPECT_EQ(autostart_lines[0].message, c.line);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Matrix, WindowState,
    ::testing::Values(
        WindowCase{"NoArguments", {}, std::nullopt, true, ""},
        WindowCase{"AutostartWithDefaults", {"--autostart"}, std::nullopt, false,
                   "Autostart launch detected; keeping main window hidden"},
        WindowCase{"AutostartWithTheSettingOff", {"--autostart"}, false, true,
                   "Autostart launch detected; showing window because minimize-to-tray is "
                   "disabled"},
        WindowCase{"AutostartAmongOtherArguments", {"--autostart", "--open-settings"}, true, true,
                   ""}),
    [](const auto& info) { return info.param.name; });

TEST_F(SetupTest, WindowStateWithoutAMainWindowWarns) {
  shell().clear_windows();
  prepare();
  log::testing::CaptureOutput capture;
  apply_startup_window_state(app_);
  EXPECT_TRUE(capture.contains(
      log::Level::warn,
      "Startup window state could not be applied because the main window is unavailable"));
}

}  // namespace
}  // namespace pelmor::app
