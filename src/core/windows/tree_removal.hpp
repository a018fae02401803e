#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/windows/file_system.hpp"
#include "core/windows/windows_error.hpp"

// Removal that never follows a link or junction: what a path names goes, and only that. Every
// entry is opened for deletion without following a link at it and must be reached where its path
// says, with no link on the way; a link or junction is removed as itself, never entered.
namespace pelmor::windows {

// Windows' ERROR_REPARSE_POINT_ENCOUNTERED: the item is not where its path said, because a folder
// on the way is now a link or junction.
inline constexpr std::uint32_t kErrorReparsePointEncountered = 4395;
// ERROR_DIRECTORY: a folder was expected and something else is there (or the reverse).
inline constexpr std::uint32_t kErrorDirectoryExpected = 267;

// Whether an entry opened at `path` (its own link not followed) is where the path says: its final
// path, as the handle gives it, is the path's full long form (case ignored); otherwise 4395.
base::Result<void, WindowsError> check_final_path(FileSystem& files, const std::string& path,
                                                  std::string final_path);

// Opens the entry at `path` for deletion (its own link not followed) and checks that its final
// path is the path's full long form (case ignored); otherwise 4395 and the handle is dropped.
base::Result<std::unique_ptr<DeletableItem>, WindowsError> open_for_delete_checked(
    FileSystem& files, const std::string& path);

// Opens the folder at `path` as itself (open_folder: a link or junction there is refused) and
// checks its final path as above, so no link lies on the way either: 4395 otherwise.
base::Result<std::unique_ptr<OpenFolder>, WindowsError> open_folder_checked(
    FileSystem& files, const std::string& path);

// Moves the entry at `from` into the folder at `folder` as `name`, both opened and checked as
// above and the move made through their handles: a folder on either way swapped for a link or
// junction before they are opened is refused (4395), and one swapped afterwards changes neither
// what moves nor where it lands. A taken name is 183 and is never replaced.
base::Result<void, WindowsError> move_checked(FileSystem& files, const std::string& from,
                                              const std::string& folder, std::string_view name);

// Deletes an item opened for deletion through its handle: plainly, then once more ignoring
// read-only after access denied (the first refusal is the one answered when both fail).
base::Result<void, WindowsError> delete_opened_item(DeletableItem& item);

// The file (or link, or empty folder) at `path`, opened as above and deleted through that handle
// as delete_opened_item does. Logs nothing.
base::Result<void, WindowsError> delete_file_checked(FileSystem& files, const std::string& path);

// Removes the folder at `path` with everything below it. The entries are listed without entering
// links: a link or junction inside goes as itself (what it points to stays), files go through
// delete_file_checked, and folders are emptied bottom-up from an explicit stack, each removed once
// empty through a checked handle. A `path` that is itself a link or junction loses only the link.
// Keeps going after a failed entry and answers the first failure (a folder that kept an entry
// then also stays, 145).
base::Result<void, WindowsError> remove_tree(FileSystem& files, const std::string& path);

}  // namespace pelmor::windows
