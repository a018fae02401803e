#pragma once

#include <filesystem>
#include <string>
#include <variant>

#include "core/windows/file_system.hpp"
#include "features/cleaner/scanner/models.hpp"

namespace pelmor::cleaner {

// Windows' ERROR_REPARSE_POINT_ENCOUNTERED: the item is not where its path said, because a folder
// on the way is now a link or junction.
inline constexpr std::uint32_t kErrorReparsePointEncountered = 4395;

// Removed: the item as received. Failed: its path.
using ItemRemoval = std::variant<ScanResult, std::filesystem::path>;

// Removes one file, or one folder that is already empty, in one attempt. The item is opened
// without following a link at it, its final path must be the reported path's full long form
// (case ignored; otherwise 4395 and nothing is deleted), and it is deleted through that handle:
// a file plainly, then once more ignoring read-only after access denied. Never throws for a
// failed removal; the reason is only logged.
ItemRemoval remove_cleanup_item(windows::FileSystem& files, ScanResult item);

// The file step of remove_cleanup_item on its own, with the reason of a failure: the file opened
// without following a link at it, reached with no link on the way (else 4395), deleted plainly
// and then ignoring read-only after access denied. Logs nothing.
base::Result<void, windows::WindowsError> delete_file_checked(windows::FileSystem& files,
                                                              const std::string& path);

// What remove_cleanup_item would find, with nothing removed: the item opened and checked as the
// removal opens and checks it (32 for a file another program holds, 5 when its access list
// refuses deletion, 4395 for a link on the way), then closed; a folder must also be empty (145).
base::Result<void, windows::WindowsError> check_cleanup_item(windows::FileSystem& files,
                                                             const ScanResult& item);

}  // namespace pelmor::cleaner
