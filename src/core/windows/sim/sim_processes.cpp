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
