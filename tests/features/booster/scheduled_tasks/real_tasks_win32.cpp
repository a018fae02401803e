// The task listing and the switch on the real Task Scheduler (Windows build only, so under
// Wine): tasks registered in a test folder are listed and switched. What Wine's Task Scheduler
// does not implement is accepted as its answer.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/windows/real_machine.hpp"
#include "features/booster/scheduled_tasks/enumeration.hpp"
#include "features/booster/scheduled_tasks/state_change.hpp"

namespace pelmor::booster {
namespace {

constexpr std::string_view kFolder = "\\pelmor-test-tasks";

template <class F>
void on_sta(windows::Machine& machine, F body) {
  auto ran = windows::run_on_sta_thread(machine.com_apartments(), [&] {
    auto service = machine.task_scheduler().connect();
    ASSERT_TRUE(service) << service.error().display();
    body(**service);
  });
  ASSERT_TRUE(ran);
}

void remove_folder(windows::Machine& machine) {
  on_sta(machine, [](windows::TaskService& service) {
    if (auto folder = service.get_folder(kFolder)) {
      for (std::string_view name : {"Listed", "Switched"}) (void)(*folder)->delete_task(name);
    }
    if (auto root = service.get_folder("\\")) (void)(*root)->delete_folder("pelmor-test-tasks");
  });
}

TEST(RealScheduledTasks, TasksOfATestFolderAreListedAndSwitched) {
  windows::Machine machine = windows::make_real_machine();
  remove_folder(machine);
  on_sta(machine, [](windows::TaskService& service) {
    auto folder = windows::ensure_task_folder(service, kFolder);
    ASSERT_TRUE(folder) << folder.error().display();
    windows::TaskDefinition definition;
    definition.registration_info.author = "pelmor tests";
    definition.registration_info.description = "listed";
    definition.actions.push_back({"C:\\Windows\\System32\\cmd.exe", "/c exit 0", ""});
    for (std::string_view name : {"Listed", "Switched"}) {
      auto registered =
          (*folder)->register_task(name, definition, windows::TaskLogonType::interactive_token);
      ASSERT_TRUE(registered) << registered.error().error.display();
    }
  });

  auto listed = collect_scheduled_tasks(machine);
  ASSERT_TRUE(listed) << listed.error().display();
  std::vector<std::string> ours;
  for (const ScheduledTask& task : listed->tasks) {
    if (task.path == kFolder) ours.push_back(task.id);
  }
  // A Task Scheduler that cannot list a folder's tasks reports it as an issue instead.
  if (ours.empty()) {
    EXPECT_FALSE(listed->issues.empty());
  } else {
    EXPECT_EQ(ours, (std::vector<std::string>{"\\pelmor-test-tasks\\Listed",
                                              "\\pelmor-test-tasks\\Switched"}));
  }

  auto switched =
      set_task_enabled_blocking(machine, "\\pelmor-test-tasks\\Switched", TaskStatus::kDisabled);
  if (switched) {
    EXPECT_EQ(switched->name, "Switched");
  } else {
    // Wine may refuse parts of the switch; the answer must still be one of the switch's errors.
    const auto kind = switched.error().kind();
    EXPECT_TRUE(kind == ScheduledTaskError::Kind::kTaskUpdate ||
                kind == ScheduledTaskError::Kind::kTaskService)
        << switched.error().display();
  }
  remove_folder(machine);
}

}  // namespace
}  // namespace pelmor::booster
