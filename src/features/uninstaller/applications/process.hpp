#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/base/result.hpp"
#include "core/windows/processes.hpp"

// The machine's processes as the uninstall workflow judges them: a listing with each process's
// parent and image path, the processes never taken as part of an uninstall, and the name test
// that recognises an uninstaller.
namespace pelmor::uninstaller {

struct RunningProcess {
  std::string name;                       // the snapshot's executable name, or "pid {id}"
  std::optional<std::string> image_path;  // none when it cannot be read
  std::uint32_t process_id = 0;
  std::uint32_t parent_process_id = 0;
  friend bool operator==(const RunningProcess&, const RunningProcess&) = default;
};

using ProcessIdSet = std::unordered_set<std::uint32_t>;

// Every process in snapshot order, each with its image path (the full image name, else the main
// module's file name). Errors: "CreateToolhelp32Snapshot failed: {}", "Process32NextW failed: {}".
// Blocking.
base::Result<std::vector<RunningProcess>, std::string> list_processes(
    windows::Processes& processes);
// The ids of a fresh listing, or its error text.
base::Result<ProcessIdSet, std::string> running_process_ids(windows::Processes& processes);
// The process of a fresh listing with that id, none, or the listing's error text.
base::Result<std::optional<RunningProcess>, std::string> find_running_process(
    windows::Processes& processes, std::uint32_t process_id);

// One of the 47 system and browser processes never taken as part of an uninstall (any case).
bool is_ignored_process_name(const RunningProcess& process);
bool is_ignored_process_name(std::string_view name);
// The same test on a name already lowered with `lowered_text`.
bool is_ignored_lowered_name(std::string_view lowered_name);

// "(?i)^(?:unins|uninst|setup|installer|install|msiexec).*\.exe$" on the lowered name.
bool matches_uninstaller_name_pattern(std::string_view lowered_name);

// The process looks like part of the uninstall: its name is the uninstall file's, holds the
// software's name (4 bytes or more, lowered), or matches the uninstaller pattern.
bool matches_uninstall_heuristic(std::string_view process_name, std::string_view software_name,
                                 const std::optional<std::string>& uninstall_file);

// The heuristic's three texts, each lowered once for a whole listing.
struct LoweredUninstallNames {
  LoweredUninstallNames(std::string_view software_name,
                        const std::optional<std::string>& uninstall_file);
  std::string software;
  std::optional<std::string> file;
};
bool matches_lowered_uninstall_heuristic(std::string_view lowered_process_name,
                                         const LoweredUninstallNames& names);

// Full Unicode lowercasing.
std::string lowered_text(std::string_view text);

}  // namespace pelmor::uninstaller
