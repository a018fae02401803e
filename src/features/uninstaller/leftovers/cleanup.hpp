#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "commands/managed_state.hpp"
#include "core/windows/file_system.hpp"
#include "core/windows/known_folders.hpp"
#include "features/uninstaller/applications/software/model.hpp"
#include "features/uninstaller/error.hpp"
#include "features/uninstaller/leftovers/cleanup_item.hpp"
#include "features/uninstaller/leftovers/folders.hpp"

namespace pelmor::runtime {
class ParallelPool;
}

// Scoring of detector items and the guarded deletion of selected leftovers.
namespace pelmor::uninstaller {

// Scores one item in place: `confidence`, `confidence_level` and `matched_apps` from the score of
// its path and name, with the depth of its path. `selected` stays as it is.
void assign_confidence_level(CleanupItem& item, const InstalledSoftware& target,
                             const std::vector<InstalledSoftware>& installed);

// What this process's leftover searches reported (managed state): path and type of every item
// they returned. Only these are ever deleted; a deleted item leaves the record.
class LeftoverFindings {
 public:
  void record(const std::vector<CleanupItem>& items);
  bool contains(std::string_view path, std::string_view type) const;
  void forget(std::string_view path);

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::string> items_;
};

// The record of the application's managed state, registered on first use.
std::shared_ptr<LeftoverFindings> leftover_findings_of(commands::ManagedState& state);

// The folders that are never offered nor deleted, neither themselves nor any folder that holds
// one (what lies below them is judged by the other rules), as guard keys: every scan root (as the
// search expands it, from `folders`) and each of its ancestors, the four shortcut folders, the
// profile's Desktop and Documents, the Prefetch folder, every known folder and the temporary
// folder the facility names, the shared folders below the roots (kSharedLeftoverFolders), and,
// when `installed` is given, the install location of every installed product but `target` (each
// under the keys product_folder_keys gives). Nothing here comes from the environment.
std::vector<std::string> leftover_protected_folders(
    const LeftoverFolders& folders, windows::KnownFolders& known_folders,
    windows::FileSystem& files, const std::vector<InstalledSoftware>* installed = nullptr,
    const InstalledSoftware* target = nullptr);

// Whether `path` is one of the `protected_folders` (guard keys) or holds one.
bool is_or_holds_protected_folder(std::string_view path,
                                  const std::vector<std::string>& protected_folders);

// Whether the path text may be deleted: absolute, below a drive or share root and not at it, no
// protected system fragment (the path with a backslash appended), not the Windows folder nor
// below it, not exactly either Program Files folder, ProgramData or the user's profile; those
// folders as the known-folders facility names them.
bool is_safe_leftover_path(std::string_view path, const LeftoverFolders& folders);

// A selected file or directory item that passed the guard and the record.
struct DeletionCandidate {
  std::string path;
  bool is_directory = false;
};

// Deletes the candidates over `pool`: links and junctions as themselves, folders through the
// link-safe tree removal, files plainly then ignoring read-only. A path gone already counts as
// deleted; one not in its long form is skipped. Deleted and gone paths leave `findings`.
DeleteLeftoversResult run_leftover_deletion_job(windows::FileSystem& files,
                                                runtime::ParallelPool& pool,
                                                std::vector<DeletionCandidate> candidates,
                                                std::uint32_t skipped, LeftoverFindings* findings);

// The feature gate ("uninstaller", "uninstaller_software"), the selection and guard, the deletion
// on the pool for blocking work, then the installed-software caches cleared.
asio::awaitable<UninstallerResult<DeleteLeftoversResult>> delete_leftovers(
    commands::AppHandle app, std::vector<CleanupItem> items);

}  // namespace pelmor::uninstaller
