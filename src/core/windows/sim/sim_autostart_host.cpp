#include "core/windows/sim/sim_autostart_host.hpp"

#include "core/windows/sim/standard_messages.hpp"

namespace pelmor::windows::sim {

base::Result<std::string, WindowsError> SimAutostartHost::executable_path() {
  if (auto failure = faults_->take("autostart_host.executable_path", "")) {
    return base::Unexpected(std::move(*failure));
  }
  std::lock_guard lock(mutex_);
  if (!executable_) return base::Unexpected(sim_error(kErrorFileNotFound));
  return *executable_;
}

void SimAutostartHost::set_executable_path(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  executable_ = std::move(path);
}

std::optional<std::string> SimAutostartHost::executable() const {
  std::lock_guard lock(mutex_);
  return executable_;
}

}  // namespace pelmor::windows::sim
