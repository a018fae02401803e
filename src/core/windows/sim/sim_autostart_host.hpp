#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/windows/autostart_host.hpp"
#include "core/windows/sim/faults.hpp"

namespace pelmor::windows::sim {

// The simulated program's executable and user, as the machine image or a test set them. One
// that was never set fails as a lookup that found nothing (ERROR_FILE_NOT_FOUND). Faults:
// autostart_host.executable_path and autostart_host.current_user (subject "").
class SimAutostartHost final : public AutostartHost {
 public:
  explicit SimAutostartHost(std::shared_ptr<Faults> faults) : faults_(std::move(faults)) {}

  base::Result<std::string, WindowsError> executable_path() override;
  base::Result<ProgramUser, WindowsError> current_user() override;

  void set_executable_path(std::optional<std::string> path);
  void set_current_user(std::optional<ProgramUser> user);
  std::optional<std::string> executable() const;
  std::optional<ProgramUser> user() const;

 private:
  std::shared_ptr<Faults> faults_;
  mutable std::mutex mutex_;
  std::optional<std::string> executable_;
  std::optional<ProgramUser> user_;
};

}  // namespace pelmor::windows::sim
