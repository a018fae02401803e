#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/activation.hpp"
#include "app/hooks.hpp"
#include "app/install.hpp"
#include "app/setup.hpp"
#include "app/startup_health.hpp"
#include "app/startup_tasks.hpp"
#include "app/tray.hpp"
#include "app/visibility.hpp"
#include "context/context.hpp"
#include "core/events.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/virtual_clock.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/settings/settings.hpp"
#include "support/managed_machine.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::app::testing {

// The managed state program entry puts in place, over a simulated machine and a temporary data
// folder. A test adjusts `hooks`, the machine and the files, then calls prepare() once.
class ProgramFixture : public ::testing::Test {
 public:
  ProgramFixture() : ProgramFixture(false) {}
  // With virtual time, the runtime's timers run on `clock_`, which only the test moves.
  explicit ProgramFixture(bool virtual_time)
      : runtime_(runtime_options(virtual_time ? &clock_ : nullptr)) {
    // The activation listener runs for the rest of the process on the first machine it is
    // given, so the machines of these tests are never destroyed.
    static auto* const kept = new std::vector<std::unique_ptr<windows::sim::SimMachine>>();
    sim_ = kept->emplace_back(std::make_unique<windows::sim::SimMachine>()).get();
    sim_->autostart_host().set_executable_path("C:\\Program Files\\pelmor\\pelmor.exe");
  }

  windows::sim::SimMachine& sim() { return *sim_; }
  windows::sim::SimShell& shell() { return sim_->shell(); }

  void prepare(std::vector<std::string> launch = {}) {
    pelmor::testing::manage_machine(app_, sim_->machine());
    context_ = service_origin.empty()
                   ? context::create_app_context("https://base.test", "https://api.test",
                                                 "https://policy.test", runtime_)
                   : context::create_app_context(service_origin, service_origin + "/api/v1",
                                                 "https://policy.test", runtime_);
    app_.state().manage(context_);
    app_.state().manage(std::make_shared<LaunchArguments>(LaunchArguments{std::move(launch)}));
    app_.state().manage(std::make_shared<StartupHooks>(hooks));
    app_.state().manage(std::shared_ptr<core::EventSink>(events_));
    const std::filesystem::path data = data_.path() / "pelmor";
    resolve_ = [this, data]() -> base::Result<std::filesystem::path, std::string> {
      if (!data_folder_error.empty()) return base::Unexpected(data_folder_error);
      return data;
    };
    app_.state().manage(std::make_shared<DataFolderLocator>(DataFolderLocator{resolve_}));
    app_.state().manage(std::make_shared<StartupHealthClock>(
        StartupHealthClock{[this] { return now_seconds; }, "1.2.3"}));
    context::AppEnvironment environment;
    environment.resolve_data_folder = resolve_;
    environment.package_version = "1.2.3";
    environment.events = events_;
    app_.state().manage(std::make_shared<SetupEnvironment>(SetupEnvironment{environment}));
    if (with_icon) {
      ShellContext identity;
      identity.config.identifier = "app.pelmor.desktop";
      identity.config.product_name = "pelmor";
      identity.default_window_icon = WindowIcon{1, 1, {255, 0, 0, 255}};
      app_.state().manage(std::make_shared<ProgramIdentity>(ProgramIdentity{identity}));
    }
    EXPECT_EQ(install_program(table_, app_), std::vector<std::string>{});
  }

  // The data folder made and the history store left unset, as setup's third step leaves them.
  void make_data_folder() {
    ASSERT_TRUE(context::initialize_app_directories(
        *context_, app_.state().get<SetupEnvironment>()->context));
  }

  settings::SettingsStorage& storage() { return *app_.state().get<settings::SettingsStorage>(); }
  std::filesystem::path data_folder() const { return data_.path() / "pelmor"; }

  // "phase:status" of each startup progress event, "phase:status:detail" with a detail.
  std::vector<std::string> progress() const {
    std::vector<std::string> out;
    for (const auto& event : events_->events()) {
      if (event.name != kStartupProgressEvent) continue;
      auto decoded = json::from_text<StartupProgressEvent>(event.payload);
      if (!decoded) {
        out.push_back("undecodable " + event.payload);
        continue;
      }
      std::string line = json::to_text(decoded->phase).value() + ":" +
                         json::to_text(decoded->status).value();
      if (decoded->detail) line += ":" + *decoded->detail;
      std::erase(line, '"');
      out.push_back(std::move(line));
    }
    return out;
  }

  // Waits (at most 10 s) until the runner's final event has gone out.
  bool wait_for_final_event() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      for (const std::string& line : progress()) {
        if (line.starts_with("completed:")) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // The visibility events the main window's web view received, as "true"/"false".
  std::vector<std::string> visibility_events() {
    std::vector<std::string> out;
    for (const auto& delivered : shell().recording_web_view(kMainWindow)->events()) {
      if (delivered.name == "app-visibility-changed-event") out.push_back(delivered.payload);
    }
    return out;
  }

  static runtime::RuntimeOptions runtime_options(runtime::VirtualClock* clock) {
    runtime::RuntimeOptions options;
    options.virtual_clock = clock;
    return options;
  }

  StartupHooks hooks;
  // The web service's origin the context names; empty: addresses nothing answers.
  std::string service_origin;
  std::string data_folder_error;
  std::uint64_t now_seconds = 1'000'000;
  bool with_icon = true;

  windows::sim::SimMachine* sim_;
  pelmor::testing::TempFolder data_;
  runtime::VirtualClock clock_;
  runtime::Runtime runtime_;
  commands::CommandTable table_{runtime_};
  commands::AppHandle app_;
  std::shared_ptr<context::AppContext> context_;
  std::shared_ptr<core::RecordingEventSink> events_ = std::make_shared<core::RecordingEventSink>();
  core::DataFolderResolver resolve_;
};

}  // namespace pelmor::app::testing
