#include "features/booster/scheduled_tasks/task_history.hpp"

#include "features/booster/scheduled_tasks/state_change.hpp"

namespace pelmor::booster {

json::Value task_history_state_to_json(const std::string& task_id, TaskStatus status) {
  json::Value state = json::Value::object();
  state["status"] = status == TaskStatus::kEnabled ? "Enabled" : "Disabled";
  state["task_id"] = task_id;
  return state;
}

base::Result<TaskHistoryState, ScheduledTaskError> task_history_state_from_json(
    const json::Value& value) {
  if (!value.is_object() || !value.contains("task_id") || !value["task_id"].is_string()) {
    return base::Unexpected(ScheduledTaskError::invalid_history_state(
        "Missing task_id in scheduled task history state"));
  }
  if (!value.contains("status") || !value["status"].is_string()) {
    return base::Unexpected(ScheduledTaskError::invalid_history_state(
        "Missing status in scheduled task history state"));
  }
  const std::string status = value["status"].get<std::string>();
  TaskHistoryState state;
  if (status == "Disabled" || status == "disabled") {
    state.status = TaskStatus::kDisabled;
  } else if (status == "Enabled" || status == "enabled") {
    state.status = TaskStatus::kEnabled;
  } else {
    return base::Unexpected(
        ScheduledTaskError::invalid_history_state("Unknown scheduled task status: " + status));
  }
  auto id = validate_task_id(value["task_id"].get<std::string>());
  if (!id) return base::Unexpected(std::move(id.error()));
  state.task_id = std::move(*id);
  return state;
}

base::Result<TaskHistoryState, ScheduledTaskError> read_task_revert_state(
    const json::Value& previous, const std::optional<json::Value>& next) {
  auto before = task_history_state_from_json(previous);
  if (!before) return before;
  if (!next) return before;
  auto after = task_history_state_from_json(*next);
  if (!after) return base::Unexpected(std::move(after.error()));
  if (after->task_id != before->task_id) {
    return base::Unexpected(ScheduledTaskError::invalid_history_state(
        "Scheduled task history state task ids do not match"));
  }
  return before;
}

TaskHistoryEntryContents task_change_history_entry(const std::string& task_id,
                                                   const std::string& task_name,
                                                   TaskStatus before, TaskStatus requested) {
  TaskHistoryEntryContents entry;
  entry.item_name = task_name;
  entry.description = std::string(requested == TaskStatus::kEnabled ? "Enabled" : "Disabled") +
                      " scheduled task: " + task_name;
  entry.previous_state = task_history_state_to_json(task_id, before);
  entry.new_state = task_history_state_to_json(task_id, requested);
  return entry;
}

TaskHistoryEntryContents task_change_failure_entry(const std::string& task_id,
                                                   TaskStatus requested,
                                                   const std::string& error_text) {
  TaskHistoryEntryContents entry;
  entry.item_name = task_id;
  entry.description = std::string("Failed to ") +
                      (requested == TaskStatus::kEnabled ? "enable" : "disable") +
                      " scheduled task: " + task_id;
  json::Value details = json::Value::object();
  details["error"] = error_text;
  details["task_id"] = task_id;
  entry.details = std::move(details);
  return entry;
}

}  // namespace pelmor::booster
