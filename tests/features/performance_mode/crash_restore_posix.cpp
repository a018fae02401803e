// A process that switched performance mode on is killed; the next one runs the start-up restore
// over the same data folder and the machine the first one left behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "commands/command_table.hpp"
#include "core/events.hpp"
#include "core/json/parse.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/virtual_clock.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/performance_mode/performance_mode_commands.hpp"
#include "features/performance_mode/service.hpp"
#include "features/performance_mode/storage.hpp"
#include "support/checkout_paths.hpp"
#include "support/dispatch_call.hpp"
#include "support/managed_machine.hpp"
#include "support/temp_folder.hpp"

extern char** environ;

namespace pelmor::performance_mode {
namespace {

namespace fs = std::filesystem;

const std::string kCrashRestoreDefaultImage = pelmor::checkout::default_image_path();

// Starts the child, waits until it has written the machine out with the mode stored as on, and
// kills it.
void run_and_kill_child(const fs::path& data, const fs::path& machine_out, int minutes) {
  const std::string child = pelmor::checkout::built_program("performance_mode_crash_child");
  std::string minutes_text = std::to_string(minutes);
  std::string data_text = data.string();
  std::string in_text = kCrashRestoreDefaultImage;
  std::string out_text = machine_out.string();
  char* argv[] = {const_cast<char*>(child.c_str()),
                  data_text.data(),
                  in_text.data(),
                  out_text.data(),
                  minutes_text.data(),
                  nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, child.c_str(), nullptr, nullptr, argv, environ), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool ready = false;
  while (!ready && std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the child ended by itself";
    ready = fs::exists(machine_out);
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(ready) << "the child never switched the mode on";
  kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status));
}

runtime::RuntimeOptions on_clock(runtime::VirtualClock& clock) {
  runtime::RuntimeOptions options;
  options.virtual_clock = &clock;
  return options;
}

struct Restart {
  bool expired;
};

class CrashRestore : public ::testing::TestWithParam<Restart> {};

TEST_P(CrashRestore, TheNextProcessPutsTheMachineRight) {
  pelmor::testing::TempFolder data;
  pelmor::testing::TempFolder images;
  const fs::path left = images / "left.json";
  run_and_kill_child(data.path(), left, 1);
  if (HasFatalFailure()) return;

  auto sim = windows::sim::SimMachine::from_image_file(left);
  ASSERT_TRUE(sim) << sim.error();
  ASSERT_EQ(sim->services().get("DiagTrack")->state, windows::kServiceStopped);
  ASSERT_EQ(sim->processes().priority_class_of(9040), 0x8000u);

  // The new process's clock stands before the stored end, or past it.
  auto files = std::make_shared<core::KvStoreFiles>(core::KvStoreOptions{data.path()});
  const core::KvStoreFilesSource source = [files] {
    return base::Result<std::shared_ptr<core::KvStoreFiles>, core::AppError>(files);
  };
  auto stored = read_stored_active_state(source);
  ASSERT_TRUE(stored && stored->is_enabled && stored->end_time);
  const base::SysNanos end = *parse_end_time(*stored->end_time);
  const base::WallTime start{std::chrono::duration_cast<base::WallTime::duration>(
      (end + (GetParam().expired ? std::chrono::seconds(1) : -std::chrono::seconds(30)))
          .time_since_epoch())};
  runtime::VirtualClock clock(start);
  runtime::Runtime runtime(on_clock(clock));
  commands::CommandTable table(runtime);
  commands::AppHandle app;
  pelmor::testing::manage_machine(app, sim->machine());
  auto events = std::make_shared<core::RecordingEventSink>();
  app.state().manage<core::EventSink>(events);
  ASSERT_EQ(install_performance_mode_over(table, app, source), std::vector<std::string>{});
  restore_performance_mode_on_startup(app);

  const bool on = !GetParam().expired;
  EXPECT_EQ(sim->services().get("DiagTrack")->state,
            on ? windows::kServiceStopped : windows::kServiceRunning);
  EXPECT_EQ(sim->power_schemes().active_guid(),
            on ? "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c" : "381b4222-f694-41f0-9685-ff5bb260df2e");
  EXPECT_EQ(sim->processes().priority_class_of(9040), on ? 0x8000u : 0x20u);
  ASSERT_EQ(events->events().size(), 1u);
  EXPECT_EQ(events->events()[0].payload,
            on ? R"({"isEnabled":true,"endTime":")" + *stored->end_time + "\"}"
               : std::string(R"({"isEnabled":false,"endTime":null})"));
  auto after = read_stored_active_state(source);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->is_enabled, on);
  if (on) {
    // What the killed process recorded is kept: the scheme and the class to go back to.
    EXPECT_EQ(after->original_power_scheme, stored->original_power_scheme);
    EXPECT_EQ(after->process_priority, stored->process_priority);
    EXPECT_EQ(after->modified_services, stored->modified_services);
    EXPECT_EQ(pelmor::testing::call_command(table, app, "disable_performance_mode", "{}").body,
              "null");
  }
  for (const char* name : {"DiagTrack", "SysMain", "WSearch"}) {
    EXPECT_EQ(sim->services().get(name)->state, windows::kServiceRunning) << name;
  }
  EXPECT_EQ(sim->power_schemes().active_guid(), "381b4222-f694-41f0-9685-ff5bb260df2e");
  EXPECT_EQ(sim->processes().priority_class_of(9040), 0x20u);
  EXPECT_FALSE(read_stored_active_state(source)->is_enabled);
}

INSTANTIATE_TEST_SUITE_P(Restart, CrashRestore, ::testing::Values(Restart{true}, Restart{false}),
                         [](const auto& info) {
                           return info.param.expired ? "Expired" : "Running";
                         });

}  // namespace
}  // namespace pelmor::performance_mode
