/*
 * Answers with the program path held by the shared file tree, giving a queued fault precedence
 * over it, so a path set through either object is seen by both.
 */
#include "core/windows/sim/sim_autostart_host.hpp"

#include "core/windows/sim/standard_messages.hpp"

namespace pelmor::windows::sim {

base::Result<std::string, WindowsError> SimAutostartHost::executable_path() {
  if (auto failure = faults_->take("autostart_host.executable_path", "")) {
    return base::Unexpected(std::move(*failure));
  }
  std::optional<std::string> executable = files_->program_executable();
  // An unset path is reported as an error instead of an empty string, so callers need only one
  // failure branch.
  if (!executable) return base::Unexpected(sim_error(kErrorFileNotFound));
  return std::move(*executable);
}

void SimAutostartHost::set_executable_path(std::optional<std::string> path) {
  files_->set_program_executable(std::move(path));
}

std::optional<std::string> SimAutostartHost::executable() const {
  return files_->program_executable();
}

}  // namespace pelmor::windows::sim
