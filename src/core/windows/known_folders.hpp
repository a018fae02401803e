#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/windows/windows_error.hpp"

namespace pelmor::windows {

// The folders the program asks Windows for. Names follow the system's FOLDERID_ names where there
// is one; `temp` is the user's temporary folder (the system's temporary-path query, without its
// trailing backslash).
enum class KnownFolder : std::uint8_t {
  roaming_app_data,      // RoamingAppData  C:\Users\Name\AppData\Roaming
  local_app_data,        // LocalAppData    C:\Users\Name\AppData\Local
  local_app_data_low,    // LocalAppDataLow C:\Users\Name\AppData\LocalLow
  program_data,          // ProgramData     C:\ProgramData
  profile,               // Profile         C:\Users\Name
  public_profile,        // Public          C:\Users\Public
  windows,               // Windows         C:\Windows
  system,                // System          C:\Windows\System32
  system_x86,            // SystemX86       C:\Windows\SysWOW64
  program_files,         // ProgramFiles    C:\Program Files (the 64-bit one)
  program_files_x86,     // ProgramFilesX86 C:\Program Files (x86)
  program_files_common,  // ProgramFilesCommon C:\Program Files\Common Files
  desktop,               // Desktop
  documents,             // Documents
  downloads,             // Downloads
  start_menu,            // StartMenu       (the user's)
  common_start_menu,     // CommonStartMenu (all users)
  startup,               // Startup         (the user's)
  common_startup,        // CommonStartup   (all users)
  temp,                  // Temp            C:\Users\Name\AppData\Local\Temp
  music,                 // Music           C:\Users\Name\Music
  pictures,              // Pictures        C:\Users\Name\Pictures
  videos,                // Videos          C:\Users\Name\Videos
  user_profiles,         // UserProfiles    C:\Users (the folder the profiles lie in)
};

inline constexpr KnownFolder kKnownFolders[] = {KnownFolder::roaming_app_data,
                                                KnownFolder::local_app_data,
                                                KnownFolder::local_app_data_low,
                                                KnownFolder::program_data,
                                                KnownFolder::profile,
                                                KnownFolder::public_profile,
                                                KnownFolder::windows,
                                                KnownFolder::system,
                                                KnownFolder::system_x86,
                                                KnownFolder::program_files,
                                                KnownFolder::program_files_x86,
                                                KnownFolder::program_files_common,
                                                KnownFolder::desktop,
                                                KnownFolder::documents,
                                                KnownFolder::downloads,
                                                KnownFolder::start_menu,
                                                KnownFolder::common_start_menu,
                                                KnownFolder::startup,
                                                KnownFolder::common_startup,
                                                KnownFolder::temp,
                                                KnownFolder::music,
                                                KnownFolder::pictures,
                                                KnownFolder::videos,
                                                KnownFolder::user_profiles};

// "RoamingAppData" and so on (the names used in machine images).
std::string_view known_folder_name(KnownFolder folder);
std::optional<KnownFolder> parse_known_folder_name(std::string_view name);

// The known-folders facility. Paths are absolute, without a trailing backslash (except a drive root
// such as "C:\"). A folder is named whether or not it exists on disk: callers that need it look for
// it.
class KnownFolders {
 public:
  virtual ~KnownFolders() = default;
  virtual base::Result<std::string, WindowsError> path(KnownFolder folder) = 0;
  // The system's temporary directory exactly as its temporary-path query returns it, trailing
  // backslash included ("C:\Users\Name\AppData\Local\Temp\"): GetTempPath2W where Windows has
  // it, else GetTempPathW.
  virtual base::Result<std::string, WindowsError> temporary_directory() = 0;
};

// The variables Windows gives every process from the system's own folders rather than keeping
// them among the machine's stored variables: ProgramFiles, ProgramW6432, ProgramFiles(x86),
// CommonProgramFiles, CommonProgramW6432, CommonProgramFiles(x86), SystemRoot, windir, SystemDrive,
// ProgramData, ALLUSERSPROFILE and PUBLIC (names compare without ASCII case). The program is
// 64-bit, so ProgramFiles and CommonProgramFiles are the 64-bit folders.
bool is_machine_folder_variable(std::string_view name);
// The value of such a variable from `folders`: nullopt for any other name, and for SystemDrive
// when the Windows folder lies on no drive; the facility's error when it cannot give the folder.
base::Result<std::optional<std::string>, WindowsError> machine_folder_variable(
    KnownFolders& folders, std::string_view name);

}  // namespace pelmor::windows
