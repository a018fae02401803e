#pragma once

#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/windows/installer_launch.hpp"
#include "core/windows/sim/faults.hpp"
#include "core/windows/sim/sim_file_tree.hpp"

namespace pelmor::windows::sim {

// Simulated installer starts: the fresh folder and the package are made in the machine's file
// tree (a missing parent is 3, as CreateDirectoryW answers), the file is read back and compared,
// and each start is recorded instead of run. The machine may alter the bytes on their way to the
// disk (`set_alters_written_bytes`, the image's "alters_written_bytes"): one byte of the written
// file changes before it is read back, as another writer or a failing disk would, so the
// comparison refuses it. The access list and the held read handle are the real machine's alone.
//
// Fault calls: installer_launch.start (subject: the written package's path; a rule on the parent
// folder matches it), after the package was written and compared.
class SimInstallerLaunch final : public InstallerLaunch {
 public:
  static constexpr std::string_view kFaultCalls[] = {"installer_launch.start"};

  SimInstallerLaunch(std::shared_ptr<Faults> faults, std::shared_ptr<SimFileTree> files)
      : faults_(std::move(faults)), files_(std::move(files)) {}

  base::Result<LaunchedInstaller, InstallerLaunchError> launch(
      const InstallerLaunchRequest& request) override;

  // Every installer started, oldest first.
  std::vector<LaunchedInstaller> launches() const;
  void clear_launches();
  // For the image: launches recorded before.
  void add_launch(LaunchedInstaller launch);
  void set_alters_written_bytes(bool alters);
  bool alters_written_bytes() const;

 private:
  std::shared_ptr<Faults> faults_;
  std::shared_ptr<SimFileTree> files_;
  mutable std::mutex mutex_;
  std::vector<LaunchedInstaller> launches_;
  bool alters_written_bytes_ = false;
};

}  // namespace pelmor::windows::sim
