#pragma once

#include <filesystem>
#include <string>
#include <variant>

#include "core/windows/file_system.hpp"
#include "core/windows/tree_removal.hpp"
#include "features/cleaner/scanner/models.hpp"

namespace pelmor::cleaner {

// The link-safe removal steps live with the platform layer; the cleaner names them as its own.
using windows::delete_file_checked;
using windows::kErrorReparsePointEncountered;

// Removed: the item as received. Failed: its path.
using ItemRemoval = std::variant<ScanResult, std::filesystem::path>;

// Removes one file, or one folder that is already empty, in one attempt. The item is opened
// without following a link at it, its final path must be the reported path's full long form
// (case ignored; otherwise 4395 and nothing is deleted), and it is deleted through that handle:
// a file plainly, then once more ignoring read-only after access denied. Never throws for a
// failed removal; the reason is only logged.
ItemRemoval remove_cleanup_item(windows::FileSystem& files, ScanResult item);

// What remove_cleanup_item would find, with nothing removed: the item opened and checked as the
// removal opens and checks it (32 for a file another program holds, 5 when its access list
// refuses deletion, 4395 for a link on the way), then closed; a folder must also be empty (145).
base::Result<void, windows::WindowsError> check_cleanup_item(windows::FileSystem& files,
                                                             const ScanResult& item);

}  // namespace pelmor::cleaner
