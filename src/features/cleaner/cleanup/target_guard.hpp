#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/windows/user_folder_rule.hpp"
#include "features/cleaner/scanner/models.hpp"

// The check of a path before anything is removed at it: only absolute paths, never the root of
// a drive or share, never one of the system drive's main folders. It judges the text and the
// folder flag alone; it never looks at the disk.
namespace pelmor::cleaner {

// The five folders no folder target may name, lower case: "c:\windows", "c:\program files",
// "c:\program files (x86)", "c:\programdata", "c:\users" for the system drive C:. `system_drive`
// is the SystemDrive value (trailing separators dropped); "C:" when there is none.
std::vector<std::string> protected_cleanup_directories(std::optional<std::string> system_drive);

// The same five from `system_drive`, then the same five of the system's own folders (the Windows
// folder, Program Files, Program Files (x86), ProgramData, the Users folder, as the known-folders
// facility names them; one it cannot name is left out) and the profile list's ProfilesDirectory,
// lower case. SystemDrive is the user's to
// set: with it on another drive than Windows, the second five still protect the real folders.
std::vector<std::string> protected_cleanup_directories(std::optional<std::string> system_drive,
                                                       const windows::SystemFolders& folders);

// Nothing, or {Cleaner, Operation} with "Cleanup target must be an absolute path: {}",
// "Refusing to clean path root: {}", "Refusing to clean a path in a device or ambiguous form: {}"
// (a device path, a "\\?\" form other than a drive's or a share's, a name ending in a dot or a
// space, a stream) or "Refusing to clean protected directory: {}" (the path as given). Folders
// are compared with the protected ones in the guards' form of their text (windows::guard_key of
// windows::destructive_path_text).
core::DomainResult<void> validate_cleanup_target(const ScanResult& target,
                                                 const std::vector<std::string>& protected_dirs);

// The selected items of a cleanup_items request, each checked in order, wrapped in one result
// "Manual Cleanup" (category and high-level category "Manual", item name "Manual Items", no
// registry keys, the sums of their sizes); the first refusal refuses the whole request.
core::DomainResult<CleanupScanResult> validate_cleanup_items(
    std::vector<ScanResult> items, const std::vector<std::string>& protected_dirs);

}  // namespace pelmor::cleaner
