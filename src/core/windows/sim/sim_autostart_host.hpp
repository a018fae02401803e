#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/windows/autostart_host.hpp"
#include "core/windows/sim/faults.hpp"
#include "core/windows/sim/sim_file_tree.hpp"

namespace pelmor::windows::sim {

// The simulated program's executable: the file tree's program executable, as the machine image or
// a test set it. One that was never set fails as a lookup that found nothing
// (ERROR_FILE_NOT_FOUND). Fault: autostart_host.executable_path (subject "").
class SimAutostartHost final : public AutostartHost {
 public:
  // The calls fault rules may name.
  static constexpr std::string_view kFaultCalls[] = {"autostart_host.executable_path"};

  SimAutostartHost(std::shared_ptr<Faults> faults, std::shared_ptr<SimFileTree> files)
      : faults_(std::move(faults)), files_(std::move(files)) {}

  base::Result<std::string, WindowsError> executable_path() override;

  // Sets the tree's program executable (see SimFileTree::set_program_executable).
  void set_executable_path(std::optional<std::string> path);
  std::optional<std::string> executable() const;

 private:
  std::shared_ptr<Faults> faults_;
  std::shared_ptr<SimFileTree> files_;
};

}  // namespace pelmor::windows::sim
