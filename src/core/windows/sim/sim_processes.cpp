#include "core/windows/sim/sim_processes.hpp"

#include <algorithm>

#include "core/windows/sim/standard_messages.hpp"

namespace pelmor::windows::sim {

base::Result<std::vector<ProcessEntry>, WindowsError> SimProcesses::snapshot() {
  if (auto fault = faults_->take("processes.snapshot", "")) return base::Unexpected(*fault);
  std::lock_guard lock(mutex_);
  std::vector<ProcessEntry> entries;
  for (const Process& process : processes_) entries.push_back(process.entry);
  return entries;
}

base::Result<std::uint32_t, WindowsError> SimProcesses::current_session_id() {
  std::lock_guard lock(mutex_);
  return session_id_;
}

std::uint32_t SimProcesses::current_process_id() {
  std::lock_guard lock(mutex_);
  return self_.value_or(kDefaultSelfId);
}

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
  processes_.erase(it);
  return {};
}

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

struct SimProcessHandle final : ProcessHandle {
  std::uint32_t process_id = 0;
  std::uint32_t access = 0;
};

constexpr std::uint32_t kKnownClasses[] = {0x20, 0x40, 0x80, 0x100, 0x4000, 0x8000};

}  // namespace

SimProcesses::Process* SimProcesses::find(std::uint32_t process_id) {
  auto it = std::ranges::find(processes_, process_id,
                              [](const Process& process) { return process.entry.process_id; });
  return it == processes_.end() ? nullptr : &*it;
}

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
  handle->access = access;
  return std::unique_ptr<ProcessHandle>(std::move(handle));
}

base::Result<std::uint32_t, WindowsError> SimProcesses::priority_class(ProcessHandle& handle) {
  auto* own = dynamic_cast<SimProcessHandle*>(&handle);
  if (own == nullptr) return base::Unexpected(sim_error(kErrorInvalidHandle));
  std::lock_guard lock(mutex_);
  Process* process = find(own->process_id);
  if (process == nullptr) return base::Unexpected(sim_error(kErrorInvalidParameter));
  if (auto fault = faults_->take("processes.priority_class", process->entry.exe_file)) {
    return base::Unexpected(*fault);
  }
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
  for (const Process& process : processes_) {
    if (process.entry.process_id == process_id) return process.priority_class;
  }
  return std::nullopt;
}

}  // namespace pelmor::windows::sim
