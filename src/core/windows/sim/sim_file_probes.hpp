#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/windows/file_probes.hpp"
#include "core/windows/sim/faults.hpp"
#include "core/windows/sim/sim_file_tree.hpp"

namespace pelmor::windows::sim {

// The probes over the machine's file tree, links followed. Opening for writing fails as
// CreateFileW would: 2 for a missing file (3 when its folder is missing too), 5 for a folder or a
// read-only file, 32 for a locked file. A read-only folder takes no probe file (5).
//
// Fault calls: file_probes.open_for_write, file_probes.create_probe_file (subject: the path).
class SimFileProbes final : public FileProbes {
 public:
  // The calls fault rules may name.
  static constexpr std::string_view kFaultCalls[] = {"file_probes.create_probe_file",
                                                     "file_probes.open_for_write"};

  SimFileProbes(std::shared_ptr<Faults> faults, std::shared_ptr<SimFileTree> files)
      : faults_(std::move(faults)), files_(std::move(files)) {}

  base::Result<void, WindowsError> open_for_write(std::string_view path) override;
  bool is_directory(std::string_view path) override;
  base::Result<void, WindowsError> create_probe_file(std::string_view directory) override;

  // Probe files created (and removed again) so far.
  std::size_t probe_files_created() const;

 private:
  std::shared_ptr<Faults> faults_;
  std::shared_ptr<SimFileTree> files_;
  mutable std::mutex mutex_;
  std::size_t probes_ = 0;
};

}  // namespace pelmor::windows::sim
