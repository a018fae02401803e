/*
 * Walks the Task Scheduler folders from the root and turns what it finds into one list ordered by
 * name. The walk runs inside run_on_scheduled_task_sta and goes depth first: a folder's tasks
 * become one batch, then its subfolders are opened and visited. Trouble with one folder or one
 * task name is collected as an issue and the walk goes on, while a failure to connect or to open
 * the root ends the whole listing. The batches are merged once the walk is over, and publishers
 * are checked only then.
 */
#include "features/booster/scheduled_tasks/enumeration.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <algorithm>
#include <cstdint>
#include <utility>

#include "core/log/format.hpp"
#include "core/log/log.hpp"
#include "features/booster/scheduled_tasks/task_xml.hpp"

namespace pelmor::booster {
namespace {

constexpr std::string_view kEnumerationTarget =
    "pelmor::features::booster::scheduled_tasks::enumeration";

// Compared as plain, case-sensitive prefixes of the full path, so a match also covers the folders
// below: "\Microsoft\Windows\Defrag" is left out along with "\Microsoft\Windows".
constexpr std::string_view kExcludedFolders[] = {"\\Microsoft\\OneCore", "\\Microsoft\\Windows",
                                                 "\\Microsoft\\XblGameSave"};

// Whether `text` holds `lower` (lower-case ASCII) with A-Z read as a-z, without a lowered copy.
bool contains_ascii_folded(std::string_view text, std::string_view lower) {
  if (lower.size() > text.size()) return false;
  // The bound is written as a sum, so no unsigned subtraction can wrap. For a text of 10
  // characters and a word of 9, the starts tried are 0 and 1.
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

// Turns an empty text into no value, so that read_task sees the field as missing and asks the XML
// definition for it.
std::optional<std::string> non_empty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

// The root already is a backslash, so it is dropped before joining: "\" and "Backup" give
// "\Backup", not "\\Backup", while "\Tools" and "Backup" give "\Tools\Backup".
std::string join_folder(std::string_view folder, std::string_view name) {
  std::string out(folder == "\\" ? std::string_view() : folder);
  out += '\\';
  out += name;
  return out;
}

ScheduledTask read_task(windows::RegisteredTask& task, const std::string& folder_path,
                        std::string name) {
  ScheduledTask record;
  // The id is built before the name is moved into the record; the other way round it would be made
  // from a moved-from string.
  record.id = join_folder(folder_path, name);
  record.name = std::move(name);
  record.path = folder_path;
  std::string xml;
  bool has_xml = false;
  // An unreadable definition is not an issue and does not drop the task: the record keeps what the
  // other calls give, and its frequency becomes unknown.
  if (auto read = task.xml()) {
    xml = std::move(*read);
    has_xml = true;
  }
  windows::TaskRegistrationTexts texts = task.registration_texts();
  if (texts.description) record.description = std::move(*texts.description);
  record.publisher = non_empty(std::move(texts.author));
  record.created = non_empty(std::move(texts.date));
  if (auto last = task.last_run_time()) record.last_run = format_task_run_time(*last);
  if (auto next = task.next_run_time()) record.next_run = format_task_run_time(*next);
  if (auto result = task.last_result()) {
    record.last_run_code = *result;
    record.last_run_result = task_result_text(*result);
  }
  auto state = task.state();
  // A task counts as enabled in every state but disabled. A state that cannot be read is shown as
  // disabled.
  record.status = state && *state != windows::TaskState::disabled ? TaskStatus::kEnabled
                                                                   : TaskStatus::kDisabled;
  if (has_xml) {
    // One read of the definition serves every fall-back and the frequency.
    TaskXmlInfo info = parse_task_xml(
        xml, TaskXmlWants{.author = !record.publisher,
                          .date = !record.created,
                          .last_run_time = !record.last_run,
                          .next_run_time = !record.next_run});
    // The definition only fills gaps: a value already read through the task's own calls is kept.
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
  // A placeholder until collect_scheduled_tasks sets it from the publisher.
  record.verified = false;
  record.source = TaskSource::kTaskScheduler;
  return record;
}

// The folder's tasks appended to `tasks`, or the one issue of a folder whose tasks cannot be
// listed.
std::optional<EnumerationIssue> read_folder_tasks(windows::TaskFolder& folder,
                                                  const std::string& path,
                                                  std::vector<std::vector<ScheduledTask>>& batches,
                                                  std::vector<EnumerationIssue>& issues) {
  auto listed = folder.tasks();
  if (!listed) {
    return EnumerationIssue{path, "Failed to get tasks: " + listed.error().display(), "get tasks"};
  }
  // One batch is added for each folder whose tasks could be listed, even an empty one, so the
  // number of batches is the folder count logged after the walk. The reference stays valid because
  // nothing else is added to the batches before this function returns.
  std::vector<ScheduledTask>& tasks = batches.emplace_back();
  tasks.reserve(listed->size());
  std::size_t index = 0;
  for (const auto& task : *listed) {
    // Raised before the name is read, so the index in the warning counts from 1 and includes
    // skipped tasks.
    ++index;
    auto name = task->name();
    if (!name) {
      EnumerationIssue issue{path, name.error().display(), "read task name"};
      PELMOR_LOG_WARN(kEnumerationTarget, "Skipping task",
                      log::field("index", static_cast<std::uint64_t>(index)),
                      log::field("folder", path), log::field("issue", issue.display()));
      issues.push_back(std::move(issue));
      continue;
    }
    // A task with an empty name is left out without an issue, so it does not make the result
    // partial.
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

// The cast to unsigned shows a negative code by its bit pattern: -2147024894 becomes "0x80070002".
// A small code is padded to eight digits, so 1 becomes "0x00000001".
std::string task_result_text(std::int32_t result) {
  if (result == 0) return "The operation completed successfully (0)";
  return fmt::format("0x{:08X}", static_cast<std::uint32_t>(result));
}

// The words may stand anywhere in the text and in any ASCII case, so "Microsoft Corporation"
// matches. No publisher means not verified.
bool is_verified_publisher(const std::optional<std::string>& publisher) {
  if (!publisher) return false;
  return contains_ascii_folded(*publisher, "microsoft") ||
         contains_ascii_folded(*publisher, "gen digital");
}

void enumerate_task_folder(windows::TaskService& service, windows::TaskFolder& folder,
                           const std::string& path,
                           std::vector<std::vector<ScheduledTask>>& batches,
                           std::vector<EnumerationIssue>& issues) {
  // The loop over subfolders already leaves excluded children out, so this check matters for the
  // path a caller starts with.
  if (is_excluded_task_folder(path)) {
    PELMOR_LOG_DEBUG(kEnumerationTarget, "Skipping excluded scheduled task folder",
                     log::field("path", path));
    return;
  }
  // A folder whose tasks cannot be listed adds its issue, and its subfolders are still walked.
  if (auto failed = read_folder_tasks(folder, path, batches, issues)) {
    PELMOR_LOG_WARN(kEnumerationTarget, "Failed to enumerate tasks in folder",
                    log::field("folder", path), log::field("issue", failed->display()));
    issues.push_back(std::move(*failed));
  }
  // The whole subfolder list is gathered before any child is walked; one failure abandons it.
  std::optional<windows::WindowsError> failure;
  std::vector<std::pair<std::string, std::unique_ptr<windows::TaskFolder>>> children;
  if (auto names = folder.folder_names()) {
    for (const std::string& name : *names) {
      std::string child_path = join_folder(path, name);
      if (is_excluded_task_folder(child_path)) {
        // The null folder marks an excluded child: it is never opened, so being unable to open it
        // cannot count as a failure here, and the walk below passes over it.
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
    // Children opened before the failure are released unvisited. If the second of three subfolders
    // cannot be opened, none of the three is walked and one issue stands for them all, but the
    // tasks already read from this folder are kept.
    children.clear();
    EnumerationIssue issue{path, failure->display(), "get subfolders"};
    PELMOR_LOG_WARN(kEnumerationTarget, "Failed to enumerate subfolders",
                    log::field("folder", path), log::field("issue", issue.display()));
    issues.push_back(std::move(issue));
    return;
  }
  for (auto& [child_path, child] : children) {
    if (!child) continue;
    enumerate_task_folder(service, *child, child_path, batches, issues);
    // Releases the folder as soon as its subtree is done, instead of holding all siblings open
    // until the loop ends.
    child.reset();
  }
}

base::Result<TaskEnumerationResult, ScheduledTaskError> collect_scheduled_tasks(
    windows::Machine& machine) {
  using Walk =
      std::pair<std::vector<std::vector<ScheduledTask>>, std::vector<EnumerationIssue>>;
  auto walked = run_on_scheduled_task_sta(
      machine, [&machine]() -> base::Result<Walk, ScheduledTaskError> {
        // The service, the folders and the tasks are all local to this lambda and are released
        // before it returns; only plain records and issues leave it. Moving one of those objects
        // into the returned value would carry it out of the run it was made in.
        auto service = machine.task_scheduler().connect();
        if (!service) return base::Unexpected(ScheduledTaskError::windows(service.error()));
        auto root = (*service)->get_folder("\\");
        if (!root) return base::Unexpected(ScheduledTaskError::windows(root.error()));
        Walk walk;
        enumerate_task_folder(**service, **root, "\\", walk.first, walk.second);
        PELMOR_LOG_DEBUG(kEnumerationTarget,
                         "Collected scheduled tasks from Windows Task Scheduler",
                         log::field("folder_count", static_cast<std::uint64_t>(walk.first.size())),
                         log::field("issue_count", static_cast<std::uint64_t>(walk.second.size())));
        return walk;
      });
  if (!walked) return base::Unexpected(std::move(walked.error()));
  TaskEnumerationResult result;
  result.issues.reserve(walked->second.size());
  for (const EnumerationIssue& issue : walked->second) result.issues.push_back(issue.display());
  // The records in walk order, seen through pointers: the dedupe and the sort work on those, and
  // each kept record is moved once, into a list allocated at its final size (a list grown record
  // by record leaves large buffers behind, which costs fresh pages on every listing).
  std::size_t listed = 0;
  for (const auto& batch : walked->first) listed += batch.size();
  // These point into the batches, which must not grow, shrink or be destroyed until the records
  // have been moved out.
  std::vector<ScheduledTask*> order;
  order.reserve(listed);
  for (auto& batch : walked->first) {
    for (ScheduledTask& task : batch) order.push_back(&task);
  }
  // Repeated ids dropped, the first in walk order kept: the repeats are found on the positions
  // sorted by id, where the first of a run of equal ids is the earliest.
  std::vector<std::uint32_t> by_id(order.size());
  for (std::size_t i = 0; i < by_id.size(); ++i) by_id[i] = static_cast<std::uint32_t>(i);
  std::sort(by_id.begin(), by_id.end(), [&order](std::uint32_t x, std::uint32_t y) {
    const int by_text = order[x]->id.compare(order[y]->id);
    return by_text != 0 ? by_text < 0 : x < y;
  });
  for (std::size_t i = 1; i < by_id.size(); ++i) {
    if (order[by_id[i]]->id == order[by_id[i - 1]]->id) order[by_id[i]] = nullptr;
  }
  std::erase(order, nullptr);
  // By name; equal names keep their walk order.
  std::stable_sort(order.begin(), order.end(), [](const ScheduledTask* x, const ScheduledTask* y) {
    return task_name_order(x->name, y->name) < 0;
  });
  result.tasks.reserve(order.size());
  for (ScheduledTask* task : order) {
    // Must come before the move on the next line, which empties the record that is read here.
    task->verified = is_verified_publisher(task->publisher);
    result.tasks.push_back(std::move(*task));
  }
  // True exactly when there are issues, so an empty task list with this flag unset means that
  // nothing was found, not that something failed.
  result.partial_failure = !result.issues.empty();
  if (result.issues.empty()) {
    PELMOR_LOG_DEBUG(kEnumerationTarget, "Scheduled task enumeration completed without errors");
  } else {
    PELMOR_LOG_WARN(kEnumerationTarget,
                    "Scheduled task enumeration completed with partial failures",
                    log::field("error_count", static_cast<std::uint64_t>(result.issues.size())));
  }
  return result;
}

}  // namespace pelmor::booster
