#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/windows/file_system.hpp"
#include "core/windows/known_folders.hpp"
#include "core/windows/user_folder_rule.hpp"

// Where the leftover search looks and what the search and the deletion keep: the folders come
// from the known-folders facility only, never from the environment. Both run elevated, while the
// environment (HKCU\Environment) and the user's own known folders (HKCU's User Shell Folders) are
// any process of the user's to set; so each of the user's own folders is taken only where the
// per-user folder rule allows it, and the system's only as the facility names them.
namespace pelmor::windows {
class Machine;
}

namespace pelmor::uninstaller {

struct LeftoverFolders {
  // The system's folders, the user's profile among them (`own_profile`).
  windows::SystemFolders system;
  // The user's own known folders the rule allows; nothing for one refused or not named.
  std::optional<std::string> roaming_app_data;
  std::optional<std::string> local_app_data;
  std::optional<std::string> desktop;
  std::optional<std::string> documents;
  std::optional<std::string> start_menu;
  // The all-users Start menu: the machine's, which only an administrator can move.
  std::optional<std::string> common_start_menu;

  // The folder a variable of the leftover roots stands for: USERPROFILE the profile, APPDATA and
  // LOCALAPPDATA the user's known folders, ProgramFiles, ProgramW6432, ProgramFiles(x86),
  // ProgramData and ALLUSERSPROFILE the system's (names compared without regard to ASCII case).
  // Nothing for any other name or a folder not named.
  std::optional<std::string> variable(std::string_view name) const;
  // `root` with its %NAME% references replaced through `variable`; nothing when one of them
  // stands for no folder.
  std::optional<std::string> expand(std::string_view root) const;
};

// The folders of `machine` as its known-folders facility names them now (the system's through
// windows::system_folders). A user folder the rule refuses where it really lies is logged at WARN
// and left out. Blocking: it asks the file system and the registry.
LeftoverFolders leftover_folders(windows::Machine& machine);

// The guard keys (windows::guard_key) under which a folder that another product's record names
// is recognised: the text as the record gives it (quotes and white space around it dropped, and
// the dots and blanks that end a component dropped, as Windows drops them from a plain path),
// and, when it exists, its long form (every 8.3 component expanded) as the file system gives it
// for that text and for the text as written. Nothing for an empty text, one the guards cannot
// read, or a drive or share root.
std::vector<std::string> product_folder_keys(windows::FileSystem& files, std::string_view text);

}  // namespace pelmor::uninstaller
