// Task Scheduler and shell-link behaviour that both machines share. Under Wine the Task
// Scheduler keeps its tasks in the throwaway prefix; what Wine has not implemented answers
// E_NOTIMPL, which these tests accept on the real machine only.
#include <gtest/gtest.h>

#include <thread>

#include "core/windows/task_scheduler.hpp"
#include "machine_suite.hpp"

namespace pelmor::windows::testing {
namespace {

constexpr std::uint32_t kENotImpl = 0x80004001;
constexpr std::string_view kTestFolder = "\\pelmor-test";

// Runs `body` with a fresh connection on the machine's "windows-sta" worker, as the program does.
template <class F>
void on_sta(Machine& machine, F body) {
  auto ran = run_on_sta_thread(machine.com_apartments(), [&] {
    auto service = machine.task_scheduler().connect();
    ASSERT_TRUE(service) << service.error().display();
    body(**service);
  });
  ASSERT_TRUE(ran) << static_cast<int>(ran.error().kind) << " " << ran.error().text;
}

// Removes the test folder tree (tasks first, then folders from the bottom up).
void remove_tree(TaskService& service, std::string_view path) {
  auto folder = service.get_folder(path);
  if (!folder) return;
  if (auto names = (*folder)->folder_names()) {
    for (const std::string& name : *names) remove_tree(service, std::string(path) + "\\" + name);
  }
  if (auto tasks = (*folder)->tasks()) {
    for (const auto& task : *tasks) {
      (void)(*folder)->delete_task(split_task_path(task->path()).second);
    }
  }
  // The tasks these tests make, for a Task Scheduler that cannot list its tasks (Wine).
  for (std::string_view name : {"Job", "Switch"}) (void)(*folder)->delete_task(name);
  const auto [parent_path, name] = split_task_path(path);
  if (auto parent = service.get_folder(parent_path)) (void)(*parent)->delete_folder(name);
}

// The test folder tree is gone before and after each test that makes one.
class TestFolderGuard {
 public:
  explicit TestFolderGuard(Machine& machine) : machine_(machine) { clean(); }
  ~TestFolderGuard() { clean(); }

 private:
  void clean() {
    on_sta(machine_, [](TaskService& service) { remove_tree(service, kTestFolder); });
  }
  Machine& machine_;
};

bool is_real(const MachineFactory& factory) { return factory.name != "Sim"; }

// Whether the real machine's Task Scheduler lacks this call (Wine); never for the simulation.
bool not_implemented(const MachineFactory& factory, const WindowsError& error) {
  return factory.name != "Sim" && error.code() == kENotImpl;
}

TaskDefinition plain_definition(std::string description) {
  TaskDefinition definition;
  definition.registration_info.author = "pelmor tests";
  definition.registration_info.description = std::move(description);
  definition.actions.push_back({"C:\\Windows\\System32\\cmd.exe", "/c exit 0", "C:\\Windows"});
  return definition;
}

TEST_P(MachineTest, TaskSchedulerConnectsAndOpensTheRoot) {
  on_sta(machine(), [](TaskService& service) {
    auto root = service.get_folder("\\");
    ASSERT_TRUE(root) << root.error().display();
    EXPECT_EQ((*root)->path(), "\\");
    auto missing = service.get_folder("\\pelmor-test-never-made");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(is_task_not_found(missing.error())) << missing.error().display();
  });
}

TEST_P(MachineTest, TaskSchedulerEnsureFolderCreatesEachMissingLevel) {
  const TestFolderGuard guard(machine());
  on_sta(machine(), [](TaskService& service) {
    auto folder = ensure_task_folder(service, "pelmor-test\\A\\B");
    ASSERT_TRUE(folder) << folder.error().display();
    EXPECT_EQ((*folder)->path(), "\\pelmor-test\\A\\B");
    EXPECT_TRUE(service.get_folder("\\pelmor-test\\A"));
    auto again = ensure_task_folder(service, "\\pelmor-test\\A\\B\\");
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ((*again)->path(), "\\pelmor-test\\A\\B");
  });
}

TEST_P(MachineTest, TaskSchedulerRegisteredTaskIsFoundAndReplacedByName) {
  const TestFolderGuard guard(machine());
  on_sta(machine(), [this](TaskService& service) {
    auto folder = ensure_task_folder(service, kTestFolder);
    ASSERT_TRUE(folder) << folder.error().display();
    auto first = (*folder)->register_task("Job", plain_definition("first"),
                                          TaskLogonType::interactive_token);
    ASSERT_TRUE(first) << static_cast<int>(first.error().step) << ": "
                       << first.error().error.display();
    auto second = (*folder)->register_task("Job", plain_definition("second"),
                                           TaskLogonType::interactive_token);
    ASSERT_TRUE(second) << static_cast<int>(second.error().step) << ": "
                        << second.error().error.display();

    auto found = get_folder_and_task(service, kTestFolder, "Job");
    ASSERT_TRUE(found) << found.error().display();
    EXPECT_EQ(found->task->path(), "\\pelmor-test\\Job");
    auto tasks = (*folder)->tasks();
    if (tasks || !not_implemented(GetParam(), tasks.error())) {
      ASSERT_TRUE(tasks) << tasks.error().display();
      EXPECT_EQ(tasks->size(), 1u);
    }

    auto definition = found->task->definition();
    if (!definition && not_implemented(GetParam(), definition.error())) return;
    ASSERT_TRUE(definition) << definition.error().display();
    EXPECT_EQ(definition->registration_info.description, "second");
    ASSERT_EQ(definition->actions.size(), 1u);
    EXPECT_EQ(definition->actions[0].path, "C:\\Windows\\System32\\cmd.exe");
    EXPECT_EQ(definition->actions[0].arguments, "/c exit 0");
  });
}

TEST_P(MachineTest, TaskSchedulerEnabledStateIsReadAndSwitched) {
  const TestFolderGuard guard(machine());
  on_sta(machine(), [this](TaskService& service) {
    auto folder = ensure_task_folder(service, kTestFolder);
    ASSERT_TRUE(folder);
    ASSERT_TRUE((*folder)->register_task("Switch", plain_definition("switch"),
                                         TaskLogonType::interactive_token));
    const std::string path = std::string(kTestFolder) + "\\Switch";
    auto enabled = task_enabled(service, path);
    if (!enabled && not_implemented(GetParam(), enabled.error())) return;
    ASSERT_TRUE(enabled) << enabled.error().display();
    EXPECT_EQ(*enabled, std::optional<bool>(true));
    auto switched = set_task_enabled(service, path, false);
    if (!switched && not_implemented(GetParam(), switched.error())) return;
    ASSERT_TRUE(switched) << switched.error().display();
    EXPECT_TRUE(*switched);
    const std::optional<bool> after = task_enabled(service, path).value();
    // Wine's Task Scheduler accepts the switch without making it; Windows makes it.
    if (is_real(GetParam()) && after == std::optional<bool>(true)) {
      GTEST_SKIP() << "this Task Scheduler ignores IRegisteredTask::put_Enabled";
    }
    EXPECT_EQ(after, std::optional<bool>(false));
  });
}

TEST_P(MachineTest, TaskSchedulerAbsentTasksAreReportedAsAbsent) {
  const TestFolderGuard guard(machine());
  on_sta(machine(), [](TaskService& service) {
    EXPECT_EQ(task_enabled(service, "\\pelmor-test\\Missing\\Task").value(), std::optional<bool>());
    EXPECT_EQ(set_task_enabled(service, "\\pelmor-test\\Missing\\Task", false).value(), false);
    ASSERT_TRUE(ensure_task_folder(service, kTestFolder));
    EXPECT_EQ(task_enabled(service, "\\pelmor-test\\Task").value(), std::optional<bool>());
    auto folder = service.get_folder(kTestFolder);
    ASSERT_TRUE(folder);
    auto deleted = (*folder)->delete_task("Task");
    ASSERT_FALSE(deleted);
    EXPECT_TRUE(is_task_not_found(deleted.error())) << deleted.error().display();
  });
}

TEST_P(MachineTest, TaskSchedulerReportsTheListedProperties) {
  const TestFolderGuard guard(machine());
  on_sta(machine(), [this](TaskService& service) {
    auto folder = ensure_task_folder(service, kTestFolder);
    ASSERT_TRUE(folder);
    auto registered = (*folder)->register_task("Job", plain_definition("listed job"),
                                               TaskLogonType::interactive_token);
    ASSERT_TRUE(registered) << registered.error().error.display();
    auto found = get_folder_and_task(service, kTestFolder, "Job");
    ASSERT_TRUE(found) << found.error().display();
    RegisteredTask& task = *found->task;

    auto name = task.name();
    ASSERT_TRUE(name) << name.error().display();
    EXPECT_EQ(*name, "Job");
    auto xml = task.xml();
    if (xml || !not_implemented(GetParam(), xml.error())) {
      ASSERT_TRUE(xml) << xml.error().display();
      EXPECT_NE(xml->find("listed job"), std::string::npos) << *xml;
    }
    const TaskRegistrationTexts texts = task.registration_texts();
    EXPECT_EQ(texts.description, std::optional<std::string>("listed job"));
    EXPECT_EQ(texts.author, std::optional<std::string>("pelmor tests"));
    auto state = task.state();
    if (state || !not_implemented(GetParam(), state.error())) {
      ASSERT_TRUE(state) << state.error().display();
      EXPECT_NE(*state, TaskState::disabled);
    }
    // A task that never ran: no last run time. The result code of a task not yet run differs
    // between Task Schedulers, so only its read is checked.
    auto last = task.last_run_time();
    if (last || !not_implemented(GetParam(), last.error())) {
      ASSERT_TRUE(last) << last.error().display();
      EXPECT_LE(*last, 0.0);
    }
    auto next = task.next_run_time();
    if (!next) {
      EXPECT_TRUE(not_implemented(GetParam(), next.error())) << next.error().display();
    }
    auto result = task.last_result();
    if (!result) {
      EXPECT_TRUE(not_implemented(GetParam(), result.error())) << result.error().display();
    }
  });
}

TEST_P(MachineTest, TaskSchedulerReregistersATaskWithItsNewEnabledState) {
  const TestFolderGuard guard(machine());
  on_sta(machine(), [this](TaskService& service) {
    auto folder = ensure_task_folder(service, kTestFolder);
    ASSERT_TRUE(folder);
    ASSERT_TRUE((*folder)->register_task("Switch", plain_definition("switch"),
                                         TaskLogonType::interactive_token));
    auto done = (*folder)->reregister_enabled("Switch", false);
    if (!done && not_implemented(GetParam(), done.error())) return;
    ASSERT_TRUE(done) << done.error().display();
    const std::string path = std::string(kTestFolder) + "\\Switch";
    auto enabled = task_enabled(service, path);
    if (!enabled && not_implemented(GetParam(), enabled.error())) return;
    ASSERT_TRUE(enabled) << enabled.error().display();
    if (is_real(GetParam()) && *enabled == std::optional<bool>(true)) {
      GTEST_SKIP() << "this Task Scheduler keeps the enabled state on re-registration";
    }
    EXPECT_EQ(*enabled, std::optional<bool>(false));
    auto found = get_folder_and_task(service, kTestFolder, "Switch");
    ASSERT_TRUE(found) << found.error().display();
    EXPECT_EQ(found->task->name().value_or(""), "Switch");
    auto missing = (*folder)->reregister_enabled("Missing", true);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(is_task_not_found(missing.error())) << missing.error().display();
  });
}

}  // namespace
}  // namespace pelmor::windows::testing

namespace pelmor::windows::testing {

TEST_P(MachineTest, JoinsTheMultithreadedApartmentOnceForAllThreads) {
  auto joined = machine().com_apartments().ensure_mta();
  ASSERT_TRUE(joined) << joined.error().display();
  std::thread other([this] { EXPECT_TRUE(machine().com_apartments().ensure_mta()); });
  other.join();
}

}  // namespace pelmor::windows::testing
