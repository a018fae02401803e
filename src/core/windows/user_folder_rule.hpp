#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.hpp"
#include "core/windows/known_folders.hpp"

// The one rule for a folder that a per-user value names (TEMP, TMP, the user's own known folders
// such as AppData or Documents): the elevated program cleans or searches there, and any process
// of the user can point such a value anywhere. The system's own folders it is judged against come
// only from what an administrator alone can change: the known-folders facility for the system's
// folders and the machine's list of profiles (HKLM) for the users'; never from the environment,
// which the user shapes.
namespace pelmor::windows {

class FileSystem;
class Machine;

// The key of the machine's list of profiles under HKLM, and its names.
inline constexpr std::string_view kProfileListKey =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

// The system's folders, as the facility names them, each in its long form where it exists; one
// Windows cannot name is nothing.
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
  // The profile of the user the program runs as: the profile list's entry for the account, else
  // the known folder.
  std::optional<std::string> own_profile;
  // The profile list's ProfilesDirectory, where new profiles are made: a Users folder as well.
  std::optional<std::string> profiles_directory;
  // Every profile the machine's list names (each ProfileImagePath, and its Default and Public
  // profiles), the user's own included: any but the user's own is another user's, wherever it
  // lies.
  std::vector<std::string> profiles;
  // Where folders above really lie when a link or junction on their way leads elsewhere: the
  // guard key of a folder's long form, then that of its final path.
  std::vector<std::pair<std::string, std::string>> real_locations;
};

// The system's folders of `machine`: its known folders, its list of profiles (the registry under
// HKLM, kProfileListKey, with %SystemDrive%, %SystemRoot% and %windir% taken from the Windows
// folder and other names from the machine's own variables) and the account it runs as (the
// identity), each folder in its long form and with its final path where it exists (the file
// system). A part that cannot be read is left out.
SystemFolders system_folders(Machine& machine);

enum class UserFolderUse : std::uint8_t {
  // A folder a rule looks in: %AppData%, %Documents%, %UserProfile% and the like.
  folder,
  // The user's temporary folder (%Temp%, the quick clean): the Windows folder's Temp and
  // SystemTemp are allowed, and the folder must be a temporary one by name.
  temporary,
};

// Why `value` may not name a folder the elevated program works in, as a sentence that begins with
// the value; nothing when it may. It may not when it is a share or device path (wherever it
// leads), is not an absolute path, has a "." or ".." component, is a drive or share root, lies in
// the Windows folder (for `temporary`, its Temp and SystemTemp excepted), in either Program
// Files, in ProgramData, is a Users folder, lies in a profile other than the user's own (Public's
// included, and any the machine's list names), or holds one of the system's folders. For
// `temporary` it may moreover not be a profile folder itself and must be, or lie in, a folder
// named Temp or Tmp (below the user's profile when it lies there), or lie in the Windows folder's
// SystemTemp. The value is judged where it really lies: in its long form (every 8.3 component
// expanded, through `files`) and at the final path of its folder (every link and junction
// followed; for a folder that does not exist yet, of the nearest one above it that does). Both
// must pass; a value whose real location cannot be read is refused.
std::optional<std::string> user_folder_refusal(FileSystem& files, std::string_view value,
                                               const SystemFolders& system, UserFolderUse use);

// The same judgement, answering the folder in the guards' form of its long form (8.3 names spelt
// out, no trailing separator) when the value may name it, the refusal when it may not.
base::Result<std::string, std::string> allowed_user_folder(FileSystem& files,
                                                           std::string_view value,
                                                           const SystemFolders& system,
                                                           UserFolderUse use);

// Whether the text names a share or a device: "\\server\share\x", "\\?\UNC\server\share\x",
// "\\.\x" and any other path that begins with two separators but "\\?\C:\x".
bool is_share_or_device_path(std::string_view text);

// A user name as a path component: not empty, not "." or "..", no "\", "/" or ":".
bool is_plain_user_name(std::string_view name);

// A bare drive: a letter and a colon ("D:").
bool is_bare_drive(std::string_view text);

}  // namespace pelmor::windows
