/*
 * Gives each test its own temporary data folder, simulated machine, clock and runtime, and sends
 * calls through an installed command table rather than to the feature's functions. SetUp loads the
 * machine image, builds the context and registers the shared state in the app handle before it
 * installs the program. Tests then send a command by name with JSON arguments and read the reply,
 * the files under the data folder, or the recorded events. Time-dependent calls need the test to
 * move the clock itself.
 */
#pragma once
// The store-app commands through the program's command table on a virtual clock, over the
// default machine image and a real data folder.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/install.hpp"
#include "commands/command_table.hpp"
#include "context/context.hpp"
#include "context/feature_gate.hpp"
#include "core/events.hpp"
#include "core/history/store.hpp"
#include "core/json/parse.hpp"
#include "core/json/value.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/virtual_clock.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "support/checkout_paths.hpp"
#include "support/dispatch_call.hpp"
#include "support/managed_machine.hpp"
#include "support/switchable_gate.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::uninstaller::testing {

inline constexpr std::string_view kUwpUser = "S-1-5-21-3623811015-3361044348-30300820-1001";
inline constexpr std::string_view kUwpOtherUser = "S-1-5-21-3623811015-3361044348-30300820-1002";
// A package full name joins name, version, architecture, resource id and publisher id with
// underscores; the double underscore is an empty resource id.
inline constexpr std::string_view kPixelPaint = "Contoso.PixelPaint_3.2.1.0_x64__r7xk2mf0a1b2c";
inline constexpr std::string_view kTrailRunner = "Fabrikam.TrailRunner_2.0.4.0_x64__q3n8v5d2e1f0a";
inline constexpr std::string_view kNoteCards = "Tailspin.NoteCards_1.8.0.0_x64__h6j2l4n8p0r1s";
inline constexpr std::string_view kChessClub = "Litware.ChessClub_1.0.3.0_x64__6v8q1e2b3c4d5";
inline constexpr std::string_view kWindowsStore =
    "Microsoft.WindowsStore_22401.1400.6.0_x64__8wekyb3d8bbwe";

class UwpCommandsTest : public ::testing::Test {
 protected:
  // A failed ASSERT here returns at once and the test body is skipped, but TearDown still runs;
  // that works because runtime_ is a member built before SetUp.
  void SetUp() override {
    auto sim = windows::sim::SimMachine::from_image_file(pelmor::checkout::default_image_path());
    ASSERT_TRUE(sim) << sim.error();
    sim_ = std::make_unique<windows::sim::SimMachine>(std::move(*sim));
    auto context = context::create_app_context("", "", "", runtime_, clock_);
    context::AppEnvironment environment;
    // The lambda captures this copy of the path by value, so it does not depend on the local
    // variable outliving SetUp.
    const std::filesystem::path folder = data_.path();
    environment.resolve_data_folder = [folder]() {
      return base::Result<std::filesystem::path, std::string>(folder);
    };
    environment.package_version = "0.1.0";
    // Both flags are read only during SetUp, so a test class must change them in its constructor
    // or before calling this SetUp; a change in the test body has no effect.
    if (with_history_) {
      environment.open_history_store = [](const std::filesystem::path& database) {
        return history::open_history_store(database);
      };
    }
    if (set_up_folders_) {
      ASSERT_TRUE(context::initialize_app_directories(*context, environment));
    }
    // The context is moved from here on, so the directory set-up above has to come first.
    app_.state().manage(std::move(context));
    pelmor::testing::manage_machine(app_, sim_->machine());
    app_.state().manage<core::EventSink>(events_);
    app_.state().manage<context::FeatureGate>(gate_);
    ASSERT_TRUE(app::install_program(table_, app_).empty());
  }
  void TearDown() override { runtime_.shutdown(); }

  // Static because it runs in the initializer of runtime_, while the fixture is still being
  // constructed.
  static runtime::RuntimeOptions options(runtime::VirtualClock& clock) {
    runtime::RuntimeOptions options;
    options.worker_threads = 2;
    options.virtual_clock = &clock;
    return options;
  }

  commands::InvokeReply call(std::string name, std::string_view arguments = "{}") {
    return pelmor::testing::call_command(table_, app_, std::move(name), arguments);
  }
  // A call that waits on the clock: started, the clock moved `steps` times by `step` once
  // everything waits, then its reply.
  commands::InvokeReply call_through(std::string name, std::string_view arguments,
                                     std::chrono::seconds step, int steps = 1) {
    // Waiting for idle before each advance lets the command register its next timer first. With a
    // step of 5 s and 3 steps the clock moves 15 s in three moves, so a timer set after the first
    // move can still fire on a later one. Nothing here moves the clock after the loop, so the
    // steps must cover all the command's waits.
    auto reply = pelmor::testing::start_command(table_, app_, std::move(name), arguments);
    for (int i = 0; i < steps; ++i) {
      runtime_.wait_idle();
      clock_.advance(step);
    }
    return reply.get();
  }
  json::Value reply_json(const commands::InvokeReply& reply) {
    // A body that does not parse fails the test without stopping it, and the caller gets a
    // default-constructed value.
    auto value = json::parse_value(reply.body);
    EXPECT_TRUE(value) << reply.body;
    return value ? std::move(*value) : json::Value();
  }
  json::Value ok(std::string name, std::string_view arguments = "{}") {
    // The name is copied into the call, not moved, because the failure message below still uses
    // it.
    const commands::InvokeReply reply = call(name, arguments);
    EXPECT_EQ(reply.status, commands::ReplyStatus::kOk) << name << ": " << reply.body;
    return reply_json(reply);
  }
  std::vector<std::string> names(const json::Value& list) {
    std::vector<std::string> out;
    for (const json::Value& app : list) out.push_back(app["name"].get<std::string>());
    return out;
  }
  std::filesystem::path snapshot_path() const {
    return data_.path() / "state" / "uninstaller" / "uwp_apps.json";
  }
  std::filesystem::path list_cache_path() const {
    return data_.path() / "cache" / "uninstaller" / "uwp_apps_cache.bin";
  }
  std::filesystem::path icon_cache_path() const {
    return data_.path() / "cache" / "uninstaller" / "uwp_icons_cache.bin";
  }
  static std::string read_text(const std::filesystem::path& path) {
    // A file that cannot be opened reads as an empty string, so a check that some text is absent
    // also passes when there is no file.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  json::Value history() {
    json::Value page = ok("fetch_uninstaller_history", "{}");
    return page["entries"];
  }
  std::string uninstall_args(std::string_view full_name, std::string_view display_name) {
    // Building the object and dumping it escapes quotes and backslashes in the names, which
    // joining strings would not.
    json::Value args = json::Value::object();
    args["fullName"] = std::string(full_name);
    args["displayName"] = std::string(display_name);
    return args.dump();
  }

  // Without it the context has no history store.
  bool with_history_ = true;
  // Without it the context is as before set-up: no folders, no cache manager.
  bool set_up_folders_ = true;
  pelmor::testing::TempFolder data_;
  // Declared before runtime_, whose options hold its address; members are built in this order and
  // destroyed in reverse, so the clock outlives the runtime.
  runtime::VirtualClock clock_;
  runtime::Runtime runtime_{options(clock_)};
  commands::CommandTable table_{runtime_};
  commands::AppHandle app_;
  std::unique_ptr<windows::sim::SimMachine> sim_;
  // The fixture keeps its own shared pointer beside the one given to the app, so a test can
  // inspect the same sink after a command runs.
  std::shared_ptr<core::RecordingEventSink> events_ = std::make_shared<core::RecordingEventSink>();
  std::shared_ptr<pelmor::testing::SwitchableGate> gate_ =
      std::make_shared<pelmor::testing::SwitchableGate>(
          std::vector<std::string>{"uninstaller", "uninstaller_uwp_apps"});
};

}  // namespace pelmor::uninstaller::testing
