#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/windows/known_folders.hpp"
#include "core/windows/sim/faults.hpp"

namespace pelmor::windows::sim {

// The simulated known folders: whatever the machine image or the test set. A folder that was never
// set is missing (2), as a folder Windows cannot find.
class SimKnownFolders final : public KnownFolders {
 public:
  // The calls fault rules may name.
  static constexpr std::string_view kFaultCalls[] = {"known_folders.path",
                                                     "known_folders.temporary_directory"};

  explicit SimKnownFolders(std::shared_ptr<Faults> faults) : faults_(std::move(faults)) {}

  base::Result<std::string, WindowsError> path(KnownFolder folder) override;
  // The Temp folder with the backslash the query ends in.
  base::Result<std::string, WindowsError> temporary_directory() override;

  // nullopt forgets the folder.
  void set(KnownFolder folder, std::optional<std::string> path);
  std::optional<std::string> get(KnownFolder folder) const;

 private:
  std::shared_ptr<Faults> faults_;
  mutable std::mutex mutex_;
  std::array<std::optional<std::string>, std::size(kKnownFolders)> paths_;
};

}  // namespace pelmor::windows::sim
