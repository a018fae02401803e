#include "features/booster/scheduled_tasks/enumeration.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "core/log/log.hpp"
#include "features/booster/scheduled_tasks/task_xml.hpp"

namespace pelmor::booster {
namespace {

constexpr std::string_view kTarget = "pelmor::features::booster::scheduled_tasks::enumeration";

constexpr std::string_view kExcludedFolders[] = {"\\Microsoft\\OneCore", "\\Microsoft\\Windows",
                                                 "\\Microsoft\\XblGameSave"};

// Whether `text` holds `lower` (lower-case ASCII) with A-Z read as a-z, without a lowered copy.
bool contains_ascii_folded(std::string_view text, std::string_view lower) {
  if (lower.size() > text.size()) return false;
  for (std::size_t start = 0; start + lower.size() <= text.size(); ++start) {
    std::size_t i = 0;
    while (i < lower.size()) {
      char c = text[start + i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != lower[i]) break;
      ++i;
    }
    if (i == lower.size()) return true;
  }
  return false;
}

std::optional<std::string> non_empty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

std::string join_folder(std::string_view folder, std::string_view name) {
  std::string out(folder == "\\" ? std::string_view() : folder);
  out += '\\';
  out += name;
  return out;
}

ScheduledTask read_task(windows::RegisteredTask& task, const std::string& folder_path,
                        std::string name) {
  ScheduledTask record;
  record.id = join_folder(folder_path, name);
  record.name = std::move(name);
  record.path = folder_path;
  std::string xml;
  bool has_xml = false;
  if (auto read = task.xml()) {
    xml = std::move(*read);
    has_xml = true;
  }
  const windows::TaskRegistrationTexts texts = task.registration_texts();
  record.description = texts.description.value_or("");
  record.publisher = non_empty(texts.author);
  record.created = non_empty(texts.date);
  if (auto last = task.last_run_time()) record.last_run = format_task_run_time(*last);
  if (auto next = task.next_run_time()) record.next_run = format_task_run_time(*next);
  if (auto result = task.last_result()) {
    record.last_run_code = *result;
    record.last_run_result = task_result_text(*result);
  }
  auto state = task.state();
  record.status = state && *state != windows::TaskState::disabled ? TaskStatus::kEnabled
                                                                   : TaskStatus::kDisabled;
  if (has_xml) {
    // One read of the definition serves every fall-back and the frequency.
    TaskXmlInfo info = parse_task_xml(xml);
    if (!record.publisher) record.publisher = std::move(info.author);
    if (!record.created) record.created = std::move(info.date);
    if (!record.last_run) record.last_run = std::move(info.last_run_time);
    if (!record.next_run) record.next_run = std::move(info.next_run_time);
    if (info.triggers.empty()) {
      record.frequency = TaskFrequency::unknown();
    } else if (info.triggers.size() == 1) {
      record.frequency = std::move(info.triggers.front());
    } else {
      record.frequency = TaskFrequency::other(std::string(kMultipleTriggers));
    }
  } else {
    record.frequency = TaskFrequency::unknown();
  }
  record.verified = false;
  record.source = TaskSource::kTaskScheduler;
  return record;
}

// The folder's tasks appended to `tasks`, or the one issue of a folder whose tasks cannot be
// listed.
std::optional<EnumerationIssue> read_folder_tasks(windows::TaskFolder& folder,
                                                  const std::string& path,
                                                  std::vector<ScheduledTask>& tasks,
                                                  std::vector<EnumerationIssue>& issues) {
  auto listed = folder.tasks();
  if (!listed) {
    return EnumerationIssue{path, "Failed to get tasks: " + listed.error().display(), "get tasks"};
  }
  std::size_t index = 0;
  for (const auto& task : *listed) {
    ++index;
    auto name = task->name();
    if (!name) {
      EnumerationIssue issue{path, name.error().display(), "read task name"};
      PELMOR_LOG_WARN(kTarget, "Skipping task",
                      log::field("index", static_cast<std::uint64_t>(index)),
                      log::field("folder", path), log::field("issue", issue.display()));
      issues.push_back(std::move(issue));
      continue;
    }
    if (name->empty()) continue;
    tasks.push_back(read_task(*task, path, std::move(*name)));
  }
  return std::nullopt;
}

}  // namespace

std::string EnumerationIssue::display() const {
  return fmt::format("{} [{}]: {}", operation, folder, message);
}

bool is_excluded_task_folder(std::string_view path) {
  for (std::string_view prefix : kExcludedFolders) {
    if (path.starts_with(prefix)) return true;
  }
  return false;
}

std::string task_result_text(std::int32_t result) {
  if (result == 0) return "The operation completed successfully (0)";
  return fmt::format("0x{:08X}", static_cast<std::uint32_t>(result));
}

bool is_verified_publisher(const std::optional<std::string>& publisher) {
  if (!publisher) return false;
  return contains_ascii_folded(*publisher, "microsoft") ||
         contains_ascii_folded(*publisher, "gen digital");
}

void enumerate_task_folder(windows::TaskService& service, windows::TaskFolder& folder,
                           const std::string& path, std::vector<ScheduledTask>& tasks,
                           std::vector<EnumerationIssue>& issues) {
  if (is_excluded_task_folder(path)) {
    PELMOR_LOG_DEBUG(kTarget, "Skipping excluded scheduled task folder", log::field("path", path));
    return;
  }
  if (auto failed = read_folder_tasks(folder, path, tasks, issues)) {
    PELMOR_LOG_WARN(kTarget, "Failed to enumerate tasks in folder", log::field("folder", path),
                    log::field("issue", failed->display()));
    issues.push_back(std::move(*failed));
  }
  // The whole subfolder list is gathered before any child is walked; one failure abandons it.
  std::optional<windows::WindowsError> failure;
  std::vector<std::pair<std::string, std::unique_ptr<windows::TaskFolder>>> children;
  if (auto names = folder.folder_names()) {
    for (const std::string& name : *names) {
      std::string child_path = join_folder(path, name);
      if (is_excluded_task_folder(child_path)) {
        children.emplace_back(std::move(child_path), nullptr);
        continue;
      }
      auto child = service.get_folder(child_path);
      if (!child) {
        failure = std::move(child.error());
        break;
      }
      children.emplace_back(std::move(child_path), std::move(*child));
    }
  } else {
    failure = std::move(names.error());
  }
  if (failure) {
    children.clear();
    EnumerationIssue issue{path, failure->display(), "get subfolders"};
    PELMOR_LOG_WARN(kTarget, "Failed to enumerate subfolders", log::field("folder", path),
                    log::field("issue", issue.display()));
    issues.push_back(std::move(issue));
    return;
  }
  for (auto& [child_path, child] : children) {
    if (!child) continue;
    enumerate_task_folder(service, *child, child_path, tasks, issues);
    child.reset();
  }
}

base::Result<TaskEnumerationResult, ScheduledTaskError> collect_scheduled_tasks(
    windows::Machine& machine) {
  using Walk = std::pair<std::vector<ScheduledTask>, std::vector<EnumerationIssue>>;
  auto walked = run_on_scheduled_task_sta(
      machine, [&machine]() -> base::Result<Walk, ScheduledTaskError> {
        auto service = machine.task_scheduler().connect();
        if (!service) return base::Unexpected(ScheduledTaskError::windows(service.error()));
        auto root = (*service)->get_folder("\\");
        if (!root) return base::Unexpected(ScheduledTaskError::windows(root.error()));
        Walk walk;
        enumerate_task_folder(**service, **root, "\\", walk.first, walk.second);
        PELMOR_LOG_DEBUG(kTarget, "Collected scheduled tasks from Windows Task Scheduler",
                         log::field("task_count", static_cast<std::uint64_t>(walk.first.size())),
                         log::field("issue_count", static_cast<std::uint64_t>(walk.second.size())));
        return walk;
      });
  if (!walked) return base::Unexpected(std::move(walked.error()));
  TaskEnumerationResult result;
  result.issues.reserve(walked->second.size());
  for (const EnumerationIssue& issue : walked->second) result.issues.push_back(issue.display());
  // Repeated ids dropped in place, the first kept. The set views the ids of the kept records,
  // each taken once the record is at its final place, so no view follows a moved string.
  std::vector<ScheduledTask>& tasks = walked->first;
  std::unordered_set<std::string_view> seen;
  seen.reserve(tasks.size());
  std::size_t kept = 0;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    if (seen.contains(tasks[i].id)) continue;
    if (kept != i) tasks[kept] = std::move(tasks[i]);
    ScheduledTask& task = tasks[kept++];
    seen.insert(task.id);
    task.verified = is_verified_publisher(task.publisher);
  }
  tasks.erase(tasks.begin() + static_cast<std::ptrdiff_t>(kept), tasks.end());
  result.tasks = std::move(tasks);
  sort_tasks_by_name(result.tasks);
  result.partial_failure = !result.issues.empty();
  if (result.issues.empty()) {
    PELMOR_LOG_DEBUG(kTarget, "Scheduled task enumeration completed without errors");
  } else {
    PELMOR_LOG_WARN(kTarget, "Scheduled task enumeration completed with partial failures",
                    log::field("error_count", static_cast<std::uint64_t>(result.issues.size())));
  }
  return result;
}

}  // namespace pelmor::booster
