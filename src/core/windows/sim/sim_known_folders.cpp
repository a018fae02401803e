/*
 * Answers folder queries from one mutex-guarded table of optional paths, which set() fills and
 * get() copies out. Both queries ask the fault rules first, so a matching fault wins even over a
 * folder that is set.
 */
#include "core/windows/sim/sim_known_folders.hpp"

#include "core/windows/sim/standard_messages.hpp"

namespace pelmor::windows::sim {

base::Result<std::string, WindowsError> SimKnownFolders::path(KnownFolder folder) {
  if (auto fault = faults_->take("known_folders.path", known_folder_name(folder))) {
    return base::Unexpected(*fault);
  }
  std::optional<std::string> found = get(folder);
  if (!found) return base::Unexpected(sim_error(kErrorFileNotFound));
  return *found;
}

base::Result<std::string, WindowsError> SimKnownFolders::temporary_directory() {
  if (auto fault = faults_->take("known_folders.temporary_directory", "")) {
    return base::Unexpected(*fault);
  }
  std::optional<std::string> found = get(KnownFolder::temp);
  if (!found) return base::Unexpected(sim_error(kErrorFileNotFound));
  // "C:\Temp" becomes "C:\Temp\", while a path already ending in a backslash gets no second one.
  // Only the copy changes: path() still gives the stored text.
  if (!found->ends_with('\\')) found->push_back('\\');
  return *found;
}

void SimKnownFolders::set(KnownFolder folder, std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  // The enumerator's value is the array index, so it must stay below the size of kKnownFolders.
  paths_[static_cast<std::size_t>(folder)] = std::move(path);
}

std::optional<std::string> SimKnownFolders::get(KnownFolder folder) const {
  std::lock_guard lock(mutex_);
  return paths_[static_cast<std::size_t>(folder)];
}

}  // namespace pelmor::windows::sim
