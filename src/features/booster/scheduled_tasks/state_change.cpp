#include "features/booster/scheduled_tasks/state_change.hpp"

#include "core/base/unicode.hpp"
#include "features/booster/scheduled_tasks/enumeration.hpp"

namespace pelmor::booster {
namespace {

constexpr std::string_view kProtectedPrefixes[] = {
    "\\Microsoft\\OneCore", "\\Microsoft\\Windows", "\\Microsoft\\XblGameSave"};

base::Result<TaskStateChange, ScheduledTaskError> apply_task_state(windows::TaskService& service,
                                                                   const std::string& task_id,
                                                                   TaskStatus status) {
  const auto [folder_path, task_name] = windows::split_task_path(task_id);
  auto found = windows::get_folder_and_task(service, folder_path, task_name);
  if (!found) return base::Unexpected(ScheduledTaskError::windows(found.error()));
  auto name = found->task->name();
  if (!name) return base::Unexpected(ScheduledTaskError::windows(name.error()));
  auto state = found->task->state();
  if (!state) return base::Unexpected(ScheduledTaskError::task_service(state.error()));
  TaskStateChange change{std::move(*name), *state == windows::TaskState::disabled
                                               ? TaskStatus::kDisabled
                                               : TaskStatus::kEnabled};
  const bool enabled = status == TaskStatus::kEnabled;
  if (found->task->set_enabled(enabled)) return change;
  // The direct switch was refused: change the definition and register it again.
  if (auto done = found->folder->reregister_enabled(task_name, enabled); !done) {
    return base::Unexpected(ScheduledTaskError::task_update(done.error()));
  }
  return change;
}

}  // namespace

std::string normalize_task_id(std::string_view id) {
  const std::string_view trimmed = base::trim_white_space(id);
  std::string out;
  out.reserve(trimmed.size() + 1);
  out.push_back('\\');
  for (char c : trimmed) {
    if (c == '/') c = '\\';
    if (c == '\\' && out.back() == '\\') continue;
    out.push_back(c);
  }
  return out;
}

bool is_protected_task_id(std::string_view id) {
  // The task service finds a task by its path without case, by the Unicode fold ("\Microſoft" is
  // "\Microsoft"), so the protected folders are matched by that fold, and by the lower-case
  // mapping as well, so no spelling that either reads as theirs slips through.
  const std::string lowered = base::to_simple_lowercase(id);
  for (std::string_view prefix : kProtectedPrefixes) {
    if (base::starts_with_ignore_case(id, prefix) ||
        base::starts_with_ignore_case(lowered, prefix)) {
      return true;
    }
  }
  return false;
}

base::Result<std::string, ScheduledTaskError> validate_task_id(std::string_view id) {
  if (base::trim_white_space(id).empty()) {
    return base::Unexpected(ScheduledTaskError::invalid_task_id("Task id is empty"));
  }
  std::string normalized = normalize_task_id(id);
  if (is_protected_task_id(normalized)) {
    return base::Unexpected(ScheduledTaskError::protected_task_path(std::move(normalized)));
  }
  return normalized;
}

base::Result<TaskStateChange, ScheduledTaskError> set_task_enabled_blocking(
    windows::Machine& machine, const std::string& task_id, TaskStatus status) {
  if (is_protected_task_id(task_id)) {
    return base::Unexpected(ScheduledTaskError::protected_task_path(task_id));
  }
  return run_on_scheduled_task_sta(
      machine, [&]() -> base::Result<TaskStateChange, ScheduledTaskError> {
        auto service = machine.task_scheduler().connect();
        if (!service) return base::Unexpected(ScheduledTaskError::windows(service.error()));
        return apply_task_state(**service, task_id, status);
      });
}

}  // namespace pelmor::booster
