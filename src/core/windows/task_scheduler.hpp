#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.hpp"
#include "core/windows/windows_error.hpp"

namespace pelmor::windows {

// Task Scheduler 2.0 as the program uses it: folders of registered tasks, each with its
// definition, its enabled state and its run times. The objects of one connection belong to the
// thread that connected (on the real machine, the apartment of the "windows-sta" worker): connect
// inside a job of that worker and drop everything before the job ends.

// The numbers are the Task Scheduler's own (TASK_LOGON_*, TASK_RUNLEVEL_*, ...).
enum class TaskLogonType : std::int32_t {
  none = 0,
  password = 1,
  s4u = 2,
  interactive_token = 3,
  group = 4,
  service_account = 5,
  interactive_token_or_password = 6,
};
enum class TaskRunLevel : std::int32_t { lua = 0, highest = 1 };
enum class TaskTriggerType : std::int32_t {
  event = 0,
  time = 1,
  daily = 2,
  weekly = 3,
  monthly = 4,
  monthly_dow = 5,
  idle = 6,
  registration = 7,
  boot = 8,
  logon = 9,
  session_state_change = 11,
};
enum class TaskState : std::int32_t {
  unknown = 0,
  disabled = 1,
  queued = 2,
  ready = 3,
  running = 4
};

// TASK_CREATE_OR_UPDATE: registering under an existing name replaces that task.
inline constexpr std::int32_t kTaskCreateOrUpdate = 6;

// The parts of a task definition the program writes or shows. Every member starts at the value a
// new definition has in the Task Scheduler, so a definition that sets only what it needs keeps
// the defaults for the rest.
struct TaskRegistrationInfo {
  std::string author;
  std::string description;
  // The registration date as the Task Scheduler holds it ("2023-04-01T10:00:00"); empty for none.
  std::string date;
  friend bool operator==(const TaskRegistrationInfo&, const TaskRegistrationInfo&) = default;
};
struct TaskPrincipal {
  std::string id;
  std::string user_id;
  TaskLogonType logon_type = TaskLogonType::none;
  TaskRunLevel run_level = TaskRunLevel::lua;
  friend bool operator==(const TaskPrincipal&, const TaskPrincipal&) = default;
};
struct TaskSettings {
  bool enabled = true;
  bool hidden = false;
  bool start_when_available = false;
  bool disallow_start_if_on_batteries = true;
  bool stop_if_going_on_batteries = true;
  std::string execution_time_limit = "PT72H";  // ISO 8601 duration; "PT0S" for no limit
  friend bool operator==(const TaskSettings&, const TaskSettings&) = default;
};
struct TaskTrigger {
  TaskTriggerType type = TaskTriggerType::logon;
  std::string id;
  std::string user_id;  // logon triggers: whose logon; empty for any user
  std::string delay;    // logon and boot triggers; empty for none
  std::string start_boundary;
  std::string end_boundary;
  bool enabled = true;
  friend bool operator==(const TaskTrigger&, const TaskTrigger&) = default;
};
struct TaskExecAction {
  std::string path;
  std::string arguments;
  std::string working_directory;
  friend bool operator==(const TaskExecAction&, const TaskExecAction&) = default;
};
struct TaskDefinition {
  TaskRegistrationInfo registration_info;
  TaskPrincipal principal;
  TaskSettings settings;
  std::vector<TaskTrigger> triggers;
  std::vector<TaskExecAction> actions;
  friend bool operator==(const TaskDefinition&, const TaskDefinition&) = default;
};

// What the Task Scheduler knows about a task's runs. Times are the Task Scheduler's local times
// as "YYYY-MM-DDTHH:MM:SS"; empty when the task never ran or has no next run.
struct TaskRunInfo {
  TaskState state = TaskState::unknown;
  std::string last_run_time;
  std::string next_run_time;
  std::int32_t last_task_result = 0;
  friend bool operator==(const TaskRunInfo&, const TaskRunInfo&) = default;
};

// Where a registration failed: making the empty definition, filling it, reaching the logon
// trigger or the exec action through their own interfaces, or registering it.
struct TaskRegistrationError {
  enum class Step : std::uint8_t {
    new_task,
    fill,
    trigger_interface,
    action_interface,
    register_task
  };
  Step step = Step::register_task;
  WindowsError error;
};

struct TaskRegistrationTexts {
  std::optional<std::string> description;
  std::optional<std::string> author;
  std::optional<std::string> date;
  friend bool operator==(const TaskRegistrationTexts&, const TaskRegistrationTexts&) = default;
};

class RegisteredTask {
 public:
  virtual ~RegisteredTask() = default;
  // The full path, "\pelmor\LaunchAtStartup".
  virtual std::string path() const = 0;
  virtual base::Result<bool, WindowsError> enabled() = 0;
  virtual base::Result<void, WindowsError> set_enabled(bool enabled) = 0;
  virtual base::Result<TaskDefinition, WindowsError> definition() = 0;
  virtual base::Result<TaskRunInfo, WindowsError> run_info() = 0;

  // The properties the task list shows, each read on its own.
  virtual base::Result<std::string, WindowsError> name() = 0;
  // The whole definition as the Task Scheduler writes it.
  virtual base::Result<std::string, WindowsError> xml() = 0;
  // The registration texts of the definition; a text that cannot be read is nothing.
  virtual TaskRegistrationTexts registration_texts() = 0;
  virtual base::Result<TaskState, WindowsError> state() = 0;
  // OLE Automation dates (days since 1899-12-30, the fraction the time of day); 0 for none.
  virtual base::Result<double, WindowsError> last_run_time() = 0;
  virtual base::Result<double, WindowsError> next_run_time() = 0;
  virtual base::Result<std::int32_t, WindowsError> last_result() = 0;
};

class TaskFolder {
 public:
  virtual ~TaskFolder() = default;
  // "\" for the root, "\Microsoft\Windows" below it.
  virtual std::string path() const = 0;
  // A subfolder named `name`; ERROR_ALREADY_EXISTS when there is one. New folders take their
  // parent's security.
  virtual base::Result<std::unique_ptr<TaskFolder>, WindowsError> create_folder(
      std::string_view name) = 0;
  virtual base::Result<std::unique_ptr<RegisteredTask>, WindowsError> get_task(
      std::string_view name) = 0;
  // Registers `definition` as `name` with TASK_CREATE_OR_UPDATE, no user, password or security
  // descriptor of its own, and `logon_type`.
  virtual base::Result<std::unique_ptr<RegisteredTask>, TaskRegistrationError> register_task(
      std::string_view name, const TaskDefinition& definition, TaskLogonType logon_type) = 0;
  virtual base::Result<void, WindowsError> delete_task(std::string_view name) = 0;
  // Deletes an empty subfolder (the Task Scheduler refuses one that still holds something).
  virtual base::Result<void, WindowsError> delete_folder(std::string_view name) = 0;
  // The folder's subfolders and tasks, in the Task Scheduler's order. Hidden tasks are included.
  virtual base::Result<std::vector<std::string>, WindowsError> folder_names() = 0;
  virtual base::Result<std::vector<std::unique_ptr<RegisteredTask>>, WindowsError> tasks() = 0;
  // Switches the task `name` of this folder through its definition: the definition's settings
  // take `enabled` and the definition is registered again under its name with
  // TASK_CREATE_OR_UPDATE, no user, password or security descriptor, and the logon type of its
  // principal. For a task whose own enabled switch is refused.
  virtual base::Result<void, WindowsError> reregister_enabled(std::string_view name,
                                                              bool enabled) = 0;
};

// A connection to the local Task Scheduler, as the current user.
class TaskService {
 public:
  virtual ~TaskService() = default;
  // Not found (ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND) when the folder does not exist.
  virtual base::Result<std::unique_ptr<TaskFolder>, WindowsError> get_folder(
      std::string_view path) = 0;
};

// The Task Scheduler facility.
class TaskScheduler {
 public:
  virtual ~TaskScheduler() = default;
  virtual base::Result<std::unique_ptr<TaskService>, WindowsError> connect() = 0;
};

// Whether a Task Scheduler error means that the folder or task is not there.
bool is_task_not_found(const WindowsError& error);

// A task path split at its last backslash into the folder and the task name, after trailing
// backslashes are dropped: "\A\B\Task" gives ("\A\B", "Task"), "\Task" and "Task" give ("\",
// "Task"), "A\Task" gives ("A", "Task"), "" and "\" give ("\", "").
std::pair<std::string_view, std::string_view> split_task_path(std::string_view path);

// The folder at `path`, created with every missing parent, from the root down. "", blanks and
// "\" mean the root; "A", "\A" and "\A\" all mean "\A". A failure halfway leaves the folders made
// so far.
base::Result<std::unique_ptr<TaskFolder>, WindowsError> ensure_task_folder(TaskService& service,
                                                                           std::string_view path);

struct FolderAndTask {
  std::unique_ptr<TaskFolder> folder;
  std::unique_ptr<RegisteredTask> task;
};
base::Result<FolderAndTask, WindowsError> get_folder_and_task(TaskService& service,
                                                              std::string_view folder,
                                                              std::string_view name);

// Whether the task at the full path is enabled; nullopt when it (or its folder) does not exist.
base::Result<std::optional<bool>, WindowsError> task_enabled(TaskService& service,
                                                             std::string_view task_path);
// Switches the task on or off: true when written, false when there is no such task.
base::Result<bool, WindowsError> set_task_enabled(TaskService& service, std::string_view task_path,
                                                  bool enabled);

}  // namespace pelmor::windows
