// Performance mode when its store file stops taking saves while the effects are being applied:
// another process plants a folder where the store's lock file goes while a background service is
// still stopping. Each run of the program has its own managed state and reads the store file anew;
// the simulated machine and the data folder are shared between runs, as across a restart.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "core/events.hpp"
#include "core/json/parse.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/virtual_clock.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/performance_mode/performance_mode_commands.hpp"
#include "features/performance_mode/priority.hpp"
#include "features/performance_mode/service.hpp"
#include "features/performance_mode/storage.hpp"
#include "features/performance_mode/leftover_checks.hpp"
#include "support/checkout_paths.hpp"
#include "support/dispatch_call.hpp"
#include "support/managed_machine.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::performance_mode {
namespace {

namespace fs = std::filesystem;
using commands::InvokeReply;
using commands::ReplyStatus;

constexpr std::string_view kFaultBalanced = "381b4222-f694-41f0-9685-ff5bb260df2e";
constexpr std::string_view kFaultHigh = "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c";
constexpr std::uint32_t kFaultGame = 9040;
constexpr const char* kFaultAllOptions =
    R"({"disable_background_services":true,"optimize_process_priority":true,"aggressive_power_mode":true})";
constexpr const char* kFaultNoOption =
    R"({"disable_background_services":false,"optimize_process_priority":false,"aggressive_power_mode":false})";
constexpr const char* kFaultPowerOnly =
    R"({"disable_background_services":false,"optimize_process_priority":false,"aggressive_power_mode":true})";

std::string enable_arguments(std::string_view settings, std::uint32_t minutes) {
  return R"({"settings":)" + std::string(settings) + R"(,"durationMinutes":)" +
         std::to_string(minutes) + "}";
}

runtime::RuntimeOptions on_fault_clock(runtime::VirtualClock& clock) {
  runtime::RuntimeOptions options;
  options.virtual_clock = &clock;
  return options;
}

// One run of the program: its own state, event sink and store files over the shared data folder.
struct ProgramRun {
  ProgramRun(runtime::Runtime& runtime, windows::Machine& machine, const fs::path& data,
             windows::ServiceWaitClock wait)
      : table(runtime), files(std::make_shared<core::KvStoreFiles>(core::KvStoreOptions{data})) {
    pelmor::testing::manage_machine(app, machine);
    app.state().manage<core::EventSink>(events);
    const core::KvStoreFilesSource source = [files = files] {
      return base::Result<std::shared_ptr<core::KvStoreFiles>, core::AppError>(files);
    };
    EXPECT_EQ(install_performance_mode_over(table, app, source), std::vector<std::string>{});
    state().service_wait = std::move(wait);
  }
  // A call's task holds the run's state, and through it the store files, until it ends a moment
  // after its reply; the files' last release saves what is still unsaved. The run is over once
  // those tasks are, so no write of this run meets the next one.
  ~ProgramRun() { table.runtime().wait_idle(); }
  PerformanceModeState& state() { return *app.state().get<PerformanceModeState>(); }
  InvokeReply call(std::string name, std::string_view arguments = "{}") {
    return pelmor::testing::call_command(table, app, std::move(name), arguments);
  }

  commands::CommandTable table;
  commands::AppHandle app;
  std::shared_ptr<core::RecordingEventSink> events = std::make_shared<core::RecordingEventSink>();
  std::shared_ptr<core::KvStoreFiles> files;
};

class PerformanceModeStoreFault : public ::testing::Test {
 protected:
  void SetUp() override {
    auto sim = windows::sim::SimMachine::from_image_file(pelmor::checkout::default_image_path());
    ASSERT_TRUE(sim) << sim.error();
    sim_ = std::make_unique<windows::sim::SimMachine>(std::move(*sim));
  }

  // A new run; its waits for a service advance the wait clock and may run the planted action.
  std::unique_ptr<ProgramRun> start_run() {
    windows::ServiceWaitClock wait{&wait_clock_, [this](std::chrono::milliseconds step) {
                                     wait_clock_.advance(step);
                                     if (during_wait_) std::exchange(during_wait_, nullptr)();
                                   }};
    return std::make_unique<ProgramRun>(runtime_, sim_->machine(), data_.path(), std::move(wait));
  }

  fs::path store_file() const { return data_ / kStorePath; }
  fs::path lock_path() const {
    fs::path lock = store_file();
    lock += ".lock";
    return lock;
  }
  // The next stop of DiagTrack stays pending for one status query, and while it is waited for the
  // store stops taking saves.
  void fail_the_store_while_diagtrack_stops() {
    auto diagtrack = *sim_->services().get("DiagTrack");
    diagtrack.stop_pending_queries = 1;
    sim_->services().put(diagtrack);
    during_wait_ = [this] {
      fs::remove(lock_path());
      fs::create_directories(lock_path());
    };
  }
  void clear_store_fault() { fs::remove_all(lock_path()); }
  json::Value stored() { return *json::parse_value(pelmor::testing::read_text(store_file())); }

  std::uint32_t service_state(std::string_view name) { return sim_->services().get(name)->state; }
  std::uint32_t game_class() { return *sim_->processes().priority_class_of(kFaultGame); }

  runtime::VirtualClock clock_;
  runtime::Runtime runtime_{on_fault_clock(clock_)};
  std::unique_ptr<windows::sim::SimMachine> sim_;
  pelmor::testing::TempFolder data_;
  base::ManualClock wait_clock_;
  std::function<void()> during_wait_;
};

TEST_F(PerformanceModeStoreFault, AStartUpReapplyThatCannotBeStoredLeavesTheMachineAsItWas) {
  // The last run switched the mode on with all three options and with no end; since then the
  // machine started the services again and went back to its own plan, as after a restart.
  {
    auto last = start_run();
    ASSERT_EQ(last->call("init_performance_mode_store").body, "null");
    ASSERT_EQ(last->call("enable_performance_mode", enable_arguments(kFaultAllOptions, 0)).body,
              "null");
    // Its worker is gone with it.
    auto part = lock_process_priority_state(last->state());
    (*part)->worker.cancel();
    (*part)->active = false;
    (*part)->record.reset();
  }
  for (const char* name : {"DiagTrack", "SysMain", "WSearch"}) {
    auto service = sim_->services().get(name);
    ASSERT_TRUE(service) << name;
    service->state = windows::kServiceRunning;
    sim_->services().put(*service);
  }
  sim_->power_schemes().set_active_guid(std::string(kFaultBalanced));
  ASSERT_TRUE(restore_process_priority(sim_->processes(), {kFaultGame, kNormalPriorityClass}));
  const std::string file_before = pelmor::testing::read_text(store_file());
  ASSERT_EQ(stored()["active_state"]["is_enabled"], true);

  fail_the_store_while_diagtrack_stops();
  const std::string machine_before = sim_->dump_image();
  auto run = start_run();
  log::testing::CaptureOutput capture;
  restore_performance_mode_on_startup(run->app);
  ASSERT_FALSE(during_wait_) << "the re-apply never waited for DiagTrack";

  // The re-apply would have stopped the services, switched the scheme and raised the game; the
  // store cannot say so, so all of it is taken back.
  EXPECT_EQ(sim_->dump_image(), machine_before);
  for (const char* name : {"DiagTrack", "SysMain", "WSearch"}) {
    EXPECT_EQ(service_state(name), windows::kServiceRunning) << name;
  }
  EXPECT_EQ(sim_->power_schemes().active_guid(), kFaultBalanced);
  EXPECT_EQ(game_class(), kNormalPriorityClass);
  const auto errors = capture.find(log::Level::error, "Failed to restore active performance mode");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].target, "pelmor::features::dashboard::performance_mode::service");
  EXPECT_NE(errors[0].message.find(
                "Failed to restore active performance mode: Failed to persist store value for "
                "key 'active_state': "),
            std::string::npos)
      << errors[0].message;
  EXPECT_EQ(capture.find(log::Level::warn, "Failed to save performance mode active state").size(),
            1u);
  EXPECT_TRUE(capture.find(log::Level::warn, "Performance mode effect warning").empty());
  EXPECT_TRUE(run->events->events().empty());
  // Nothing of the re-apply is left in memory.
  testing::expect_nothing_left_in_memory(run->state());
  testing::expect_a_new_foreground_not_raised(*sim_, clock_);

  // The file still says what the last run recorded; once it takes saves again a disable puts
  // nothing wrong back and stores the mode as off.
  clear_store_fault();
  EXPECT_EQ(pelmor::testing::read_text(store_file()), file_before);
  EXPECT_EQ(run->call("disable_performance_mode").body, "null");
  for (const char* name : {"DiagTrack", "SysMain", "WSearch"}) {
    EXPECT_EQ(service_state(name), windows::kServiceRunning) << name;
  }
  EXPECT_EQ(sim_->power_schemes().active_guid(), kFaultBalanced);
  EXPECT_EQ(stored()["active_state"]["is_enabled"], false);
}

TEST_F(PerformanceModeStoreFault, AnEnableThatCannotBeStoredLeavesTheStoredSettingsAsTheyWere) {
  struct Case {
    const char* name;
    const char* on_before;  // the settings of a mode already on, or null when it is off
  };
  const Case cases[] = {{"switch on", nullptr}, {"renewal", kFaultPowerOnly}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_.path() / "config");
    auto run = start_run();
    ASSERT_EQ(run->call("init_performance_mode_store").body, "null");
    if (c.on_before != nullptr) {
      ASSERT_EQ(run->call("enable_performance_mode", enable_arguments(c.on_before, 0)).body,
                "null");
    }
    const json::Value settings_before = stored()["settings"];
    const json::Value active_before = stored()["active_state"];

    fail_the_store_while_diagtrack_stops();
    const InvokeReply refused =
        run->call("enable_performance_mode", enable_arguments(kFaultAllOptions, 30));
    ASSERT_FALSE(during_wait_) << "the enable never waited for DiagTrack";
    EXPECT_EQ(refused.status, ReplyStatus::kError);
    EXPECT_TRUE(
        refused.body.starts_with(R"("Failed to persist store value for key 'active_state': )"))
        << refused.body;
    clear_store_fault();
    // The refused settings are not the mode's: the file keeps the ones it had.
    EXPECT_EQ(stored()["settings"], settings_before);
    EXPECT_EQ(stored()["active_state"], active_before);
    EXPECT_EQ(service_state("DiagTrack"), windows::kServiceRunning);

    // The restore at the next start re-applies the settings the mode is on with, not the refused
    // ones: the services keep running.
    run.reset();
    auto next = start_run();
    restore_performance_mode_on_startup(next->app);
    for (const char* name : {"DiagTrack", "SysMain", "WSearch"}) {
      EXPECT_EQ(service_state(name), windows::kServiceRunning) << name;
    }
    EXPECT_EQ(game_class(), kNormalPriorityClass);
    EXPECT_EQ(sim_->power_schemes().active_guid(),
              c.on_before != nullptr ? kFaultHigh : kFaultBalanced);
    EXPECT_EQ(stored()["settings"], settings_before);
    EXPECT_EQ(next->call("disable_performance_mode").body, "null");
    EXPECT_EQ(sim_->power_schemes().active_guid(), kFaultBalanced);
  }
}

}  // namespace
}  // namespace pelmor::performance_mode
