/*
 * Answers process queries, handle calls and a simulation's own setup calls from one vector of
 * processes behind one mutex. Snapshots, walks and image queries first run the before_read hook
 * with the mutex free, so the hook may change the table, and then lock and look. A handle carries
 * an id and the access asked for, not the process, so priority calls look the process up again
 * each time. Where a fault rule names an executable, the lookup comes first, because the rule's
 * subject is read from the table.
 */
#include "core/windows/sim/sim_processes.hpp"

#include <algorithm>

#include "core/windows/sim/standard_messages.hpp"

namespace pelmor::windows::sim {

base::Result<std::vector<ProcessEntry>, WindowsError> SimProcesses::snapshot() {
  // The fault is asked ahead of the hook, so a snapshot that is made to fail does not move the
  // started programs on.
  if (auto fault = faults_->take("processes.snapshot", "")) return base::Unexpected(*fault);
  // This must stay above the lock: the hook may call add_process or remove, which lock mutex_
  // themselves, and a std::mutex cannot be locked twice by one thread.
  before_read();
  std::lock_guard lock(mutex_);
  std::vector<ProcessEntry> entries;
  for (const Process& process : processes_) entries.push_back(process.entry);
  return entries;
}

// Copies the table and then plays the reads one at a time, so the answer keeps the entries
// gathered before a stop beside the reason and the error. With three processes and a next_entry
// rule on the second one's executable, entries holds the first process alone and stop is
// next_entry.
ProcessWalk SimProcesses::walk() {
  ProcessWalk walked;
  if (auto fault = faults_->take("processes.snapshot", "")) {
    walked.stop = ProcessWalkStop::no_snapshot;
    walked.error = *fault;
    return walked;
  }
  // A walk takes a snapshot as snapshot() does: the started programs move on first.
  before_read();
  // The rules are asked about this copy after the lock is released. The subjects are views into
  // its strings, so the copy must stay unchanged until the walk returns.
  std::vector<ProcessEntry> table;
  {
    std::lock_guard lock(mutex_);
    for (const Process& process : processes_) table.push_back(process.entry);
  }
  // Each read is asked of the faults with the executable it would read ("" past the end), so a
  // rule can stop the walk at a chosen process.
  const auto subject = [&table](std::size_t at) {
    return at < table.size() ? std::string_view(table[at].exe_file) : std::string_view();
  };
  // Asked before the empty check, so on an empty table a matching rule's error wins over
  // ERROR_NO_MORE_FILES.
  if (auto fault = faults_->take("processes.first_entry", subject(0))) {
    walked.stop = ProcessWalkStop::first_entry;
    walked.error = *fault;
    return walked;
  }
  // An empty table fails its first read with ERROR_NO_MORE_FILES, as Process32FirstW does.
  if (table.empty()) {
    walked.stop = ProcessWalkStop::first_entry;
    walked.error = sim_error(kErrorNoMoreFiles);
    return walked;
  }
  for (std::size_t at = 0; at < table.size(); ++at) {
    walked.entries.push_back(table[at]);
    // After the last entry at + 1 equals the size and the subject is "", so the read that would
    // find the end can fail too, with the whole table already gathered. Two processes mean two
    // questions: the second executable, then "".
    if (auto fault = faults_->take("processes.next_entry", subject(at + 1))) {
      walked.stop = ProcessWalkStop::next_entry;
      walked.error = *fault;
      return walked;
    }
  }
  // Reaching the end is no error: stop and error keep the values ProcessWalk starts with.
  return walked;
}

base::Result<std::uint32_t, WindowsError> SimProcesses::current_session_id() {
  std::lock_guard lock(mutex_);
  return session_id_;
}

std::uint32_t SimProcesses::current_process_id() {
  std::lock_guard lock(mutex_);
  // The default id need not be in the table. Callers that must tell a marked process from the
  // default use self(), which answers nullopt when none was marked.
  return self_.value_or(kDefaultSelfId);
}

// Stores the id rather than a pointer, since processes move within the vector. The mark is not
// touched when that process is later ended or removed.
bool SimProcesses::set_self(std::uint32_t process_id) {
  std::lock_guard lock(mutex_);
  if (find(process_id) == nullptr) return false;
  self_ = process_id;
  return true;
}

std::optional<std::uint32_t> SimProcesses::self() const {
  std::lock_guard lock(mutex_);
  return self_;
}

// Checks in a fixed order: a missing process gives 87, then a fault rule's error, then 5 for a
// protected one. A refusal at any of these leaves the table and the list of ended processes as
// they were.
base::Result<void, WindowsError> SimProcesses::terminate(std::uint32_t process_id,
                                                         std::uint32_t exit_code) {
  std::lock_guard lock(mutex_);
  auto it = std::ranges::find(processes_, process_id,
                              [](const Process& process) { return process.entry.process_id; });
  // A process that ended after the snapshot can no longer be opened.
  if (it == processes_.end()) return base::Unexpected(sim_error(kErrorInvalidParameter));
  if (auto fault = faults_->take("processes.terminate", it->entry.exe_file)) {
    return base::Unexpected(*fault);
  }
  if (it->is_protected) return base::Unexpected(sim_error(kErrorAccessDenied));
  ended_.emplace_back(process_id, exit_code);
  // Erasing shifts the later processes down and keeps their order, so snapshots still list them as
  // they were added. The iterator is not usable after this.
  processes_.erase(it);
  return {};
}

// Ids left at 0 come from a counter that starts at 4000, so the first two are 4000 and 4001.
// Callers that pass their own id should keep it unique, as the lookups stop at the first match.
std::uint32_t SimProcesses::add(std::string exe_file, std::uint32_t session_id, bool is_protected,
                                std::uint32_t process_id) {
  std::lock_guard lock(mutex_);
  if (process_id == 0) process_id = next_id_++;
  processes_.push_back(
      Process{ProcessEntry{process_id, std::move(exe_file), session_id}, is_protected});
  return process_id;
}

void SimProcesses::set_session_id(std::uint32_t session_id) {
  std::lock_guard lock(mutex_);
  session_id_ = session_id;
}

std::vector<SimProcesses::Process> SimProcesses::processes() const {
  std::lock_guard lock(mutex_);
  return processes_;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> SimProcesses::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

}  // namespace pelmor::windows::sim

namespace pelmor::windows::sim {
namespace {

// Holds no pointer into the table, because adding or erasing a process can move the others in the
// vector. An open handle does not keep its process in the table.
struct SimProcessHandle final : ProcessHandle {
  std::uint32_t process_id = 0;
  std::uint32_t access = 0;
};

// The values set_priority_class accepts. put_priority_class does not consult this list, so the
// table may hold another value, and priority_class then reads it back unchanged.
constexpr std::uint32_t kKnownClasses[] = {0x20, 0x40, 0x80, 0x100, 0x4000, 0x8000};

}  // namespace

// The pointer is good only while the lock is held and nothing is added or erased.
SimProcesses::Process* SimProcesses::find(std::uint32_t process_id) {
  auto it = std::ranges::find(processes_, process_id,
                              [](const Process& process) { return process.entry.process_id; });
  return it == processes_.end() ? nullptr : &*it;
}

// Answers the first process in table order that has a foreground thread. Having none is a success
// with an empty optional, not an error.
base::Result<std::optional<WindowOwner>, WindowsError> SimProcesses::foreground_window_owner() {
  if (auto fault = faults_->take("processes.foreground", "")) return base::Unexpected(*fault);
  std::lock_guard lock(mutex_);
  for (const Process& process : processes_) {
    if (process.foreground_thread) {
      return std::optional<WindowOwner>(
          WindowOwner{*process.foreground_thread, process.entry.process_id});
    }
  }
  return std::optional<WindowOwner>();
}

base::Result<std::unique_ptr<ProcessHandle>, WindowsError> SimProcesses::open_process(
    std::uint32_t process_id, std::uint32_t access) {
  std::lock_guard lock(mutex_);
  Process* process = find(process_id);
  if (process == nullptr) return base::Unexpected(sim_error(kErrorInvalidParameter));
  if (auto fault = faults_->take("processes.open", process->entry.exe_file)) {
    return base::Unexpected(*fault);
  }
  if (process->is_protected) return base::Unexpected(sim_error(kErrorAccessDenied));
  auto handle = std::make_unique<SimProcessHandle>();
  handle->process_id = process_id;
  // The access is kept as asked, whatever its bits. It is tested when the handle is used, not
  // here.
  handle->access = access;
  return std::unique_ptr<ProcessHandle>(std::move(handle));
}

base::Result<std::uint32_t, WindowsError> SimProcesses::priority_class(ProcessHandle& handle) {
  // A handle of another ProcessHandle type is refused before the table is locked or a fault rule
  // is asked.
  auto* own = dynamic_cast<SimProcessHandle*>(&handle);
  if (own == nullptr) return base::Unexpected(sim_error(kErrorInvalidHandle));
  std::lock_guard lock(mutex_);
  Process* process = find(own->process_id);
  // The process may have gone since the handle was opened, so this is checked at each use.
  if (process == nullptr) return base::Unexpected(sim_error(kErrorInvalidParameter));
  if (auto fault = faults_->take("processes.priority_class", process->entry.exe_file)) {
    return base::Unexpected(*fault);
  }
  // Either query right is enough. The fault rule was asked before this, so its error wins over a
  // missing right.
  if ((own->access & (kProcessQueryInformation | kProcessQueryLimitedInformation)) == 0) {
    return base::Unexpected(sim_error(kErrorAccessDenied));
  }
  return process->priority_class;
}

base::Result<void, WindowsError> SimProcesses::set_priority_class(ProcessHandle& handle,
                                                                  std::uint32_t priority_class) {
  auto* own = dynamic_cast<SimProcessHandle*>(&handle);
  if (own == nullptr) return base::Unexpected(sim_error(kErrorInvalidHandle));
  std::lock_guard lock(mutex_);
  Process* process = find(own->process_id);
  if (process == nullptr) return base::Unexpected(sim_error(kErrorInvalidParameter));
  if (auto fault = faults_->take("processes.set_priority_class", process->entry.exe_file)) {
    return base::Unexpected(*fault);
  }
  // The right is tested before the value, so a handle without it gets 5 even for an unknown class.
  if ((own->access & kProcessSetInformation) == 0) {
    return base::Unexpected(sim_error(kErrorAccessDenied));
  }
  if (std::ranges::find(kKnownClasses, priority_class) == std::end(kKnownClasses)) {
    return base::Unexpected(sim_error(kErrorInvalidParameter));
  }
  process->priority_class = priority_class;
  return {};
}

bool SimProcesses::set_foreground(std::uint32_t process_id, std::uint32_t thread_id) {
  std::lock_guard lock(mutex_);
  Process* target = find(process_id);
  if (target == nullptr) return false;
  // The target was looked up first, so an unknown id returns above and leaves the present owner in
  // place. Clearing every process keeps a single owner.
  for (Process& process : processes_) process.foreground_thread.reset();
  target->foreground_thread = thread_id;
  return true;
}

void SimProcesses::clear_foreground() {
  std::lock_guard lock(mutex_);
  for (Process& process : processes_) process.foreground_thread.reset();
}

bool SimProcesses::put_priority_class(std::uint32_t process_id, std::uint32_t priority_class) {
  std::lock_guard lock(mutex_);
  Process* process = find(process_id);
  if (process == nullptr) return false;
  process->priority_class = priority_class;
  return true;
}

std::optional<std::uint32_t> SimProcesses::priority_class_of(std::uint32_t process_id) const {
  std::lock_guard lock(mutex_);
  // The search is written out because find is not const and this method is.
  for (const Process& process : processes_) {
    if (process.entry.process_id == process_id) return process.priority_class;
  }
  return std::nullopt;
}

}  // namespace pelmor::windows::sim

namespace pelmor::windows::sim {

void SimProcesses::set_before_read(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  before_read_ = std::move(hook);
}

// Copies the hook under the lock and calls it after the release. The hook can therefore use the
// table's public methods, and even replace itself through set_before_read without destroying the
// function that is running.
void SimProcesses::before_read() {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    hook = before_read_;
  }
  if (hook) hook();
}

std::uint32_t SimProcesses::add_process(Process process) {
  std::lock_guard lock(mutex_);
  if (process.entry.process_id == 0) process.entry.process_id = next_id_++;
  // Read now, because the process is moved from on the next line.
  const std::uint32_t id = process.entry.process_id;
  processes_.push_back(std::move(process));
  return id;
}

// Replaces both the parent and the image path; passing nullopt for the path clears an earlier one.
bool SimProcesses::set_lineage(std::uint32_t process_id, std::uint32_t parent_process_id,
                               std::optional<std::string> image_path) {
  std::lock_guard lock(mutex_);
  Process* process = find(process_id);
  if (process == nullptr) return false;
  process->entry.parent_process_id = parent_process_id;
  process->image_path = std::move(image_path);
  return true;
}

// Unlike terminate, this asks no fault rule and takes out protected processes too.
bool SimProcesses::remove(std::uint32_t process_id) {
  std::lock_guard lock(mutex_);
  auto it = std::ranges::find(processes_, process_id,
                              [](const Process& process) { return process.entry.process_id; });
  if (it == processes_.end()) return false;
  processes_.erase(it);
  return true;
}

// Does the work of both image queries, which differ only in the fault call and in the refusal
// field that the member pointer selects. A refusal of 0 gives the stored path, 5 or 87 gives a
// success without a path, and another code such as 31 gives an error.
base::Result<std::optional<std::string>, WindowsError> SimProcesses::image_query(
    std::uint32_t process_id, std::string_view call, std::uint32_t Process::*refusal) {
  // Runs first so that a process whose time is up is already gone when it is looked up. The hook
  // runs even if a fault then fails the query.
  before_read();
  std::lock_guard lock(mutex_);
  Process* process = find(process_id);
  // A process id that is not running is refused with 87 by OpenProcess: no path.
  if (process == nullptr) return std::optional<std::string>();
  if (auto fault = faults_->take(call, process->entry.exe_file)) return base::Unexpected(*fault);
  const std::uint32_t code = (*process).*refusal;
  if (code == kErrorAccessDenied || code == kErrorInvalidParameter) {
    return std::optional<std::string>();
  }
  if (code != 0) return base::Unexpected(sim_error(code));
  // An empty stored path is answered as no path, so callers do not receive an empty string as a
  // path.
  if (process->image_path && process->image_path->empty()) return std::optional<std::string>();
  return process->image_path;
}

base::Result<std::optional<std::string>, WindowsError> SimProcesses::full_image_name(
    std::uint32_t process_id) {
  return image_query(process_id, "processes.full_image_name", &Process::full_image_name_refusal);
}

base::Result<std::optional<std::string>, WindowsError> SimProcesses::module_file_name(
    std::uint32_t process_id) {
  return image_query(process_id, "processes.module_file_name", &Process::module_file_name_refusal);
}

}  // namespace pelmor::windows::sim
