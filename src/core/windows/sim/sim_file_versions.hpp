#pragma once

#include <atomic>
#include <memory>
#include <string_view>

#include "core/windows/file_versions.hpp"
#include "core/windows/icons.hpp"
#include "core/windows/sim/faults.hpp"
#include "core/windows/sim/sim_file_tree.hpp"

namespace pelmor::windows::sim {

// The version resources of the file tree's files: a file's `version_info`; a missing file, a
// folder or a file without one has none. Fault: file_versions.read (subject: the path), the
// failure of GetFileVersionInfoW.
class SimFileVersions final : public FileVersions {
 public:
  static constexpr std::string_view kFaultCalls[] = {"file_versions.read"};

  SimFileVersions(std::shared_ptr<Faults> faults, std::shared_ptr<SimFileTree> files)
      : faults_(std::move(faults)), files_(std::move(files)) {}

  base::Result<std::unique_ptr<VersionResource>, WindowsError> read_version_resource(
      std::string_view path) override;

 private:
  std::shared_ptr<Faults> faults_;
  std::shared_ptr<SimFileTree> files_;
};

// The icons of the file tree's entries: a file's `icon` as the shell would draw it; an existing
// entry without one fails as an icon the shell cannot give ("Failed to extract icon for {path}").
// Fault: icons.extract (subject: the path), a failure of the drawing.
class SimIcons final : public Icons {
 public:
  static constexpr std::string_view kFaultCalls[] = {"icons.extract"};

  SimIcons(std::shared_ptr<Faults> faults, std::shared_ptr<SimFileTree> files)
      : faults_(std::move(faults)), files_(std::move(files)) {}

  // How many uncached extractions ran, for tests of the memo.
  std::size_t extractions() const { return extractions_; }

 protected:
  bool path_exists(std::string_view path) override;
  base::Result<std::string, WindowsError> extract_icon_png_uncached(std::string_view path,
                                                                    std::int32_t index) override;

 private:
  std::shared_ptr<Faults> faults_;
  std::shared_ptr<SimFileTree> files_;
  std::atomic<std::size_t> extractions_{0};
};

}  // namespace pelmor::windows::sim
