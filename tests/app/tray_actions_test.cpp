// The tray's feature items over the simulated shell: the texts of the quick clean toast, the
// quick clean on the simulated temporary folder, the performance-mode toggle with its check mark,
// and the update check's toasts.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/tray_actions.hpp"
#include "context/state_records.hpp"
#include "core/config.hpp"
#include "core/storage/data_files.hpp"
#include "features/performance_mode/storage.hpp"
#include "features/performance_mode/service.hpp"
#include "features/updater/updater.hpp"
#include "support/dispatch_call.hpp"
#include "support/scoped_environment.hpp"
#include "tools/service_double/service_double.hpp"
#include "features/live_metrics/runtime.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/runtime/task.hpp"
#include "core/windows/sim/sim_file_tree.hpp"
#include "program_fixture.hpp"

namespace pelmor::app {
namespace {

TEST(TrayActionTexts, SizesAndQuickCleanMessages) {
  struct Case {
    std::uint64_t bytes;
    std::string_view text;
  };
  for (const Case& c : {Case{0, "0 B"}, Case{1023, "1023 B"}, Case{1024, "1.0 KB"},
                        Case{1536, "1.5 KB"}, Case{1048575, "1024.0 KB"},
                        Case{1048576, "1.0 MB"}, Case{2621440, "2.5 MB"},
                        Case{1073741823, "1024.0 MB"}, Case{1073741824, "1.0 GB"},
                        Case{5ull << 40, "5120.0 GB"}}) {
    EXPECT_EQ(format_byte_size(c.bytes), c.text) << c.bytes;
  }
  EXPECT_EQ(quick_clean_message(0, 5000), "Found no files to clean!");
  EXPECT_EQ(quick_clean_message(1, 1023), "Cleaned 1 files and freed 1023 B!");
  EXPECT_EQ(quick_clean_message(3, 2621440), "Cleaned 3 files and freed 2.5 MB!");
}

class TrayActionsTest : public testing::ProgramFixture {
 public:
  void prepare_tray() {
    install_tray_action_hooks(hooks, runtime_);
    EXPECT_TRUE(hooks.update_tray_performance_mode);
    // The tests run the check mark's refresh themselves, so it cannot race their clicks.
    hooks.update_tray_performance_mode = [](StartupHooks::Handle) {};
    prepare();
    make_data_folder();
    app_.state().manage(std::make_shared<TrayNotificationState>());
    ASSERT_TRUE(build_tray(app_));
  }

  // The toasts' XML, once `count` of them have been asked for (at most 10 s).
  std::vector<std::string> toasts_after(std::size_t count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (shell().toasts().size() < count && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::vector<std::string> out;
    for (const auto& toast : shell().toasts()) out.push_back(toast.xml);
    return out;
  }
  bool checked() {
    const auto menu = shell().tray_menu();
    if (!menu) {
      ADD_FAILURE() << "no tray menu";
      return false;
    }
    for (const auto& item : *menu) {
      if (item.id == tray_ids::kTogglePerformanceMode) return item.checked;
    }
    ADD_FAILURE() << "no performance mode item";
    return false;
  }
  static bool holds(const std::string& xml, std::string_view text) {
    return xml.find(text) != std::string::npos;
  }
};

TEST_F(TrayActionsTest, QuickCleanReportsWhatItRemovedOrWhyItCouldNot) {
  auto& files = sim().files();
  const std::string temp = "C:\\Users\\Player\\AppData\\Local\\Temp";
  ASSERT_TRUE(files.put(temp, windows::sim::SimFileInfo::folder()));
  ASSERT_TRUE(files.put(temp + "\\a.tmp", {.size = 1000}));
  ASSERT_TRUE(files.put(temp + "\\b.tmp", {.size = 1560}));
  ASSERT_TRUE(sim().machine().environment().set("TEMP", temp));
  prepare_tray();
  log::testing::CaptureOutput capture;
  shell().choose_tray_item(tray_ids::kQuickClean);
  auto toasts = toasts_after(1);
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_TRUE(holds(toasts[0], "Quick Clean")) << toasts[0];
  EXPECT_TRUE(holds(toasts[0], "Cleaned 2 files and freed 2.5 KB!")) << toasts[0];
  EXPECT_FALSE(files.exists(temp + "\\a.tmp"));
  EXPECT_EQ(capture.find(log::Level::info, "Tray action: quick clean").size(), 1u);

  shell().choose_tray_item(tray_ids::kQuickClean);
  toasts = toasts_after(2);
  ASSERT_EQ(toasts.size(), 2u);
  EXPECT_TRUE(holds(toasts[1], "Found no files to clean!")) << toasts[1];
}

TEST_F(TrayActionsTest, WithoutATemporaryFolderTheToastSaysSo) {
  ASSERT_TRUE(sim().machine().environment().set("TEMP", "C:\\Nowhere"));
  ASSERT_TRUE(sim().machine().environment().set("TMP", "C:\\Nowhere"));
  prepare_tray();
  shell().choose_tray_item(tray_ids::kQuickClean);
  const auto toasts = toasts_after(1);
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_TRUE(holds(toasts[0], "Quick Clean failed: Could not locate temp folder")) << toasts[0];
}

TEST_F(TrayActionsTest, TheToggleSwitchesBothWaysAndTheCheckMarkFollows) {
  prepare_tray();
  // Set from the stored state once the tray is built: off.
  runtime::block_on(runtime_, update_tray_performance_mode(app_));
  EXPECT_FALSE(checked());
  shell().choose_tray_item(tray_ids::kTogglePerformanceMode);
  auto toasts = toasts_after(1);
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_TRUE(holds(toasts[0], "Performance Mode has been enabled")) << toasts[0];
  EXPECT_TRUE(checked());

  // A new start reads the stored state for the check mark.
  ASSERT_TRUE(shell().set_tray_item_checked(tray_ids::kTogglePerformanceMode, false));
  runtime::block_on(runtime_, update_tray_performance_mode(app_));
  EXPECT_TRUE(checked());

  shell().choose_tray_item(tray_ids::kTogglePerformanceMode);
  toasts = toasts_after(2);
  ASSERT_EQ(toasts.size(), 2u);
  EXPECT_TRUE(holds(toasts[1], "Performance Mode has been disabled")) << toasts[1];
  EXPECT_FALSE(checked());
}

TEST_F(TrayActionsTest, AFrontEndSwitchLeavesTheCheckMarkUntilTheTraysNextToggle) {
  prepare_tray();
  runtime::block_on(runtime_, update_tray_performance_mode(app_));
  EXPECT_FALSE(checked());
  const commands::InvokeReply enabled = pelmor::testing::call_command(
      table_, app_, "enable_performance_mode",
      R"({"settings":{"disable_background_services":false,"optimize_process_priority":false,)"
      R"("aggressive_power_mode":true},"durationMinutes":30})");
  ASSERT_EQ(enabled.body, "null");
  EXPECT_FALSE(checked());

  // The tray's toggle reads the stored state: the mode the front end switched on goes off.
  shell().choose_tray_item(tray_ids::kTogglePerformanceMode);
  const auto toasts = toasts_after(1);
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_TRUE(holds(toasts[0], "Performance Mode has been disabled")) << toasts[0];
  EXPECT_FALSE(checked());
  const auto status = performance_mode::tray::fetch_performance_mode_status(app_);
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_FALSE(status->is_enabled);
}

TEST_F(TrayActionsTest, ACheckMarkThatCannotBeSetIsLoggedAtStartAndIgnoredAfterASwitch) {
  prepare_tray();
  ASSERT_TRUE(shell().fail_always("shell.set_tray_check", 5));
  log::testing::CaptureOutput capture;
  runtime::block_on(runtime_, update_tray_performance_mode(app_));
  const auto warned = capture.find(log::Level::warn, "Failed to update performance mode tray state");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_TRUE(warned[0].field_text("err").has_value()) << warned[0].line;

  shell().choose_tray_item(tray_ids::kTogglePerformanceMode);
  const auto toasts = toasts_after(1);
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_TRUE(holds(toasts[0], "Performance Mode has been enabled")) << toasts[0];
  EXPECT_EQ(capture.find(log::Level::warn, "Failed to update performance mode tray state").size(),
            1u);
}

// Each way the toggle can fail, from what the performance-mode store file holds: its toast
// names the step, and the check mark stays as it was.
struct ToggleFailureCase {
  std::string name;
  // The stored state is on: the toggle switches off.
  bool enabled;
  // What the store file holds; nullopt: a folder stands where the file should be.
  std::optional<json::Value> stored;
  std::string_view toast;
};

void PrintTo(const ToggleFailureCase& c, std::ostream* out) { *out << c.name; }

class TrayToggleFailureTest : public TrayActionsTest,
                              public ::testing::WithParamInterface<ToggleFailureCase> {};

TEST_P(TrayToggleFailureTest, TheToastNamesTheFailedStepAndTheCheckMarkStays) {
  const ToggleFailureCase& c = GetParam();
  prepare_tray();
  const std::filesystem::path store = data_folder() / std::string(performance_mode::kStorePath);
  std::filesystem::create_directories(store.parent_path());
  if (!c.stored) {
    std::filesystem::create_directories(store);
  } else {
    const std::string text = c.stored->dump();
    const auto write = [&] {
      std::ofstream(store, std::ios::binary) << text;
      return true;
    };
    if (c.enabled) {
      // The mode on, as the program itself stored it: bound to its record.
      auto active = json::from_value<performance_mode::PerformanceModeActiveState>(
          (*c.stored)[std::string(performance_mode::kActiveStateKey)]);
      ASSERT_TRUE(active);
      ASSERT_TRUE(context::store_bound_state(app_, context::kPerformanceModeStateRecord,
                                             performance_mode::active_state_record_text(*active),
                                             write));
    } else {
      write();
    }
    // Read once, as the program holds it from then on; afterwards every write of the file fails
    // (its writers' lock cannot be taken), as on a disk that refuses them.
    ASSERT_TRUE(performance_mode::tray::fetch_performance_mode_status(app_).has_value());
    const std::filesystem::path lock = core::data_file_lock_path(store);
    std::filesystem::remove(lock);
    std::filesystem::create_directories(lock);
  }
  ASSERT_TRUE(shell().set_tray_item_checked(tray_ids::kTogglePerformanceMode, c.enabled));
  shell().choose_tray_item(tray_ids::kTogglePerformanceMode);
  const auto toasts = toasts_after(1);
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_TRUE(holds(toasts[0], "Performance Mode")) << toasts[0];
  const auto at = toasts[0].find(c.toast);
  ASSERT_NE(at, std::string::npos) << toasts[0];
  // The cause follows the step's text.
  EXPECT_NE(toasts[0].substr(at + c.toast.size(), 1), "<") << toasts[0];
  EXPECT_FALSE(holds(toasts[0], "has been")) << toasts[0];
  EXPECT_EQ(checked(), c.enabled);
}

json::Value tray_toggle_store(std::optional<bool> enabled, std::optional<json::Value> settings) {
  json::Value store = json::Value::object();
  if (enabled) {
    performance_mode::PerformanceModeActiveState active;
    active.is_enabled = *enabled;
    if (*enabled) active.end_time = "2099-01-01T00:00:00Z";
    store[std::string(performance_mode::kActiveStateKey)] = json::to_value(active).value();
  }
  if (settings) {
    store[std::string(performance_mode::kSettingsKey)] = *settings;
    store[std::string(performance_mode::kDurationKey)] =
        json::to_value(performance_mode::PerformanceModeDuration{}).value();
  }
  return store;
}

json::Value tray_toggle_settings() {
  return json::to_value(performance_mode::PerformanceModeSettings{}).value();
}

INSTANTIATE_TEST_SUITE_P(
    Failures, TrayToggleFailureTest,
    ::testing::Values(
        ToggleFailureCase{"Status", false, std::nullopt,
                          "Failed to get Performance Mode status: "},
        ToggleFailureCase{"Store", false, tray_toggle_store(false, std::nullopt),
                          "Failed to initialize performance mode store: "},
        ToggleFailureCase{"Settings", false, tray_toggle_store(false, json::Value("garbled")),
                          "Failed to load settings: "},
        ToggleFailureCase{"Enable", false, tray_toggle_store(false, tray_toggle_settings()),
                          "Failed to enable Performance Mode: "},
        ToggleFailureCase{"Disable", true, tray_toggle_store(true, tray_toggle_settings()),
                          "Failed to disable Performance Mode: "}),
    [](const ::testing::TestParamInfo<ToggleFailureCase>& info) { return info.param.name; });

TEST_F(TrayActionsTest, AFailedUpdateCheckShowsItsDomainText) {
  prepare_tray();
  shell().choose_tray_item(tray_ids::kCheckUpdates);
  const auto toasts = toasts_after(1);
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_TRUE(holds(toasts[0], "Update Check Failed")) << toasts[0];
  EXPECT_TRUE(holds(toasts[0], "Failed to check for updates: ")) << toasts[0];
}

// The check against the update description the double serves: a newer release named in its
// toast, or none; either way the updater's state records the outcome as the command does.
struct UpdateToastCase {
  std::string name;
  int status;
  std::string description;  // "{origin}" stands for the double's origin
  std::string_view title;
  std::string_view body;
  bool available;
};

void PrintTo(const UpdateToastCase& c, std::ostream* out) { *out << c.name; }

class TrayUpdateToastTest : public TrayActionsTest,
                            public ::testing::WithParamInterface<UpdateToastCase> {};

TEST_P(TrayUpdateToastTest, TheToastSaysWhatTheCheckFound) {
  const UpdateToastCase& c = GetParam();
  auto service = service_double::ServiceDouble::start().value();
  std::string description = c.description;
  if (const auto at = description.find("{origin}"); at != std::string::npos) {
    description.replace(at, 8, service->origin());
  }
  service->serve_file("/windows/latest/exe.json",
                      http::testing::ScriptedResponse::text(c.status, description));
  // The update origin is the machine's own variable, as an administrator sets it.
  sim().environment().set_machine(core::kUpdateOriginVariable, service->origin());
  prepare_tray();
  log::testing::CaptureOutput capture;
  shell().choose_tray_item(tray_ids::kCheckUpdates);
  const auto toasts = toasts_after(1);
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_TRUE(holds(toasts[0], c.title)) << toasts[0];
  EXPECT_TRUE(holds(toasts[0], c.body)) << toasts[0];
  EXPECT_EQ(capture.find(log::Level::info, "Tray action: check for updates").size(), 1u);
  std::size_t asked = 0;
  for (const auto& request : service->requests()) {
    asked += request.target.starts_with("/windows/latest/exe.json");
  }
  EXPECT_EQ(asked, 1u);
  const updater::UpdateStatus status = app_.state().get<updater::UpdaterState>()->get_status();
  EXPECT_EQ(status.update_available, c.available);
  ASSERT_TRUE(status.update_info.has_value());
  EXPECT_EQ(status.update_info->available, c.available);
  EXPECT_EQ(status.download_status, updater::DownloadStatus::kIdle);
  EXPECT_TRUE(service->requests().size() == asked) << "nothing downloaded";
}

INSTANTIATE_TEST_SUITE_P(
    Checks, TrayUpdateToastTest,
    ::testing::Values(
        UpdateToastCase{"ReleaseFound", 200,
                        R"({"version":"99.0.0","notes":"Fixes","pub_date":"2024-05-01T10:00:00Z",)"
                        R"("url":"{origin}/packages/setup.exe","signature":"c2lnbmF0dXJl"})",
                        "Update Available", "Version 99.0.0 is available. Click to view details.",
                        true},
        UpdateToastCase{"NoRelease", 204, "", "No Updates",
                        "You&apos;re running the latest version of pelmor!", false}),
    [](const ::testing::TestParamInfo<UpdateToastCase>& info) { return info.param.name; });

TEST_F(TrayActionsTest, TheMetricsHooksStartTheRuntimeOnceAndPauseIt) {
  prepare();
  make_data_folder();
  const StartupHooks program = program_startup_hooks(table_);
  ASSERT_TRUE(program.start_metrics && program.mark_window_interaction && program.check_atlas_os);
  const auto handle = app_.state().get<live_metrics::MetricsRuntimeHandle>();
  ASSERT_TRUE(handle);
  // A move before the runtime runs pauses nothing and starts nothing.
  program.mark_window_interaction(app_, std::chrono::milliseconds(350));
  EXPECT_EQ(handle->started(), nullptr);
  program.start_metrics(app_);
  const auto started = handle->started();
  ASSERT_NE(started, nullptr);
  EXPECT_TRUE(started->polling_started());
  program.start_metrics(app_);
  EXPECT_EQ(handle->started(), started) << "started once";
  program.mark_window_interaction(app_, std::chrono::hours(1));
  EXPECT_TRUE(started->window_activity_paused());
  EXPECT_FALSE(program.check_atlas_os(app_)) << "no applied playbook on this machine";
}

TEST(ProgramStartupHooks, EveryHookOfTheProgramIsSet) {
  runtime::Runtime runtime;
  commands::CommandTable table(runtime);
  const StartupHooks hooks = program_startup_hooks(table);
  EXPECT_TRUE(hooks.restore_locale) << "restore_locale";
  EXPECT_TRUE(hooks.emergency_check) << "emergency_check";
  EXPECT_TRUE(hooks.start_metrics) << "start_metrics";
  EXPECT_TRUE(hooks.spawn_workflow_restore) << "spawn_workflow_restore";
  EXPECT_TRUE(hooks.check_atlas_os) << "check_atlas_os";
  EXPECT_TRUE(hooks.mark_window_interaction) << "mark_window_interaction";
  EXPECT_TRUE(hooks.update_presence_mode) << "update_presence_mode";
  EXPECT_TRUE(hooks.clear_presence) << "clear_presence";
  EXPECT_TRUE(hooks.tray_toggle_performance_mode) << "tray_toggle_performance_mode";
  EXPECT_TRUE(hooks.tray_check_updates) << "tray_check_updates";
  EXPECT_TRUE(hooks.tray_quick_clean) << "tray_quick_clean";
  EXPECT_TRUE(hooks.update_tray_performance_mode) << "update_tray_performance_mode";
  EXPECT_TRUE(hooks.start_cleaner_history_writer) << "start_cleaner_history_writer";
  EXPECT_TRUE(hooks.auth_startup) << "auth_startup";
  EXPECT_TRUE(hooks.updater_startup) << "updater_startup";
  runtime.shutdown();
}

}  // namespace
}  // namespace pelmor::app
