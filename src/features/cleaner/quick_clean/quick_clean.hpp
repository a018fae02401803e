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

// What a temporary folder is judged by besides the cleanup guard's folders.
struct TempFolderRules {
  // The SystemDrive value, as for the guard.
  std::optional<std::string> system_drive;
  // The Temp folder of the user the program runs as (LocalAppData\Temp), when known.
  std::optional<std::string> own_temp;
  // The profile folder of that user: a Temp or Tmp folder below it is the user's too.
  std::optional<std::string> own_profile;
  // The folders the profiles lie in (the Users folder).
  std::vector<std::string> profile_parents;
};

// The rules of this machine: its SystemDrive, the user's LocalAppData\Temp and profile, the
// folders above the user's and the Public profile.
TempFolderRules temp_folder_rules(windows::KnownFolders& known, windows::Environment& environment);

// The folder `value` names, in the guards' form, when the program may empty it. TEMP and TMP
// belong to the user and the clean runs elevated, so the folder must be a local folder that
// neither is nor passes through a link or junction, pass the cleanup guard's folder rules, lie
// outside the Windows folder (its Temp and SystemTemp excepted), the Program Files folders and
// ProgramData, be neither the Users folder nor a profile folder itself, lie inside a profile only
// within the user's own Temp folder (LocalAppData\Temp, or a Temp or Tmp folder below the user's
// profile), and be a temporary folder by name: it or a folder above it is
// named Temp or Tmp (the Windows folder's SystemTemp too).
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
