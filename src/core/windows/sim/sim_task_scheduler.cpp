/*
 * Keeps a tree of task folders in memory and answers the task scheduler interfaces from it.
 * connect() hands out a service, the service hands out folders, and folders hand out further
 * folders and tasks. All of them share one State; folders and tasks also carry a path instead of a
 * pointer into the tree, and look it up again when a call needs the tree. Calls that can fail by
 * rule ask the fault rules first and take the lock afterwards, so an injected failure leaves the
 * tree as it was. Seeding and inspection methods take the same lock but pass the fault rules by.
 */
#include "core/windows/sim/sim_task_scheduler.hpp"

#include <algorithm>
#include <charconv>

#include "core/base/civil_date.hpp"

#include "core/windows/sim/names.hpp"
#include "core/windows/sim/standard_messages.hpp"

namespace pelmor::windows::sim {

using base::Unexpected;

namespace {

// Maps are keyed by folded names while `path` keeps the spelling the folder was made with, so
// lookups ignore case and answers still show the original spelling.
struct Folder {
  std::string path;
  // By folded name.
  std::map<std::u16string, SimTaskScheduler::Task> tasks;
};

// Paths are appended piece by piece rather than as "\\" + std::string(...): g++ 12 at -O3
// reports a false -Wrestrict overlap in that inlined operator+.
std::string join_path(std::string_view folder, std::string_view name) {
  // The root already ends in the separator, so it counts as empty here: "\" and "A" give "\A", and
  // "\A" and "B" give "\A\B".
  std::string out(folder == "\\" ? std::string_view() : folder);
  out += '\\';
  out += name;
  return out;
}

// Gives a path exactly one leading backslash and no trailing one: "A\B\" becomes "\A\B", and an
// empty path becomes the root "\". Backslashes between names are left as they are.
std::string normalize(std::string_view path) {
  while (path.starts_with('\\')) path.remove_prefix(1);
  while (path.ends_with('\\')) path.remove_suffix(1);
  std::string out(1, '\\');
  out += path;
  return out;
}

// Answers for a task or folder that was looked up and isn't there.
WindowsError not_found() { return sim_error(kErrorFileNotFound); }
// Answers when the folder an object stands for has itself gone, so that a caller can tell this
// from a missing task inside an existing folder.
WindowsError path_not_found() { return sim_error(kErrorPathNotFound); }

}  // namespace

// Owned jointly by the scheduler and the objects it hands out, so a folder or task object stays
// usable after the SimTaskScheduler is destroyed.
struct SimTaskScheduler::State {
  explicit State(std::shared_ptr<Faults> faults) : faults(std::move(faults)) {
    // The root must be there from the start: make_folders climbs towards it, and get_folder can
    // find it before anything is seeded.
    folders.emplace(fold_name("\\"), Folder{"\\", {}});
  }

  // Called without the lock, so the tree's mutex is not held while the fault rules run.
  std::optional<WindowsError> fault(std::string_view call, std::string_view subject) {
    return faults->take(call, subject);
  }

  // Callers hold the lock.
  Folder* find_folder(std::string_view path) {
    // Normalizing before folding lets "a\b\" and "\A\B" reach the same folder. The pointer stays
    // valid while other folders come and go, but not once this one is erased, so it must not be
    // used after the lock is released.
    auto it = folders.find(fold_name(path == "\\" ? std::string("\\") : normalize(path)));
    return it == folders.end() ? nullptr : &it->second;
  }
  // Returns the folder at `path`, making it and its missing parents. The recursion stops at the
  // nearest ancestor that exists: with only the root there, "\A\B" makes "\A" first and then
  // "\A\B".
  Folder& make_folders(std::string_view path) {
    const std::string normalized = normalize(path);
    if (Folder* existing = find_folder(normalized)) return *existing;
    const auto [parent, name] = split_task_path(normalized);
    Folder& above = make_folders(parent);
    // Built on the parent's stored path rather than on the text passed in, so adding "\a\B" under
    // an existing "\A" gives "\A\B".
    std::string own = join_path(above.path, name);
    return folders.emplace(fold_name(own), Folder{own, {}}).first->second;
  }
  // Null stands both for a missing folder and for a missing task; callers that must tell them
  // apart look the folder up first, as get_task does.
  Task* find_task(std::string_view path) {
    const auto [folder_path, name] = split_task_path(path);
    Folder* folder = find_folder(folder_path);
    if (!folder) return nullptr;
    auto it = folder->tasks.find(fold_name(name));
    return it == folder->tasks.end() ? nullptr : &it->second;
  }

  std::shared_ptr<Faults> faults;
  // Guards `folders` and the tasks inside. It is not recursive, so the find and make helpers don't
  // take it, and code running under it must not call back into a method that does.
  std::mutex mutex;
  // By folded path; std::map keeps the folded order, which is the listing order.
  std::map<std::u16string, Folder> folders;
};

namespace {

using State = SimTaskScheduler::State;

// Keeps the enabled flag and the run state in step. Disabling overrides whatever state the task
// had, while enabling replaces only disabled or unknown by ready, so a task in some other state
// keeps it. Needs run_info to be in place already, since an assignment afterwards would undo the
// adjustment.
void set_enabled_state(SimTaskScheduler::Task& task, bool enabled) {
  task.definition.settings.enabled = enabled;
  if (!enabled) {
    task.run_info.state = TaskState::disabled;
  } else if (task.run_info.state == TaskState::disabled ||
             task.run_info.state == TaskState::unknown) {
    task.run_info.state = TaskState::ready;
  }
}

class SimRegisteredTask final : public RegisteredTask {
 public:
  SimRegisteredTask(std::shared_ptr<State> state, std::string path)
      : state_(std::move(state)), path_(std::move(path)) {}

  std::string path() const override { return path_; }

  base::Result<bool, WindowsError> enabled() override {
    return with_task("task_scheduler.get_enabled",
                     [](SimTaskScheduler::Task& task) { return task.definition.settings.enabled; });
  }
  base::Result<void, WindowsError> set_enabled(bool enabled) override {
    // The lambda returns a bool only so that with_task has a value to wrap; set_enabled passes on
    // just success or the error.
    auto written = with_task("task_scheduler.put_enabled", [enabled](SimTaskScheduler::Task& task) {
      set_enabled_state(task, enabled);
      return true;
    });
    if (!written) return Unexpected(std::move(written.error()));
    return {};
  }
  base::Result<TaskDefinition, WindowsError> definition() override {
    return with_task("task_scheduler.get_definition",
                     [](SimTaskScheduler::Task& task) { return task.definition; });
  }
  base::Result<TaskRunInfo, WindowsError> run_info() override {
    return with_task("task_scheduler.run_info",
                     [](SimTaskScheduler::Task& task) { return task.run_info; });
  }
  base::Result<std::string, WindowsError> name() override {
    return with_task("task_scheduler.name", [](SimTaskScheduler::Task& task) {
      return std::string(split_task_path(task.path).second);
    });
  }
  base::Result<std::string, WindowsError> xml() override {
    return with_task("task_scheduler.xml", [](SimTaskScheduler::Task& task) {
      // XML given through put_task is returned unchanged; a task registered through a folder has
      // none, so its XML is written from the current definition on each call.
      return task.xml.empty() ? SimTaskScheduler::definition_xml(task.definition) : task.xml;
    });
  }
  // This result has no room for an error, so an injected fault and a deleted task both come back
  // as default-constructed texts.
  TaskRegistrationTexts registration_texts() override {
    auto texts = with_task("task_scheduler.registration", [](SimTaskScheduler::Task& task) {
      const TaskRegistrationInfo& info = task.definition.registration_info;
      return TaskRegistrationTexts{info.description, info.author, info.date};
    });
    return texts ? *texts : TaskRegistrationTexts{};
  }
  base::Result<TaskState, WindowsError> state() override {
    return with_task("task_scheduler.state",
                     [](SimTaskScheduler::Task& task) { return task.run_info.state; });
  }
  base::Result<double, WindowsError> last_run_time() override {
    return with_task("task_scheduler.last_run_time", [](SimTaskScheduler::Task& task) {
      // The run information holds text; one that can't be read as a date becomes 0 rather than an
      // error.
      return SimTaskScheduler::ole_date(task.run_info.last_run_time);
    });
  }
  base::Result<double, WindowsError> next_run_time() override {
    return with_task("task_scheduler.next_run_time", [](SimTaskScheduler::Task& task) {
      return SimTaskScheduler::ole_date(task.run_info.next_run_time);
    });
  }
  base::Result<std::int32_t, WindowsError> last_result() override {
    return with_task("task_scheduler.last_result",
                     [](SimTaskScheduler::Task& task) { return task.run_info.last_task_result; });
  }

 private:
  // The common path of the accessors above: fault rule, lock, lookup, then `f` on the live task.
  // `f` runs under the lock and its result is returned by value, so nothing handed to the caller
  // refers into the tree. `f` must not call another accessor, which would lock the same mutex
  // again.
  template <class F>
  auto with_task(std::string_view call, F f)
      -> base::Result<decltype(f(std::declval<SimTaskScheduler::Task&>())), WindowsError> {
    if (auto failure = state_->fault(call, path_)) return Unexpected(std::move(*failure));
    std::lock_guard lock(state_->mutex);
    // A task deleted behind this object's back answers as a deleted task does on Windows.
    SimTaskScheduler::Task* task = state_->find_task(path_);
    if (!task) return Unexpected(not_found());
    return f(*task);
  }

  std::shared_ptr<State> state_;
  std::string path_;
};

class SimTaskFolder final : public TaskFolder {
 public:
  SimTaskFolder(std::shared_ptr<State> state, std::string path)
      : state_(std::move(state)), path_(std::move(path)) {}

  std::string path() const override { return path_; }

  base::Result<std::unique_ptr<TaskFolder>, WindowsError> create_folder(
      std::string_view name) override {
    const std::string path = join_path(path_, name);
    if (auto failure = state_->fault("task_scheduler.create_folder", path)) {
      return Unexpected(std::move(*failure));
    }
    // A name is a single path component: "A\B" is refused here, whereas add_folder accepts it and
    // makes both levels. The check comes after the fault rules, so an injected failure wins over a
    // bad name.
    if (name.empty() || name.find('\\') != std::string_view::npos) {
      return Unexpected(sim_error(kErrorInvalidName));
    }
    std::lock_guard lock(state_->mutex);
    // This object may outlive its folder. Without the check, a child would be added below a parent
    // that no longer exists.
    if (!state_->find_folder(path_)) return Unexpected(path_not_found());
    if (state_->find_folder(path)) return Unexpected(sim_error(kErrorAlreadyExists));
    state_->folders.emplace(fold_name(path), Folder{path, {}});
    return std::unique_ptr<TaskFolder>(std::make_unique<SimTaskFolder>(state_, path));
  }

  base::Result<std::unique_ptr<RegisteredTask>, WindowsError> get_task(
      std::string_view name) override {
    const std::string path = join_path(path_, name);
    if (auto failure = state_->fault("task_scheduler.get_task", path)) {
      return Unexpected(std::move(*failure));
    }
    std::lock_guard lock(state_->mutex);
    if (!state_->find_folder(path_)) return Unexpected(path_not_found());
    SimTaskScheduler::Task* task = state_->find_task(path);
    if (!task) return Unexpected(not_found());
    // Carries the stored path, so asking for "backup" when the task is "Backup" gives an object
    // whose path ends in "Backup".
    return std::unique_ptr<RegisteredTask>(std::make_unique<SimRegisteredTask>(state_, task->path));
  }

  // Adds a task or replaces the one of that name. Faults, the name and the folder are checked
  // before the map is touched, so a failed registration leaves an existing task unchanged. The
  // error names the step that failed.
  base::Result<std::unique_ptr<RegisteredTask>, TaskRegistrationError> register_task(
      std::string_view name, const TaskDefinition& definition, TaskLogonType logon_type) override {
    using Step = TaskRegistrationError::Step;
    const std::string path = join_path(path_, name);
    const bool has_logon_trigger =
        std::any_of(definition.triggers.begin(), definition.triggers.end(),
                    [](const TaskTrigger& t) { return t.type == TaskTriggerType::logon; });
    // Asks the fault rules in the order of the registration steps, and the first failure decides
    // the reported step. A step that doesn't apply has no call name and is skipped: a definition
    // with one time trigger and one action asks for new_task, fill_definition, action_interface
    // and register_task, but not for trigger_interface.
    for (auto [call, step] :
         {std::pair{"task_scheduler.new_task", Step::new_task},
          std::pair{"task_scheduler.fill_definition", Step::fill},
          std::pair{has_logon_trigger ? "task_scheduler.trigger_interface" : "",
                    Step::trigger_interface},
          std::pair{definition.actions.empty() ? "" : "task_scheduler.action_interface",
                    Step::action_interface},
          std::pair{"task_scheduler.register_task", Step::register_task}}) {
      if (*call == '\0') continue;
      if (auto failure = state_->fault(call, path)) {
        return Unexpected(TaskRegistrationError{step, std::move(*failure)});
      }
    }
    if (name.empty() || name.find('\\') != std::string_view::npos) {
      return Unexpected(TaskRegistrationError{Step::register_task, sim_error(kErrorInvalidName)});
    }
    std::lock_guard lock(state_->mutex);
    Folder* folder = state_->find_folder(path_);
    if (!folder) {
      return Unexpected(TaskRegistrationError{Step::register_task, path_not_found()});
    }
    // Finds the existing task or inserts a blank one; an empty `path` below marks the blank one.
    auto& task = folder->tasks[fold_name(name)];
    // A replaced task keeps the name it had; its definition and state are the new ones.
    if (task.path.empty()) task.path = path;
    task.definition = definition;
    task.run_info = TaskRunInfo{};
    task.registered_logon_type = logon_type;
    // XML given for the replaced task would no longer describe this definition; clearing it makes
    // xml() write a fresh one.
    task.xml.clear();
    // Must follow the reset of run_info, whose state it adjusts.
    set_enabled_state(task, definition.settings.enabled);
    return std::unique_ptr<RegisteredTask>(std::make_unique<SimRegisteredTask>(state_, task.path));
  }

  base::Result<void, WindowsError> delete_task(std::string_view name) override {
    const std::string path = join_path(path_, name);
    if (auto failure = state_->fault("task_scheduler.delete_task", path)) {
      return Unexpected(std::move(*failure));
    }
    std::lock_guard lock(state_->mutex);
    Folder* folder = state_->find_folder(path_);
    if (!folder) return Unexpected(path_not_found());
    // Task objects already handed out stay valid as objects; their next lookup finds nothing and
    // reports the task as not found.
    if (folder->tasks.erase(fold_name(name)) == 0) return Unexpected(not_found());
    return {};
  }

  base::Result<void, WindowsError> delete_folder(std::string_view name) override {
    const std::string path = join_path(path_, name);
    if (auto failure = state_->fault("task_scheduler.delete_folder", path)) {
      return Unexpected(std::move(*failure));
    }
    std::lock_guard lock(state_->mutex);
    Folder* folder = state_->find_folder(path);
    if (!folder) return Unexpected(not_found());
    // The trailing backslash limits the match to folders below this one: for "\A", the key of
    // "\A\B" matches but that of the sibling "\AB" does not.
    const std::u16string prefix = fold_name(path + "\\");
    for (const auto& [key, other] : state_->folders) {
      if (key.starts_with(prefix)) return Unexpected(sim_error(kErrorDirNotEmpty));
    }
    // Tasks count as content too. Nothing is removed recursively, so the caller has to empty a
    // folder first.
    if (!folder->tasks.empty()) return Unexpected(sim_error(kErrorDirNotEmpty));
    state_->folders.erase(fold_name(path));
    return {};
  }

  base::Result<std::vector<std::string>, WindowsError> folder_names() override {
    if (auto failure = state_->fault("task_scheduler.folder_names", path_)) {
      return Unexpected(std::move(*failure));
    }
    std::lock_guard lock(state_->mutex);
    if (!state_->find_folder(path_)) return Unexpected(path_not_found());
    std::vector<std::string> names;
    for (const auto& [key, folder] : state_->folders) {
      if (folder.path == "\\") continue;
      const auto [parent, name] = split_task_path(folder.path);
      // Keeps direct children only: from the root, "\A" is listed as "A" and "\A\B" is left out.
      // The comparison goes by parent path, so the whole map is walked.
      if (names_equal(parent, path_)) names.emplace_back(name);
    }
    return names;
  }

  base::Result<void, WindowsError> reregister_enabled(std::string_view name,
                                                      bool enabled) override {
    const std::string path = join_path(path_, name);
    if (auto failure = state_->fault("task_scheduler.reregister", path)) {
      return Unexpected(std::move(*failure));
    }
    std::lock_guard lock(state_->mutex);
    if (!state_->find_folder(path_)) return Unexpected(path_not_found());
    SimTaskScheduler::Task* task = state_->find_task(path);
    if (!task) return Unexpected(not_found());
    // The definition registered again: the same name and folder, the principal's logon type.
    task->registered_logon_type = task->definition.principal.logon_type;
    // Unlike register_task, this leaves the definition's other fields, the run information and any
    // given XML in place; only the enabled flag and the matching run state change.
    set_enabled_state(*task, enabled);
    return {};
  }

  base::Result<std::vector<std::unique_ptr<RegisteredTask>>, WindowsError> tasks() override {
    if (auto failure = state_->fault("task_scheduler.tasks", path_)) {
      return Unexpected(std::move(*failure));
    }
    std::lock_guard lock(state_->mutex);
    Folder* folder = state_->find_folder(path_);
    if (!folder) return Unexpected(path_not_found());
    std::vector<std::unique_ptr<RegisteredTask>> tasks;
    for (const auto& [key, task] : folder->tasks) {
      // The objects hold paths, not copies, so a task deleted after this listing answers as not
      // found when it is used.
      tasks.push_back(std::make_unique<SimRegisteredTask>(state_, task.path));
    }
    return tasks;
  }

 private:
  std::shared_ptr<State> state_;
  std::string path_;
};

class SimTaskService final : public TaskService {
 public:
  explicit SimTaskService(std::shared_ptr<State> state) : state_(std::move(state)) {}

  base::Result<std::unique_ptr<TaskFolder>, WindowsError> get_folder(
      std::string_view path) override {
    // The fault subject is the path exactly as the caller wrote it; normalizing happens only in
    // the lookup below.
    if (auto failure = state_->fault("task_scheduler.get_folder", path)) {
      return Unexpected(std::move(*failure));
    }
    std::lock_guard lock(state_->mutex);
    Folder* folder = state_->find_folder(path);
    if (!folder) return Unexpected(not_found());
    return std::unique_ptr<TaskFolder>(std::make_unique<SimTaskFolder>(state_, folder->path));
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace

SimTaskScheduler::SimTaskScheduler(std::shared_ptr<Faults> faults)
    : state_(std::make_shared<State>(std::move(faults))) {}

base::Result<std::unique_ptr<TaskService>, WindowsError> SimTaskScheduler::connect() {
  if (auto failure = state_->fault("task_scheduler.connect", "")) {
    return Unexpected(std::move(*failure));
  }
  return std::unique_ptr<TaskService>(std::make_unique<SimTaskService>(state_));
}

void SimTaskScheduler::add_folder(std::string_view path) {
  std::lock_guard lock(state_->mutex);
  state_->make_folders(path);
}

// Differs from register_task in three ways: missing folders are made, the given run information
// and XML are kept, and a replaced task takes the new spelling of its name.
void SimTaskScheduler::put_task(std::string_view path, TaskDefinition definition,
                                TaskRunInfo run_info, std::string xml) {
  const std::string normalized = normalize(path);
  const auto [folder_path, name] = split_task_path(normalized);
  std::lock_guard lock(state_->mutex);
  Folder& folder = state_->make_folders(folder_path);
  Task& task = folder.tasks[fold_name(name)];
  task.path = join_path(folder.path, name);
  task.definition = std::move(definition);
  task.run_info = std::move(run_info);
  task.xml = std::move(xml);
  // Reads the flag from the stored definition, because the parameter has been moved from by now.
  set_enabled_state(task, task.definition.settings.enabled);
}

namespace {

// Works in one pass over the input, so the ampersands it writes are not escaped a second time.
void append_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
}

// Leaves the element out altogether when the text is empty, so unset fields don't show up in the
// XML. Only the text is escaped; `name` must already be a valid element name.
void append_element(std::string& out, std::string_view name, std::string_view text) {
  if (text.empty()) return;
  out += '<';
  out += name;
  out += '>';
  append_escaped(out, text);
  out += "</";
  out += name;
  out += '>';
}

}  // namespace

// Covers the registration texts, the triggers, the enabled and hidden settings and the program
// actions; other parts of the definition are not written.
std::string SimTaskScheduler::definition_xml(const TaskDefinition& definition) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
      "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">"
      "<RegistrationInfo>";
  append_element(out, "Date", definition.registration_info.date);
  append_element(out, "Author", definition.registration_info.author);
  append_element(out, "Description", definition.registration_info.description);
  out += "</RegistrationInfo><Triggers>";
  for (const TaskTrigger& trigger : definition.triggers) {
    std::string_view element;
    std::string_view schedule;
    // The four calendar kinds share one element and differ in the schedule inside it: a daily
    // trigger is a CalendarTrigger holding ScheduleByDay. A new trigger type needs its own case
    // here, since an empty `element` would give tags without a name.
    switch (trigger.type) {
      case TaskTriggerType::event: element = "EventTrigger"; break;
      case TaskTriggerType::time: element = "TimeTrigger"; break;
      case TaskTriggerType::daily: element = "CalendarTrigger"; schedule = "ScheduleByDay"; break;
      case TaskTriggerType::weekly: element = "CalendarTrigger"; schedule = "ScheduleByWeek"; break;
      case TaskTriggerType::monthly:
        element = "CalendarTrigger";
        schedule = "ScheduleByMonth";
        break;
      case TaskTriggerType::monthly_dow:
        element = "CalendarTrigger";
        schedule = "ScheduleByMonthDayOfWeek";
        break;
      case TaskTriggerType::idle: element = "IdleTrigger"; break;
      case TaskTriggerType::registration: element = "RegistrationTrigger"; break;
      case TaskTriggerType::boot: element = "BootTrigger"; break;
      case TaskTriggerType::logon: element = "LogonTrigger"; break;
      case TaskTriggerType::session_state_change: element = "SessionStateChangeTrigger"; break;
    }
    out += '<';
    out += element;
    out += '>';
    append_element(out, "StartBoundary", trigger.start_boundary);
    append_element(out, "EndBoundary", trigger.end_boundary);
    out += trigger.enabled ? "<Enabled>true</Enabled>" : "<Enabled>false</Enabled>";
    append_element(out, "UserId", trigger.user_id);
    append_element(out, "Delay", trigger.delay);
    // Written as an empty element that tells the kind of schedule, without its interval or days.
    if (!schedule.empty()) {
      out += '<';
      out += schedule;
      out += "/>";
    }
    out += "</";
    out += element;
    out += '>';
  }
  out += "</Triggers><Settings><Enabled>";
  out += definition.settings.enabled ? "true" : "false";
  out += "</Enabled><Hidden>";
  out += definition.settings.hidden ? "true" : "false";
  out += "</Hidden></Settings><Actions Context=\"Author\">";
  for (const TaskExecAction& action : definition.actions) {
    out += "<Exec>";
    append_element(out, "Command", action.path);
    append_element(out, "Arguments", action.arguments);
    append_element(out, "WorkingDirectory", action.working_directory);
    out += "</Exec>";
  }
  out += "</Actions></Task>";
  return out;
}

// Reads the first 19 characters by fixed position and ignores what follows them, so a zone suffix
// doesn't shift the result. The size test comes first because the separator checks index up to 16
// and the fields run up to 18.
double SimTaskScheduler::ole_date(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS
  if (text.size() < 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
      text[13] != ':' || text[16] != ':') {
    return 0;
  }
  // Reads a field of exactly `length` digits and gives -1 when a character is left over, so "1x"
  // is refused rather than read as 1. A minus sign parses, but the negative value fails the range
  // checks below.
  auto number = [&](std::size_t at, std::size_t length) -> int {
    int value = -1;
    const char* first = text.data() + at;
    const auto [end, ec] = std::from_chars(first, first + length, value);
    return ec == std::errc() && end == first + length ? value : -1;
  };
  const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
  const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
  if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
      minute < 0 || minute > 59 || second < 0 || second > 59) {
    return 0;
  }
  const std::int64_t days =
      base::days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // OLE dates count days from 1899-12-30, which puts 1970-01-01 at 25569; the time of day is the
  // fraction. For "1970-01-02T12:00:00", `days` is 1 and the time is 43200 of 86400 seconds,
  // giving 25570.5.
  return static_cast<double>(days + 25569) + (hour * 3600 + minute * 60 + second) / 86400.0;
}

// Returns a copy, so the caller can keep it after the lock is released and won't see later
// changes.
std::optional<SimTaskScheduler::Task> SimTaskScheduler::task(std::string_view path) const {
  std::lock_guard lock(state_->mutex);
  const Task* task = state_->find_task(normalize(path));
  if (!task) return std::nullopt;
  return *task;
}

bool SimTaskScheduler::has_folder(std::string_view path) const {
  std::lock_guard lock(state_->mutex);
  return state_->find_folder(path) != nullptr;
}

std::vector<std::string> SimTaskScheduler::folder_paths() const {
  std::lock_guard lock(state_->mutex);
  std::vector<std::string> paths;
  // The folded order puts a folder before the folders below it, as its key is a prefix of theirs.
  for (const auto& [key, folder] : state_->folders) {
    if (folder.path != "\\") paths.push_back(folder.path);
  }
  return paths;
}

std::vector<SimTaskScheduler::Task> SimTaskScheduler::tasks() const {
  std::lock_guard lock(state_->mutex);
  std::vector<Task> tasks;
  // Tasks directly in the root are included here, although folder_paths leaves the root itself
  // out. The order is by folder first, then by task name within it.
  for (const auto& [key, folder] : state_->folders) {
    for (const auto& [name, task] : folder.tasks) tasks.push_back(task);
  }
  return tasks;
}

}  // namespace pelmor::windows::sim
