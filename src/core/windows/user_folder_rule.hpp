#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/windows/known_folders.hpp"

// The one rule for a folder that a per-user value names (TEMP, TMP, the user's own known folders
// such as AppData or Documents): the elevated program cleans or searches there, and any process
// of the user can point such a value anywhere. The system's own folders it is judged against come
// only from the known-folders facility, which only an administrator can move; never from the
// environment, which the user shapes.
namespace pelmor::windows {

// The system's folders, as the facility names them; one Windows cannot name is nothing.
struct SystemFolders {
  std::optional<std::string> windows;
  std::optional<std::string> system;
  std::optional<std::string> program_files;
  std::optional<std::string> program_files_x86;
  std::optional<std::string> program_files_common;
  std::optional<std::string> program_data;
  std::optional<std::string> public_profile;
  // The folder the profiles lie in (FOLDERID_UserProfiles), else the one Public lies in.
  std::optional<std::string> users;
  // The profile of the user the program runs as.
  std::optional<std::string> own_profile;
};

SystemFolders system_folders(KnownFolders& known);

enum class UserFolderUse : std::uint8_t {
  // A folder a rule looks in: %AppData%, %Documents%, %UserProfile% and the like.
  folder,
  // The user's temporary folder (%Temp%, the quick clean): the Windows folder's Temp and
  // SystemTemp are allowed, and the folder must be a temporary one by name.
  temporary,
};

// Why `value` may not name a folder the elevated program works in, as a sentence that begins with
// the value; nothing when it may. It may not when it is not an absolute path, has a "." or ".."
// component, is a drive or share root, lies in the Windows folder (for `temporary`, its Temp and
// SystemTemp excepted), in either Program Files, in ProgramData, is the Users folder, lies in a
// profile other than the user's own (Public's included), or holds one of the system's folders.
// For `temporary` it may moreover not be a profile folder itself and must be, or lie in, a folder
// named Temp or Tmp (below the user's profile when it lies there), or lie in the Windows folder's
// SystemTemp. The text alone is judged: links on the way are for the caller to look at.
std::optional<std::string> user_folder_refusal(std::string_view value, const SystemFolders& system,
                                               UserFolderUse use);

// A user name as a path component: not empty, not "." or "..", no "\", "/" or ":".
bool is_plain_user_name(std::string_view name);

// A bare drive: a letter and a colon ("D:").
bool is_bare_drive(std::string_view text);

}  // namespace pelmor::windows
