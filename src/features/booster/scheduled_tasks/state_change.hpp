#pragma once

#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/windows/machine.hpp"
#include "features/booster/scheduled_tasks/errors.hpp"
#include "features/booster/scheduled_tasks/models.hpp"

// Switching one task on or off.
namespace pelmor::booster {

// A task id as the front end or a history entry gives it, in the Task Scheduler's form: white
// space at both ends removed, "/" made "\", runs of "\" made one, a leading "\" added.
std::string normalize_task_id(std::string_view id);

// Whether a normalised id lies under "\Microsoft\OneCore", "\Microsoft\Windows" or
// "\Microsoft\XblGameSave", in any ASCII letter case (the Task Scheduler's paths ignore case).
bool is_protected_task_id(std::string_view id);

// The normalised id; InvalidTaskId "Task id is empty" for an id of white space only, and
// ProtectedTaskPath with the normalised id for a protected one.
base::Result<std::string, ScheduledTaskError> validate_task_id(std::string_view id);

struct TaskStateChange {
  std::string name;
  TaskStatus previous_status = TaskStatus::kEnabled;
  friend bool operator==(const TaskStateChange&, const TaskStateChange&) = default;
};

// Blocks while the switch runs on the "windows-sta" worker: the task's own enabled switch, or,
// when that is refused, its definition registered again with the new setting.
base::Result<TaskStateChange, ScheduledTaskError> set_task_enabled_blocking(
    windows::Machine& machine, const std::string& task_id, TaskStatus status);

}  // namespace pelmor::booster
