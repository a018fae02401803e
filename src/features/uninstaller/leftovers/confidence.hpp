#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "features/uninstaller/applications/software/model.hpp"

// The confidence score of a leftover candidate: how closely its name resembles the removed
// application's, where it lies, and which other installed applications it resembles too.
namespace pelmor::uninstaller {

struct LeftoverScore {
  std::int32_t score = 0;
  // Display names of the other installed applications the candidate resembles, in list order.
  std::vector<std::string> matched_apps;
  friend bool operator==(const LeftoverScore&, const LeftoverScore&) = default;
};

// Lower-cased; "microsoft", "inc", "corp", "ltd" and "llc" removed wherever they occur; "-", "_"
// and every character neither alphanumeric nor white space made a space; the words joined by
// single spaces.
std::string tokenize_app_name(std::string_view text);

// 0 to 10: 10 for equal names (ASCII case aside), 9 when equal without white space, 6 when one
// holds the other, else from the edit distance (0 below 5).
int name_similarity(std::string_view a, std::string_view b);

// Whether the lower-cased path holds one of the 25 protected system fragments ("\windows\",
// "\system32\", "\recovery\", ...). A path that ends in such a folder's name without a
// backslash does not.
bool is_protected_system_path(std::string_view path);

// Where a shared folder lies: the scan roots of that kind (as written, variables unexpanded).
enum class SharedFolderBase : std::uint8_t { program_files, program_data, local, roaming, local_low };

// A folder that many products, or Windows itself, keep their files in. Such a folder is never a
// leftover of one product, whatever its name resembles; only what lies below it may be.
struct SharedLeftoverFolder {
  SharedFolderBase base;
  std::string_view name;
};

inline constexpr SharedLeftoverFolder kSharedLeftoverFolders[] = {
    {SharedFolderBase::program_files, "Common Files"},
    {SharedFolderBase::program_files, "Internet Explorer"},
    {SharedFolderBase::program_files, "WindowsApps"},
    {SharedFolderBase::program_files, "ModifiableWindowsApps"},
    {SharedFolderBase::program_files, "Windows Defender"},
    {SharedFolderBase::program_files, "Windows Defender Advanced Threat Protection"},
    {SharedFolderBase::program_files, "Windows Mail"},
    {SharedFolderBase::program_files, "Windows Media Player"},
    {SharedFolderBase::program_files, "Windows NT"},
    {SharedFolderBase::program_files, "Windows Photo Viewer"},
    {SharedFolderBase::program_files, "Windows Portable Devices"},
    {SharedFolderBase::program_files, "Windows Security"},
    {SharedFolderBase::program_files, "Windows Sidebar"},
    {SharedFolderBase::program_files, "WindowsPowerShell"},
    {SharedFolderBase::program_files, "Microsoft"},
    {SharedFolderBase::program_files, "Microsoft.NET"},
    {SharedFolderBase::program_files, "dotnet"},
    {SharedFolderBase::program_files, "Reference Assemblies"},
    {SharedFolderBase::program_files, "MSBuild"},
    {SharedFolderBase::program_files, "Uninstall Information"},
    {SharedFolderBase::program_data, "Package Cache"},
    {SharedFolderBase::program_data, "Packages"},
    {SharedFolderBase::program_data, "Microsoft"},
    {SharedFolderBase::program_data, "regid.1991-06.com.microsoft"},
    {SharedFolderBase::program_data, "SoftwareDistribution"},
    {SharedFolderBase::program_data, "USOShared"},
    {SharedFolderBase::program_data, "USOPrivate"},
    {SharedFolderBase::program_data, "ssh"},
    {SharedFolderBase::program_data, "Desktop"},
    {SharedFolderBase::program_data, "Documents"},
    {SharedFolderBase::program_data, "Templates"},
    {SharedFolderBase::program_data, "Start Menu"},
    {SharedFolderBase::local, "Packages"},
    {SharedFolderBase::local, "Programs"},
    {SharedFolderBase::local, "Temp"},
    {SharedFolderBase::local, "Microsoft"},
    {SharedFolderBase::local, "Package Cache"},
    {SharedFolderBase::local, "CrashDumps"},
    {SharedFolderBase::local, "D3DSCache"},
    {SharedFolderBase::local, "VirtualStore"},
    {SharedFolderBase::local, "Publishers"},
    {SharedFolderBase::local, "ConnectedDevicesPlatform"},
    {SharedFolderBase::local, "PlaceholderTileLogoFolder"},
    {SharedFolderBase::local, "Comms"},
    {SharedFolderBase::local, "History"},
    {SharedFolderBase::local, "Temporary Internet Files"},
    {SharedFolderBase::roaming, "Microsoft"},
    {SharedFolderBase::local_low, "Microsoft"},
    {SharedFolderBase::local_low, "Temp"},
};

// Whether an application name is, as a name, one of the shared folders (tokenised alike:
// "package cache", "TEMP", "Common-Files"). Any registry entry can carry such a name; its
// leftovers score low and are never pre-selected.
bool is_shared_folder_name(std::string_view app_name);

// The highest score a candidate of such an application gets: "Low".
inline constexpr std::int32_t kSharedFolderNameScoreCap = 4;

// The scorer of one search: the target's and every installed application's names tokenised
// once, for the many candidates the walk and the detectors score.
class LeftoverScorer {
 public:
  LeftoverScorer(const InstalledSoftware& target, const std::vector<InstalledSoftware>& installed);
  // `path` is the candidate's full path (lower-cased by the callers), `name` its on-disk name,
  // `depth` the number of its ancestors.
  LeftoverScore score(std::string_view path, std::string_view name, std::int64_t depth) const;

 private:
  struct OtherApp {
    std::string name;
    std::string tokens;
  };
  std::string target_tokens_;
  bool shared_name_ = false;
  std::vector<OtherApp> others_;
};

// The score of one candidate, the names tokenised for this call. A target whose name is a
// shared folder's scores at most kSharedFolderNameScoreCap.
LeftoverScore score_leftover_candidate(std::string_view path, std::string_view name,
                                       const InstalledSoftware& target,
                                       const std::vector<InstalledSoftware>& installed,
                                       std::int64_t depth);

// "VeryHigh" from 15, "High" from 10, "Medium" from 5, "Low" from 0, else "VeryLow".
std::string_view confidence_level_for(std::int32_t confidence);

// The number of ancestors of a path: 1 for c:\foo, 2 for c:\foo\bar, 0 for a root.
std::int64_t leftover_path_depth(std::string_view path);

}  // namespace pelmor::uninstaller
