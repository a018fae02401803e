#pragma once

#include <asio/awaitable.hpp>
#include <vector>

#include "commands/managed_state.hpp"
#include "core/windows/file_system.hpp"
#include "features/uninstaller/applications/software/model.hpp"
#include "features/uninstaller/error.hpp"
#include "features/uninstaller/leftovers/cleanup_item.hpp"
#include "features/uninstaller/leftovers/folders.hpp"

// The leftover search of one removed application: the folder walk, then the shortcut and
// prefetch detectors, scored, the unlikely dropped, at most the 50 most likely kept.
namespace pelmor::uninstaller {

inline constexpr std::size_t kMaxLeftoverItems = 50;

// The shortcut detector, then the prefetch detector, each prepared and asked for the target's
// items; repeated paths left out (the first stays). Blocking.
std::vector<CleanupItem> run_extra_leftover_detectors(
    windows::FileSystem& files, const LeftoverFolders& folders, const InstalledSoftware& target,
    const std::vector<InstalledSoftware>& installed);

// The other products a search scores against and keeps: every record the uninstall keys give
// now (`now`), then each record of the installed list (`listed`, which lies in the data folder
// that any process of the user can write) whose id none of them has. The list only adds.
std::vector<InstalledSoftware> merge_installed_records(
    std::vector<InstalledSoftware> now, const std::vector<InstalledSoftware>& listed);

// The target's record, the other products (merge_installed_records of the registry now and the
// installed list, with its durable snapshot), the walk and the detectors on the pool for blocking
// work; items below 0 dropped, the rest by confidence (stable) and cut to 50. What it returns is
// recorded as this process's findings, the only items a deletion will touch.
asio::awaitable<UninstallerResult<std::vector<CleanupItem>>> search_leftovers(
    commands::AppHandle app, SoftwareTarget target);

// For a workflow restored from its file: of its selected `restored` items that this process's
// searches did not report, those that the search for `target` reports again now (same path, same kind)
// become findings, deletable as if this process had found them. The file can be written by any
// process of the user, so nothing in it is taken on trust: only the search decides, with its
// walk, its filters and its guard. Answers how many were confirmed; a search that fails confirms
// none (logged at WARN).
asio::awaitable<std::size_t> confirm_restored_leftovers(
    commands::AppHandle app, SoftwareTarget target, const std::vector<CleanupItem>& restored);

}  // namespace pelmor::uninstaller
