/*
 * Translates between known folders and their names, and works out the variables that Windows
 * derives from its own folders. The two vocabularies are separate: folder names match exactly,
 * variable names in any ASCII case. A variable is looked up in a constant table, whose row says
 * which folder to ask the facility for and which part of the path to return. Nothing is cached, so
 * each variable that is found asks the facility again.
 */
#include "core/windows/known_folders.hpp"

#include <array>

#include "core/base/unicode.hpp"
#include "core/windows/path_text.hpp"

namespace pelmor::windows {
namespace {

// In the order of the enumeration.
constexpr std::array<std::string_view, std::size(kKnownFolders)> kNames = {
    "RoamingAppData",  "LocalAppData", "LocalAppDataLow", "ProgramData",
    "Profile",         "Public",       "Windows",         "System",
    "SystemX86",       "ProgramFiles", "ProgramFilesX86", "ProgramFilesCommon",
    "Desktop",         "Documents",    "Downloads",       "StartMenu",
    "CommonStartMenu", "Startup",      "CommonStartup",   "Temp",
    "Music",           "Pictures",     "Videos",          "UserProfiles"};

// How a name Windows derives from the system's folders is answered.
enum class MachineFolderPart : std::uint8_t {
  kWhole,        // the folder itself
  kDrive,        // its drive ("C:")
  kCommonFiles,  // its "Common Files" folder
};

// One row of the table: the variable's name, the folder to ask for and what to take from its path.
// Several names may share a folder, as SystemRoot, windir and SystemDrive do.
struct MachineFolderName {
  std::string_view name;
  KnownFolder folder;
  MachineFolderPart part;
};

// The 32-bit common folder has no facility folder of its own: it is always "Common Files" in the
// 32-bit Program Files.
constexpr std::array<MachineFolderName, 12> kMachineFolderNames{{
    {"ProgramFiles", KnownFolder::program_files, MachineFolderPart::kWhole},
    {"ProgramW6432", KnownFolder::program_files, MachineFolderPart::kWhole},
    {"ProgramFiles(x86)", KnownFolder::program_files_x86, MachineFolderPart::kWhole},
    {"CommonProgramFiles", KnownFolder::program_files_common, MachineFolderPart::kWhole},
    {"CommonProgramW6432", KnownFolder::program_files_common, MachineFolderPart::kWhole},
    {"CommonProgramFiles(x86)", KnownFolder::program_files_x86, MachineFolderPart::kCommonFiles},
    {"SystemRoot", KnownFolder::windows, MachineFolderPart::kWhole},
    {"windir", KnownFolder::windows, MachineFolderPart::kWhole},
    {"SystemDrive", KnownFolder::windows, MachineFolderPart::kDrive},
    {"ProgramData", KnownFolder::program_data, MachineFolderPart::kWhole},
    {"ALLUSERSPROFILE", KnownFolder::program_data, MachineFolderPart::kWhole},
    {"PUBLIC", KnownFolder::public_profile, MachineFolderPart::kWhole},
}};

// The pointer leads into the constant table, so it stays valid for the whole run; null means the
// name is not one of these variables.
const MachineFolderName* machine_folder_name(std::string_view name) {
  for (const MachineFolderName& entry : kMachineFolderNames) {
    if (base::equals_ignoring_ascii_case(name, entry.name)) return &entry;
  }
  return nullptr;
}

}  // namespace

// Answered from the table without asking for a folder, so true does not promise that
// machine_folder_variable will find a value.
bool is_machine_folder_variable(std::string_view name) {
  return machine_folder_name(name) != nullptr;
}

base::Result<std::optional<std::string>, WindowsError> machine_folder_variable(
    KnownFolders& folders, std::string_view name) {
  const MachineFolderName* entry = machine_folder_name(name);
  // An unknown name is a successful empty answer, given before the facility is asked, so callers
  // can tell it from a folder that could not be read.
  if (entry == nullptr) return std::optional<std::string>();
  auto path = folders.path(entry->folder);
  if (!path) return base::Unexpected(std::move(path.error()));
  switch (entry->part) {
    case MachineFolderPart::kWhole:
      return std::optional<std::string>(std::move(*path));
    case MachineFolderPart::kDrive: {
      const PathPrefix prefix = path_prefix(*path);
      // C:\Windows gives "C:", while a folder on a network share has no drive letter and leaves
      // the variable without a value.
      if (prefix.kind != PathPrefixKind::kDisk) return std::optional<std::string>();
      return std::optional<std::string>(std::string(prefix.text));
    }
    case MachineFolderPart::kCommonFiles:
      // With C:\Program Files (x86) as the folder, CommonProgramFiles(x86) becomes C:\Program
      // Files (x86)\Common Files.
      return std::optional<std::string>(path_join(*path, "Common Files"));
  }
  // Each case above returns, so only a value outside the enumeration gets here.
  return std::optional<std::string>();
}

std::string_view known_folder_name(KnownFolder folder) {
  // The enumerator's number is the index: roaming_app_data is 0 and temp is 19. A new folder must
  // take the same place in the enumeration, kKnownFolders and kNames; a name missing at the end of
  // kNames still compiles and reads as empty.
  return kNames[static_cast<std::size_t>(folder)];
}

// Searches through known_folder_name, so both directions rest on one table. Case counts: "Temp" is
// found, "temp" is not.
std::optional<KnownFolder> parse_known_folder_name(std::string_view name) {
  for (KnownFolder folder : kKnownFolders) {
    if (known_folder_name(folder) == name) return folder;
  }
  return std::nullopt;
}

}  // namespace pelmor::windows
