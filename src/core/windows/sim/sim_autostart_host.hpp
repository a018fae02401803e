#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/windows/autostart_host.hpp"
#include "core/windows/sim/faults.hpp"

namespace pelmor::windows::sim {

// The simulated program's executable, as the machine image or a test set it. One that was never
// set fails as a lookup that found nothing (ERROR_FILE_NOT_FOUND). Fault:
// autostart_host.executable_path (subject "").
class SimAutostartHost final : public AutostartHost {
 public:
  explicit SimAutostartHost(std::shared_ptr<Faults> faults) : faults_(std::move(faults)) {}

  base::Result<std::string, WindowsError> executable_path() override;

  void set_executable_path(std::optional<std::string> path);
  std::optional<std::string> executable() const;

 private:
  std::shared_ptr<Faults> faults_;
  mutable std::mutex mutex_;
  std::optional<std::string> executable_;
};

}  // namespace pelmor::windows::sim
