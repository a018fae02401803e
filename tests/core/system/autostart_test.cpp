#include "core/system/autostart.hpp"

#include <gtest/gtest.h>

#include "core/log/testing/capture_output.hpp"
#include "core/windows/sim/sim_machine.hpp"

namespace pelmor::core {
namespace {

using windows::RegistryRoot;
using windows::RegSz;
using windows::sim::SimMachine;

constexpr std::string_view kExecutable = "C:\\Program Files\\pelmor\\pelmor.exe";
constexpr std::uint32_t kAccessDenied = 0x80070005;

class AutostartTest : public ::testing::Test {
 protected:
  AutostartTest() { reset(); }

  // A fresh machine with the program and its user known.
  void reset() {
    sim_ = std::make_shared<SimMachine>();
    autostart_.emplace(std::shared_ptr<windows::Machine>(sim_, &sim_->machine()));
    sim_->autostart_host().set_executable_path(std::string(kExecutable));
    sim_->identity().set(
        {.domain = "GAMING-PC", .account = "Player", .sid = "S-1-5-21-1-2-3-1001"});
  }

  void seed_legacy_values() {
    for (std::string_view key : {kRunKey, kStartupApprovedRunKey}) {
      ASSERT_TRUE(windows::write_registry_value(registry(), RegistryRoot::current_user, key,
                                                "pelmor", RegSz{"\"C:\\old\\pelmor.exe\""}));
    }
    ASSERT_TRUE(windows::write_registry_value(registry(), RegistryRoot::current_user, kRunKey,
                                              "LaunchAtStartup", RegSz{"keep me"}));
  }
  bool has_value(std::string_view key, std::string_view name) {
    return windows::read_registry_value(registry(), RegistryRoot::current_user, key, name)
        .has_value();
  }
  windows::Registry& registry() { return sim_->machine().registry(); }
  windows::sim::SimTaskScheduler& scheduler() { return sim_->task_scheduler(); }
  std::string error_of(const base::Result<void, AppError>& result) {
    return result ? "<success>" : result.error().display();
  }

  std::shared_ptr<SimMachine> sim_;
  std::optional<AutostartTask> autostart_;
};

TEST_F(AutostartTest, EnablingRegistersTheElevatedLogonTask) {
  log::testing::CaptureOutput capture;
  ASSERT_EQ(error_of(autostart_->sync_autostart(true)), "<success>");
  auto task = scheduler().task("\\pelmor\\LaunchAtStartup");
  ASSERT_TRUE(task);
  EXPECT_EQ(task->path, "\\pelmor\\LaunchAtStartup");
  EXPECT_EQ(task->registered_logon_type, windows::TaskLogonType::interactive_token);

  const windows::TaskDefinition& definition = task->definition;
  EXPECT_EQ(definition.registration_info.author, "pelmor");
  EXPECT_EQ(definition.registration_info.description,
            "Launches pelmor when the current user signs in.");
  EXPECT_EQ(definition.principal.id, "pelmor-autostart");
  EXPECT_EQ(definition.principal.user_id, "GAMING-PC\\Player");
  EXPECT_EQ(definition.principal.logon_type, windows::TaskLogonType::interactive_token);
  EXPECT_EQ(definition.principal.run_level, windows::TaskRunLevel::highest);
  EXPECT_TRUE(definition.settings.enabled);
  EXPECT_FALSE(definition.settings.hidden);
  EXPECT_TRUE(definition.settings.start_when_available);
  EXPECT_FALSE(definition.settings.disallow_start_if_on_batteries);
  EXPECT_FALSE(definition.settings.stop_if_going_on_batteries);
  EXPECT_EQ(definition.settings.execution_time_limit, "PT0S");
  ASSERT_EQ(definition.triggers.size(), 1u);
  const windows::TaskTrigger& trigger = definition.triggers[0];
  EXPECT_EQ(trigger.type, windows::TaskTriggerType::logon);
  EXPECT_EQ(trigger.id, "pelmor-logon");
  EXPECT_EQ(trigger.user_id, "GAMING-PC\\Player");
  EXPECT_EQ(trigger.delay, "");
  EXPECT_EQ(trigger.start_boundary, "");
  EXPECT_EQ(trigger.end_boundary, "");
  EXPECT_TRUE(trigger.enabled);
  ASSERT_EQ(definition.actions.size(), 1u);
  // The full path, quoted so that its blank cannot split it.
  EXPECT_EQ(definition.actions[0].path, "\"C:\\Program Files\\pelmor\\pelmor.exe\"");
  EXPECT_EQ(definition.actions[0].arguments, "--autostart");
  EXPECT_EQ(definition.actions[0].working_directory, "C:\\Program Files\\pelmor");

  const auto registering = capture.find(log::Level::info, "Registering elevated autostart task");
  ASSERT_EQ(registering.size(), 1u);
  EXPECT_EQ(registering[0].field_text("task_path"), "\\pelmor\\LaunchAtStartup");
  EXPECT_EQ(registering[0].field_text("sid"), "S-1-5-21-1-2-3-1001");
  EXPECT_EQ(autostart_->query_autostart_task(), AutostartTaskState::kEnabled);
}

TEST_F(AutostartTest, EnablingTwiceLeavesOneTaskWithTheSameDefinition) {
  ASSERT_TRUE(autostart_->sync_autostart(true));
  const auto first = scheduler().task(kAutostartTaskPath)->definition;
  ASSERT_TRUE(autostart_->sync_autostart(true));
  ASSERT_EQ(scheduler().tasks().size(), 1u);
  EXPECT_EQ(scheduler().task(kAutostartTaskPath)->definition, first);
}

TEST_F(AutostartTest, EverySyncRemovesTheLegacyRunValuesOnly) {
  for (bool enabled : {true, false}) {
    seed_legacy_values();
    log::testing::CaptureOutput capture;
    ASSERT_EQ(error_of(autostart_->sync_autostart(enabled)), "<success>");
    EXPECT_FALSE(has_value(kRunKey, "pelmor"));
    EXPECT_FALSE(has_value(kStartupApprovedRunKey, "pelmor"));
    EXPECT_TRUE(has_value(kRunKey, "LaunchAtStartup"));
    const auto removed =
        capture.find(log::Level::info, "Removed legacy autostart registry entry during migration");
    ASSERT_EQ(removed.size(), 2u);
    EXPECT_EQ(removed[0].field_text("key_path"), std::string(kRunKey));
    EXPECT_EQ(removed[1].field_text("key_path"), std::string(kStartupApprovedRunKey));
    EXPECT_EQ(removed[0].field_text("value_name"), "pelmor");
  }
}

TEST_F(AutostartTest, LegacyValueUnderRunOnlyLogsOnce) {
  ASSERT_TRUE(windows::write_registry_value(registry(), RegistryRoot::current_user, kRunKey,
                                            "pelmor", RegSz{"x"}));
  log::testing::CaptureOutput capture;
  ASSERT_TRUE(autostart_->sync_autostart(false));
  const auto removed =
      capture.find(log::Level::info, "Removed legacy autostart registry entry during migration");
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].field_text("key_path"), std::string(kRunKey));
}

TEST_F(AutostartTest, DisablingDeletesTheTaskAndKeepsTheFolder) {
  ASSERT_TRUE(autostart_->sync_autostart(true));
  ASSERT_TRUE(autostart_->sync_autostart(false));
  EXPECT_FALSE(scheduler().task(kAutostartTaskPath));
  EXPECT_TRUE(scheduler().has_folder("\\pelmor"));
  EXPECT_EQ(autostart_->query_autostart_task(), AutostartTaskState::kMissing);
  // Without the task, and then without its folder, disabling still succeeds.
  EXPECT_EQ(error_of(autostart_->sync_autostart(false)), "<success>");
  EXPECT_EQ(autostart_->query_autostart_task(), AutostartTaskState::kMissing);
}

TEST_F(AutostartTest, DisablingWithoutTheFolderSucceedsAndCleansUp) {
  seed_legacy_values();
  ASSERT_FALSE(scheduler().has_folder("\\pelmor"));
  EXPECT_EQ(error_of(autostart_->sync_autostart(false)), "<success>");
  EXPECT_FALSE(scheduler().has_folder("\\pelmor"));
  EXPECT_FALSE(has_value(kRunKey, "pelmor"));
}

TEST_F(AutostartTest, ATaskTheUserDisabledIsReportedDisabled) {
  ASSERT_TRUE(autostart_->sync_autostart(true));
  auto definition = scheduler().task(kAutostartTaskPath)->definition;
  definition.settings.enabled = false;
  scheduler().put_task(kAutostartTaskPath, definition);
  EXPECT_EQ(autostart_->query_autostart_task(), AutostartTaskState::kDisabled);
}

TEST_F(AutostartTest, TheWorkerFailureIsTheSameForEveryCall) {
  sim_->fail_next("com.initialize_sta", windows::kRpcEChangedMode);
  const std::string expected =
      "Operation failed: Failed to initialize COM apartment: Task Scheduler requires an STA thread";
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(error_of(autostart_->sync_autostart(true)), expected);
    EXPECT_EQ(error_of(autostart_->sync_autostart(false)), expected);
    auto queried = autostart_->query_autostart_task();
    ASSERT_FALSE(queried);
    EXPECT_EQ(queried.error().display(), expected);
  }
}

TEST_F(AutostartTest, AnotherWorkerFailureShowsItsHresult) {
  sim_->fail_next("com.initialize_sta", 0x8007000E);
  EXPECT_EQ(error_of(autostart_->sync_autostart(true)),
            "Operation failed: Failed to initialize COM apartment: HRESULT(0x8007000E)");
}

struct FailureCase {
  std::string name;
  bool enabled;
  windows::sim::FaultRule fault;
  std::string message;
};

TEST_F(AutostartTest, TaskSchedulerFailuresCarryTheirOwnTexts) {
  const std::string denied = "Access is denied. (0x80070005)";
  const FailureCase cases[] = {
      {"connect to register",
       true,
       {"task_scheduler.connect", "", kAccessDenied, 1},
       "Windows error: " + denied},
      {"connect to delete",
       false,
       {"task_scheduler.connect", "", kAccessDenied, 1},
       "Windows error: " + denied},
      {"folder creation",
       true,
       {"task_scheduler.create_folder", "\\pelmor", kAccessDenied, 1},
       "Unable to update autostart task: " + denied},
      {"new definition",
       true,
       {"task_scheduler.new_task", "", kAccessDenied, 1},
       "Windows error: " + denied},
      {"logon trigger interface",
       true,
       {"task_scheduler.trigger_interface", "", 0x80004002, 1},
       "Windows error: No such interface supported (0x80004002)"},
      {"exec action interface",
       true,
       {"task_scheduler.action_interface", "", 0x80004002, 1},
       "Windows error: No such interface supported (0x80004002)"},
      {"filling the definition",
       true,
       {"task_scheduler.fill_definition", "", kAccessDenied, 1},
       "Unable to update autostart task: " + denied},
      {"registration",
       true,
       {"task_scheduler.register_task", "", kAccessDenied, 1},
       "Unable to update autostart task: " + denied},
      {"folder lookup for delete",
       false,
       {"task_scheduler.get_folder", "\\pelmor", kAccessDenied, 1},
       "Failed to connect to Task Scheduler: " + denied},
  };
  for (const FailureCase& c : cases) {
    reset();
    seed_legacy_values();
    sim_->add_fault(c.fault);
    EXPECT_EQ(error_of(autostart_->sync_autostart(c.enabled)), "Operation failed: " + c.message)
        << c.name;
    // A failed job leaves the legacy values for a later sync.
    EXPECT_TRUE(has_value(kRunKey, "pelmor")) << c.name;
    sim_->clear_faults();
  }
}

TEST_F(AutostartTest, FailedRegistrationAndDeletionAreLogged) {
  log::testing::CaptureOutput capture;
  sim_->fail_next("task_scheduler.register_task", kAccessDenied);
  EXPECT_FALSE(autostart_->sync_autostart(true));
  const auto failed = capture.find(log::Level::error, "Failed to register autostart task");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].field_text("executable"), std::string(kExecutable));

  ASSERT_TRUE(autostart_->sync_autostart(true));
  sim_->fail_next("task_scheduler.delete_task", kAccessDenied);
  EXPECT_EQ(error_of(autostart_->sync_autostart(false)),
            "Operation failed: Unable to update autostart task: Access is denied. (0x80070005)");
  EXPECT_EQ(capture.find(log::Level::error, "Failed to delete autostart task").size(), 1u);
  EXPECT_TRUE(scheduler().task(kAutostartTaskPath));
}

TEST_F(AutostartTest, QueryFailuresCarryTheirOwnTexts) {
  sim_->fail_next("task_scheduler.connect", kAccessDenied);
  EXPECT_EQ(
      autostart_->query_autostart_task().error().display(),
      "Operation failed: Failed to connect to Task Scheduler: Access is denied. (0x80070005)");
  ASSERT_TRUE(autostart_->sync_autostart(true));
  sim_->fail_next("task_scheduler.get_enabled", kAccessDenied);
  EXPECT_EQ(autostart_->query_autostart_task().error().display(),
            "Operation failed: Unable to update autostart task: Access is denied. (0x80070005)");
}

TEST_F(AutostartTest, WhatTheTaskIsMadeOfMustBeKnown) {
  struct Case {
    std::string name;
    std::function<void(SimMachine&)> seed;
    std::string message;
  };
  const Case cases[] = {
      {"executable", [](SimMachine& sim) { sim.fail_next("autostart_host.executable_path", 5); },
       "Operation failed: Failed to resolve startup executable: Access is denied. (0x80070005)"},
      {"user lookup", [](SimMachine& sim) { sim.fail_next("identity.current_user", 5); },
       "Operation failed: Failed to resolve current Windows user: Access is denied. (0x80070005)"},
      {"blank user",
       [](SimMachine& sim) {
         sim.identity().set({.domain = "", .account = "  ", .sid = "S-1-5-21-1"});
       },
       "Operation failed: Unable to determine the current Windows user"},
      {"no SID",
       [](SimMachine& sim) { sim.identity().set({.domain = "", .account = "Player", .sid = ""}); },
       "Operation failed: Unable to determine the current Windows user"},
      {"no folder", [](SimMachine& sim) { sim.autostart_host().set_executable_path("pelmor.exe"); },
       "Operation failed: Unable to update autostart task: Executable path is missing a parent "
       "directory"},
  };
  for (const Case& c : cases) {
    for (bool enabled : {true, false}) {
      reset();
      c.seed(*sim_);
      EXPECT_EQ(error_of(autostart_->sync_autostart(enabled)), c.message) << c.name;
      sim_->clear_faults();
    }
  }
  EXPECT_TRUE(scheduler().tasks().empty());
}

TEST(QuoteProgramPath, Cases) {
  EXPECT_EQ(quote_program_path("C:\\Program Files\\pelmor\\pelmor.exe"),
            "\"C:\\Program Files\\pelmor\\pelmor.exe\"");
  EXPECT_EQ(quote_program_path("\"C:\\Program Files\\p.exe\""), "\"C:\\Program Files\\p.exe\"");
  EXPECT_EQ(quote_program_path("C:\\pelmor\\pelmor.exe"), "C:\\pelmor\\pelmor.exe");
  EXPECT_EQ(quote_program_path("C:\\Tab\there\\p.exe"), "\"C:\\Tab\there\\p.exe\"");
}

TEST(ParentFolder, Cases) {
  EXPECT_EQ(parent_folder("C:\\Program Files\\pelmor\\pelmor.exe"), "C:\\Program Files\\pelmor");
  EXPECT_EQ(parent_folder("C:\\pelmor.exe"), "C:\\");
  EXPECT_EQ(parent_folder("\\\\server\\share\\pelmor.exe"), "\\\\server\\share");
  EXPECT_EQ(parent_folder("pelmor.exe"), "");
}

}  // namespace
}  // namespace pelmor::core
