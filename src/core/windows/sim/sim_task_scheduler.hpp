#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/windows/sim/faults.hpp"
#include "core/windows/task_scheduler.hpp"

namespace pelmor::windows::sim {

// The simulated Task Scheduler: a tree of folders holding tasks with their definitions, enabled
// states and run information. Folder and task names compare without case; the root "\" always
// exists. Faults, by call and subject (see faults.hpp):
//   task_scheduler.connect (""), task_scheduler.get_folder (the folder path),
//   task_scheduler.create_folder (the new folder's path), task_scheduler.get_task,
//   task_scheduler.new_task, task_scheduler.fill_definition, task_scheduler.register_task,
//   task_scheduler.trigger_interface (a logon trigger), task_scheduler.action_interface,
//   task_scheduler.delete_task, task_scheduler.delete_folder, task_scheduler.get_enabled,
//   task_scheduler.put_enabled, task_scheduler.get_definition, task_scheduler.run_info (the task
//   path), task_scheduler.folder_names, task_scheduler.tasks (the folder path),
//   task_scheduler.name, task_scheduler.xml, task_scheduler.registration, task_scheduler.state,
//   task_scheduler.last_run_time, task_scheduler.next_run_time, task_scheduler.last_result (the
//   task path), task_scheduler.reregister (the task path).
// A task's XML is the one it was given, or, when none was, one written from its definition.
// Run times are the run information's texts read as OLE Automation dates.
class SimTaskScheduler final : public TaskScheduler {
 public:
  // The calls fault rules may name.
  static constexpr std::string_view kFaultCalls[] = {
      "task_scheduler.action_interface", "task_scheduler.connect",
      "task_scheduler.create_folder",    "task_scheduler.delete_folder",
      "task_scheduler.delete_task",      "task_scheduler.fill_definition",
      "task_scheduler.folder_names",     "task_scheduler.get_definition",
      "task_scheduler.get_enabled",      "task_scheduler.get_folder",
      "task_scheduler.get_task",         "task_scheduler.last_result",
      "task_scheduler.last_run_time",    "task_scheduler.name",
      "task_scheduler.new_task",         "task_scheduler.next_run_time",
      "task_scheduler.put_enabled",      "task_scheduler.register_task",
      "task_scheduler.registration",     "task_scheduler.reregister",
      "task_scheduler.run_info",         "task_scheduler.state",
      "task_scheduler.tasks",            "task_scheduler.trigger_interface",
      "task_scheduler.xml"};

  struct Task {
    std::string path;
    TaskDefinition definition;
    TaskRunInfo run_info;
    // The logon type the task was registered with.
    TaskLogonType registered_logon_type = TaskLogonType::interactive_token;
    // The definition's XML as given; empty for one written from the definition.
    std::string xml;
  };

  explicit SimTaskScheduler(std::shared_ptr<Faults> faults);

  base::Result<std::unique_ptr<TaskService>, WindowsError> connect() override;

  // Seeding and inspection, past the fault rules.
  // Makes the folder and its missing parents.
  void add_folder(std::string_view path);
  // Puts a task at its full path (folders made as needed), replacing one of that name. Its
  // enabled state is definition.settings.enabled; a run state of unknown becomes ready or
  // disabled to match.
  void put_task(std::string_view path, TaskDefinition definition, TaskRunInfo run_info = {},
                std::string xml = {});
  std::optional<Task> task(std::string_view path) const;
  bool has_folder(std::string_view path) const;
  // Every folder below the root and every task, by path, in name order.
  std::vector<std::string> folder_paths() const;
  std::vector<Task> tasks() const;

  struct State;

  // The XML the Task Scheduler would write for `definition`.
  static std::string definition_xml(const TaskDefinition& definition);
  // "YYYY-MM-DDTHH:MM:SS" as an OLE Automation date; 0 for an empty or unreadable text.
  static double ole_date(std::string_view text);

 private:
  std::shared_ptr<State> state_;
};

}  // namespace pelmor::windows::sim
