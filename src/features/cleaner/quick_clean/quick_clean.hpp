#pragma once

#include <asio/awaitable.hpp>
#include <string>
#include <vector>

#include "commands/managed_state.hpp"
#include "commands/registrar.hpp"
#include "context/quick_clean.hpp"
#include "core/base/result.hpp"
#include "core/windows/environment.hpp"
#include "core/windows/file_system.hpp"
#include "core/windows/known_folders.hpp"
#include "core/windows/user_folder_rule.hpp"

// The one-step clean of the user's temporary folder (the tray's Quick Clean and the command
// cleanup_temp_folder).
namespace pelmor::cleaner {

using context::QuickCleanResult;

// Why a folder named by TEMP or TMP is not used.
struct UnusableTempFolder {
  // false: the folder could not be found; true: it exists but may not be emptied.
  bool exists = false;
  std::string reason;
};

// What a temporary folder is judged by.
struct TempFolderRules {
  // The SystemDrive value, as for the guard (nothing when unset or not valid Unicode).
  std::optional<std::string> system_drive;
  // The system's own folders and the machine's profiles (windows::system_folders).
  windows::SystemFolders folders;
};

// The rules of this machine: its SystemDrive, its system folders and its profiles.
TempFolderRules temp_folder_rules(windows::Machine& machine);

// The folder `value` names, in the guards' form, when the program may empty it. TEMP and TMP
// belong to the user and the clean runs elevated, so the folder must be a local folder that
// neither is nor passes through a link or junction, pass the cleanup guard's folder rules (the
// protected folders of SystemDrive and of the known folders alike), and pass the rule for a
// user's temporary folder (windows::user_folder_refusal with UserFolderUse::temporary: outside
// the Windows folder but for its Temp and SystemTemp, the Program Files folders and ProgramData,
// neither the Users folder nor a profile folder itself, inside a profile only within the user's
// own, and a Temp or Tmp folder by name), the same rule as the rules' %Temp%.
base::Result<std::string, UnusableTempFolder> usable_temp_folder(windows::FileSystem& files,
                                                                 std::string_view value,
                                                                 const TempFolderRules& rules);

// The first usable folder of TEMP, then TMP; each unusable one logged at ERROR.
base::Result<std::string, std::string> locate_temp_folder(windows::FileSystem& files,
                                                          windows::Environment& environment,
                                                          const TempFolderRules& rules);

// Removes the files directly in `folder` through the link-safe removal, and the links and
// junctions there as themselves (what they lead to stays; they are not counted as files);
// folders stay. A name Windows would
// read as another ("x." as "x") is a failure. Blocking.
QuickCleanResult clean_temp_folder_files(windows::FileSystem& files, const std::string& folder);

// Locates and empties the folder on the pool for blocking work, then stores a history entry
// (category "temp_cleaner", "Quick Clean") when a file was removed; a failure to store it is only
// logged.
// "Could not locate temp folder" when neither variable names a usable folder.
asio::awaitable<base::Result<QuickCleanResult, std::string>> cleanup_temp_folder(
    commands::AppHandle app);

// Registers the command and the managed QuickClean the tray calls.
void register_quick_clean(commands::Registrar& commands, commands::AppHandle& app);

}  // namespace pelmor::cleaner
