/*
 * Answers file probes from the state of the simulated file tree, without changing it. Each probe
 * that can fail asks the fault rules first, then reads the entry.
 */
#include "core/windows/sim/sim_file_probes.hpp"

#include "core/windows/sim/standard_messages.hpp"

namespace pelmor::windows::sim {

base::Result<void, WindowsError> SimFileProbes::open_for_write(std::string_view path) {
  if (auto fault = faults_->take("file_probes.open_for_write", path)) {
    return base::Unexpected(*fault);
  }
  auto entry = files_->stat_target(path);
  if (!entry) return base::Unexpected(entry.error());
  // Tested before the lock state: a file both read-only and locked gives access denied, not a
  // sharing violation.
  if (entry->is_directory() || entry->read_only()) {
    return base::Unexpected(sim_error(kErrorAccessDenied));
  }
  if (entry->locked) return base::Unexpected(sim_error(kErrorSharingViolation));
  return {};
}

bool SimFileProbes::is_directory(std::string_view path) {
  auto entry = files_->stat_target(path);
  // A path that cannot be read counts as no directory.
  return entry && entry->is_directory();
}

base::Result<void, WindowsError> SimFileProbes::create_probe_file(std::string_view directory) {
  if (auto fault = faults_->take("file_probes.create_probe_file", directory)) {
    return base::Unexpected(*fault);
  }
  auto entry = files_->stat_target(directory);
  // Every lookup error becomes "path not found" here, as does a path that names a file.
  if (!entry || !entry->is_directory()) return base::Unexpected(sim_error(kErrorPathNotFound));
  if (entry->read_only()) return base::Unexpected(sim_error(kErrorAccessDenied));
  std::lock_guard lock(mutex_);
  // Only the count changes; no file is added to the tree.
  ++probes_;
  return {};
}

std::size_t SimFileProbes::probe_files_created() const {
  std::lock_guard lock(mutex_);
  return probes_;
}

}  // namespace pelmor::windows::sim
