#include "core/windows/known_folders.hpp"

#include <array>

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

}  // namespace

std::string_view known_folder_name(KnownFolder folder) {
  return kNames[static_cast<std::size_t>(folder)];
}

std::optional<KnownFolder> parse_known_folder_name(std::string_view name) {
  for (KnownFolder folder : kKnownFolders) {
    if (known_folder_name(folder) == name) return folder;
  }
  return std::nullopt;
}

}  // namespace pelmor::windows
