#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/unicode.hpp"
#include "core/windows/registry.hpp"
#include "features/booster/startup_apps/file_info.hpp"
#include "features/booster/startup_apps/types.hpp"
#include "features/booster/startup_apps/utils.hpp"

namespace pelmor::windows {
class Machine;
}

// Where Windows keeps startup entries, and how they are read into records: the twelve Run-type
// keys with their approval values, and the four startup folders.
namespace pelmor::booster {

struct RunLocation {
  StartupScope scope;
  std::string_view path;
};

// Read in this order by the listing and the summary.
inline constexpr std::array<RunLocation, 12> kRunLocations{{
    {StartupScope::kUser, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"},
    {StartupScope::kUser, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce"},
    {StartupScope::kMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"},
    {StartupScope::kMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce"},
    {StartupScope::kMachine, "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run"},
    {StartupScope::kMachine, "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\RunOnce"},
    {StartupScope::kUser, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer\\Run"},
    {StartupScope::kMachine,
     "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer\\Run"},
    {StartupScope::kMachine,
     "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer\\Run"},
    {StartupScope::kUser, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\AutorunsDisabled"},
    {StartupScope::kMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\AutorunsDisabled"},
    {StartupScope::kMachine,
     "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run\\AutorunsDisabled"},
}};

inline constexpr std::string_view kRunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kRunKey32 =
    "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kDisabledKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\AutorunsDisabled";
inline constexpr std::string_view kDisabledKey32 =
    "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run\\AutorunsDisabled";
inline constexpr std::string_view kApprovalRunKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
inline constexpr std::string_view kApprovalRun32Key =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run32";
inline constexpr std::string_view kApprovalFolderKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\StartupFolder";

windows::RegistryRoot registry_root_of(StartupScope scope);
bool contains_text(std::string_view text, std::string_view part);
// Run32 for a machine entry under WOW6432Node, else Run.
std::string_view approval_key_for(StartupScope scope, std::string_view path);
// The listed place of an id's path: one of the twelve rows, exactly.
const RunLocation* find_run_location(StartupScope scope, std::string_view path);

// The memo of one listing: icons by command text, details by executable path, shortcut targets
// by shortcut path. The two maps take their memory from one arena of their own, handed back
// whole when the memo is dropped, not entry by entry.
struct StartupDetailsCache {
  std::pmr::monotonic_buffer_resource arena;
  std::pmr::unordered_map<std::pmr::string, std::pmr::string, base::TextHash, std::equal_to<>>
      icons{&arena};
  std::pmr::unordered_map<std::pmr::string, FileVersionInfo, base::TextHash, std::equal_to<>>
      details{&arena};
  ShortcutTargets shortcuts;
};

StartupRegistryLocation classify_registry_path(std::string_view path);

StartupApp build_startup_app(windows::Machine& machine, StartupScope scope, std::string_view path,
                             std::string_view value_name, std::string_view command,
                             std::string_view fallback_manufacturer, bool enabled,
                             StartupDetailsCache& cache);
StartupApp build_folder_startup_app(windows::Machine& machine, std::string_view full_path,
                                    std::string_view file_name, std::string_view stem,
                                    StartupScope scope, StartupFolderLocation location,
                                    bool enabled, StartupDetailsCache& cache);
// The memo's entries stay where they are until the memo is dropped.
const FileVersionInfo& cached_executable_details(windows::Machine& machine,
                                                 StartupDetailsCache& cache, std::string_view path);
// What building an entry already knows of its command, so that its icon looks at nothing twice.
struct KnownCommand {
  const base::Result<windows::ProgramAndArguments, std::string>* parsed;  // command_line_to_argv
  const std::string* executable;  // resolve_command_executable
};
// A view of the memo's icon text, which stays until the memo is dropped.
std::string_view cached_icon(windows::Machine& machine, StartupDetailsCache& cache,
                             std::string_view command, const KnownCommand* known = nullptr);
base::Result<std::string, std::string> extract_executable_icon(windows::Machine& machine,
                                                               std::string_view command,
                                                               ShortcutTargets* targets = nullptr,
                                                               const KnownCommand* known = nullptr);

// The command text of a value: a string's text as stored, a DWORD's decimal digits. Nothing for
// other types and for data that does not decode (a string of odd length, a DWORD under 4 bytes).
std::optional<std::string> startup_command_text(const windows::RawRegistryValue& value);

StartupResult<std::vector<StartupApp>> read_startup_registry_entries(windows::Machine& machine,
                                                                     StartupScope scope,
                                                                     std::string_view path,
                                                                     StartupDetailsCache& cache);
// Enabled or disabled by the approval value's first byte (only 2 enables); nothing otherwise.
std::optional<bool> read_startup_approval(windows::Machine& machine, StartupScope scope,
                                          std::string_view key, std::string_view value_name);
StartupResult<std::vector<std::string>> list_registry_value_names(windows::Machine& machine,
                                                                  StartupScope scope,
                                                                  std::string_view path);

struct StartupFolders {
  std::string user;
  std::string machine;
  std::string user_disabled;
  std::string machine_disabled;
};

struct StartupFolderPair {
  std::string enabled;
  std::string disabled;
  StartupScope scope = StartupScope::kUser;
};

StartupResult<StartupFolders> resolve_startup_folders(windows::Machine& machine);
// As resolve_startup_folders, but what it could find stays in `found` when it fails: an APPDATA
// the per-user folder rule refuses leaves `user` and `user_disabled` empty and the all-users
// folders usable. Every other failure leaves all four empty.
StartupResult<void> resolve_startup_folders_into(windows::Machine& machine, StartupFolders& found);
StartupFolderPair pick_startup_folder_pair(const StartupFolders& folders, StartupScope scope);
// A name with the extension "lnk" in any case after a dot that is not the first character.
bool is_shortcut_file_name(std::string_view name);
void scan_startup_folder(windows::Machine& machine, std::string_view folder, StartupScope scope,
                         StartupFolderLocation location, bool enabled, StartupDetailsCache& cache,
                         std::vector<StartupApp>& out);
std::vector<std::string> list_startup_shortcut_names(windows::Machine& machine,
                                                     std::string_view folder);

void dedupe_startup_apps(std::vector<StartupApp>& apps);
void record_summary_entry(std::map<std::string, bool>& table, const std::string& key, bool enabled);
std::optional<StartupApp> find_startup_app_by_id(std::vector<StartupApp> apps,
                                                 const StartupEntryId& id);

// Every entry of the twelve keys and four folders, approval applied, duplicates dropped, sorted
// by name. Never fails.
std::vector<StartupApp> list_startup_apps(windows::Machine& machine, bool skip_logging);
StartupAppsSummary count_startup_apps(windows::Machine& machine);

std::string join_windows_path(std::string_view folder, std::string_view name);

}  // namespace pelmor::booster
