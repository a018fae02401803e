#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/base/result.hpp"
#include "core/base/unicode.hpp"
#include "core/windows/environment.hpp"
#include "core/windows/file_system.hpp"
#include "core/windows/known_folders.hpp"
#include "core/windows/user_folder_rule.hpp"
#include "features/uninstaller/applications/software/model.hpp"
#include "features/uninstaller/leftovers/cleanup_item.hpp"
#include "features/uninstaller/leftovers/folders.hpp"

namespace pelmor::runtime {
class ParallelPool;
}

// The file-system half of the leftover search: eight roots walked in parallel, to a capped depth,
// without entering links, for folders and files whose paths name the removed application.
namespace pelmor::uninstaller {

inline constexpr std::array<std::string_view, 8> kLeftoverScanRoots = {
    "C:\\Program Files",
    "C:\\Program Files (x86)",
    "%USERPROFILE%\\AppData\\Local",
    "%USERPROFILE%\\AppData\\LocalLow",
    "%USERPROFILE%\\AppData\\Roaming",
    "%APPDATA%",
    "%LOCALAPPDATA%",
    "C:\\ProgramData"};

// A set of path texts looked up by view without a copy.
using LeftoverPathSet = std::unordered_set<std::string, base::TextHash, std::equal_to<>>;

struct LeftoverScanResult {
  // Paths as they are on disk.
  std::vector<CleanupItem> items;
  // The guard keys (windows::guard_key) of the items' paths: one entry however it is spelt.
  LeftoverPathSet item_paths;
  // Every folder that passed the name tests, in its on-disk form.
  LeftoverPathSet matched_folders;
};

// The facilities and pool one scan works with.
struct LeftoverScanTools {
  windows::FileSystem& files;
  runtime::ParallelPool& pool;
  // The folders the roots' variables stand for (LeftoverFolders::expand), and the system's folders
  // the user's ones are judged against.
  const LeftoverFolders& folders;
};

// The whole scan: every root of kLeftoverScanRoots on the pool, merged in table order with
// repeated paths left out (the first stays). A root's variables (USERPROFILE, APPDATA,
// LOCALAPPDATA) stand for the profile and the user's known folders, never for the environment's
// values (nor is a folder's own name expanded again); a root whose folder is not known is skipped.
// Such a root is searched only where windows::user_folder_refusal allows a user's folder: the
// folders found are removed elevated, and any process of the user can point the user's known
// folders at another user's profile or a system folder, where it really lies. One it refuses is
// logged at WARN and skipped, and so is any root on a share. Never fails.
LeftoverScanResult scan_leftover_roots(
    const LeftoverScanTools& tools, std::string_view app_name,
    std::shared_ptr<const std::vector<InstalledSoftware>> installed);

// The scan of one root as written, its variables expanded from `environment` and nothing judged:
// for looking at one folder, never a search's. Never fails.
LeftoverScanResult scan_leftover_directories(windows::FileSystem& files,
                                             windows::Environment& environment,
                                             std::string_view app_name, std::string_view root,
                                             const std::vector<InstalledSoftware>& installed);

// The folders a root names: the expanded text, or for a root with "*" or "?" the existing
// folders its pattern components match. An error text when a pattern cannot be resolved.
base::Result<std::vector<std::string>, std::string> prepare_directory_paths(
    windows::FileSystem& files, windows::Environment& environment, std::string_view root);

// 3 below a Program Files folder, else 5.
int leftover_scan_depth(std::string_view path);

}  // namespace pelmor::uninstaller
