#pragma once

#include <optional>
#include <string>

#include "core/base/result.hpp"
#include "core/json/json.hpp"
#include "features/booster/scheduled_tasks/errors.hpp"
#include "features/booster/scheduled_tasks/models.hpp"

// The booster history entries of task switches and the reading of their recorded states.
namespace pelmor::booster {

struct TaskHistoryState {
  std::string task_id;
  TaskStatus status = TaskStatus::kEnabled;
  friend bool operator==(const TaskHistoryState&, const TaskHistoryState&) = default;
};

// {"status": "Enabled" or "Disabled", "task_id": id}
json::Value task_history_state_to_json(const std::string& task_id, TaskStatus status);
// The id goes through validate_task_id, so the state names the task that would be switched.
base::Result<TaskHistoryState, ScheduledTaskError> task_history_state_from_json(
    const json::Value& value);
// The previous state, after checking that a new state names the same task.
base::Result<TaskHistoryState, ScheduledTaskError> read_task_revert_state(
    const json::Value& previous, const std::optional<json::Value>& next);

struct TaskHistoryEntryContents {
  std::string item_name;
  std::string description;
  std::optional<json::Value> details;
  std::optional<json::Value> previous_state;
  std::optional<json::Value> new_state;
};

TaskHistoryEntryContents task_change_history_entry(const std::string& task_id,
                                                   const std::string& task_name,
                                                   TaskStatus before, TaskStatus requested);
TaskHistoryEntryContents task_change_failure_entry(const std::string& task_id,
                                                   TaskStatus requested,
                                                   const std::string& error_text);

}  // namespace pelmor::booster
