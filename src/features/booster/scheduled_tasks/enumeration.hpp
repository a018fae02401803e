#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/windows/machine.hpp"
#include "core/windows/task_scheduler.hpp"
#include "features/booster/scheduled_tasks/errors.hpp"
#include "features/booster/scheduled_tasks/models.hpp"

// The walk of the Task Scheduler's folder tree that builds the task list.
namespace pelmor::booster {

// One thing the walk could not read; it costs that folder's tasks, its subtree or one task.
struct EnumerationIssue {
  std::string folder;
  std::string message;
  std::string_view operation;  // "get tasks", "get subfolders", "read task name"
  // "get subfolders [\Vendor]: Access is denied. (0x80070005)"
  std::string display() const;
};

struct TaskEnumerationResult {
  std::vector<ScheduledTask> tasks;
  std::vector<std::string> issues;
  bool partial_failure = false;
};

// Folders the walk leaves out: a path beginning, byte for byte, with "\Microsoft\OneCore",
// "\Microsoft\Windows" or "\Microsoft\XblGameSave".
bool is_excluded_task_folder(std::string_view path);

// "The operation completed successfully (0)" for 0, else "0x" and eight upper-case digits.
std::string task_result_text(std::int32_t result);

// Whether a publisher names a trusted source: "microsoft" or "gen digital", in any ASCII case.
bool is_verified_publisher(const std::optional<std::string>& publisher);

// Runs `job` on the machine's "windows-sta" worker; a job that gives no answer is the
// ComInitialization error of the worker's failure.
template <class F>
auto run_on_scheduled_task_sta(windows::Machine& machine, F job) -> decltype(job()) {
  auto ran = windows::run_on_sta_thread(machine.com_apartments(), std::move(job));
  if (!ran) return base::Unexpected(sta_failure_error(ran.error()));
  return std::move(*ran);
}

// On the "windows-sta" worker: the tasks of every folder that is not excluded, depth first, a
// folder's own tasks before its subfolders, with the issues met on the way. Each folder whose
// tasks could be listed adds one batch, in walk order.
void enumerate_task_folder(windows::TaskService& service, windows::TaskFolder& folder,
                           const std::string& path,
                           std::vector<std::vector<ScheduledTask>>& batches,
                           std::vector<EnumerationIssue>& issues);

// Blocks while the walk runs on the "windows-sta" worker; then drops later duplicates of an id,
// sets `verified` and sorts by name.
base::Result<TaskEnumerationResult, ScheduledTaskError> collect_scheduled_tasks(
    windows::Machine& machine);

}  // namespace pelmor::booster
