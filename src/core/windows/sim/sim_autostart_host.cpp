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

base::Result<ProgramUser, WindowsError> SimAutostartHost::current_user() {
  if (auto failure = faults_->take("autostart_host.current_user", "")) {
    return base::Unexpected(std::move(*failure));
  }
  std::lock_guard lock(mutex_);
  if (!user_) return base::Unexpected(sim_error(kErrorFileNotFound));
  return *user_;
}

void SimAutostartHost::set_executable_path(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  executable_ = std::move(path);
}

void SimAutostartHost::set_current_user(std::optional<ProgramUser> user) {
  std::lock_guard lock(mutex_);
  user_ = std::move(user);
}

std::optional<std::string> SimAutostartHost::executable() const {
  std::lock_guard lock(mutex_);
  return executable_;
}

std::optional<ProgramUser> SimAutostartHost::user() const {
  std::lock_guard lock(mutex_);
  return user_;
}

}  // namespace pelmor::windows::sim
