#include "features/uninstaller/applications/process.hpp"

#include <array>

#include "core/base/unicode.hpp"
#include "core/log/log.hpp"

namespace pelmor::uninstaller {
namespace {

constexpr std::string_view kProcessLogTarget = "pelmor::uninstaller::process";

// Lowered once, on first use.
const std::vector<std::string>& process_ignored_names() {
  static const std::vector<std::string> names = [] {
    static constexpr std::array<std::string_view, 47> kNames{"explorer.exe",
                                                             "chrome.exe",
                                                             "firefox.exe",
                                                             "edge.exe",
                                                             "brave.exe",
                                                             "msedge.exe",
                                                             "ieplore.exe",
                                                             "opera.exe",
                                                             "vivaldi.exe",
                                                             "browser.exe",
                                                             "svchost.exe",
                                                             "services.exe",
                                                             "lsass.exe",
                                                             "csrss.exe",
                                                             "winlogon.exe",
                                                             "rundll32.exe",
                                                             "taskhost.exe",
                                                             "taskhostw.exe",
                                                             "conhost.exe",
                                                             "cmd.exe",
                                                             "powershell.exe",
                                                             "wininit.exe",
                                                             "spoolsv.exe",
                                                             "smss.exe",
                                                             "SearchIndexer.exe",
                                                             "dwm.exe",
                                                             "wudfhost.exe",
                                                             "audiodg.exe",
                                                             "MsMpEng.exe",
                                                             "fontdrvhost.exe",
                                                             "sihost.exe",
                                                             "ctfmon.exe",
                                                             "ShellExperienceHost.exe",
                                                             "SearchUI.exe",
                                                             "Cortana.exe",
                                                             "RuntimeBroker.exe",
                                                             "backgroundTaskHost.exe",
                                                             "dasHost.exe",
                                                             "WmiPrvSE.exe",
                                                             "dllhost.exe",
                                                             "Registry",
                                                             "MemCompression",
                                                             "System",
                                                             "secure system",
                                                             "ntoskrnl.exe",
                                                             "ApplicationFrameHost.exe",
                                                             "Taskmgr.exe"};
    std::vector<std::string> lowered;
    lowered.reserve(kNames.size());
    for (std::string_view name : kNames) lowered.push_back(lowered_text(name));
    return lowered;
  }();
  return names;
}

std::string process_trimmed_name(std::string_view name, std::uint32_t process_id) {
  while (!name.empty() && name.front() == '\0') name.remove_prefix(1);
  while (!name.empty() && name.back() == '\0') name.remove_suffix(1);
  if (name.empty()) return "pid " + std::to_string(process_id);
  return std::string(name);
}

std::optional<std::string> process_image_path(windows::Processes& processes,
                                              std::uint32_t process_id) {
  auto full = processes.full_image_name(process_id);
  if (full && *full) return std::move(*full);
  if (!full) {
    PELMOR_LOG_WARN(kProcessLogTarget, "Failed to get process path via native APIs",
                    log::field("err", full.error().display()), log::field("pid", process_id));
  }
  auto module = processes.module_file_name(process_id);
  if (module && *module) return std::move(*module);
  return std::nullopt;
}

}  // namespace

std::string lowered_text(std::string_view text) {
  // Plain ASCII lowers alike by both rules, and most process names are plain ASCII.
  if (base::is_ascii(text)) return base::ascii_lowered(text);
  return base::to_full_lowercase(text);
}

base::Result<std::vector<RunningProcess>, std::string> list_processes(
    windows::Processes& processes) {
  // One walk tells a snapshot never taken from a later entry that could not be read, each
  // reported with its own call's text.
  auto snapshot = windows::list_process_table(processes);
  if (!snapshot) return base::Unexpected(std::move(snapshot.error()));
  std::vector<RunningProcess> listing;
  listing.reserve(snapshot->size());
  for (const windows::ProcessEntry& entry : *snapshot) {
    RunningProcess process;
    process.name = process_trimmed_name(entry.exe_file, entry.process_id);
    process.process_id = entry.process_id;
    process.parent_process_id = entry.parent_process_id;
    process.image_path = process_image_path(processes, entry.process_id);
    listing.push_back(std::move(process));
  }
  return listing;
}

base::Result<ProcessIdSet, std::string> running_process_ids(windows::Processes& processes) {
  auto listing = list_processes(processes);
  if (!listing) return base::Unexpected(std::move(listing.error()));
  ProcessIdSet ids;
  ids.reserve(listing->size());
  for (const RunningProcess& process : *listing) ids.insert(process.process_id);
  return ids;
}

base::Result<std::optional<RunningProcess>, std::string> find_running_process(
    windows::Processes& processes, std::uint32_t process_id) {
  auto listing = list_processes(processes);
  if (!listing) return base::Unexpected(std::move(listing.error()));
  for (RunningProcess& process : *listing) {
    if (process.process_id == process_id) return std::optional<RunningProcess>(std::move(process));
  }
  return std::optional<RunningProcess>();
}

bool is_ignored_process_name(std::string_view name) {
  return is_ignored_lowered_name(lowered_text(name));
}

bool is_ignored_lowered_name(std::string_view lowered_name) {
  for (const std::string& ignored : process_ignored_names()) {
    if (ignored == lowered_name) return true;
  }
  return false;
}

bool is_ignored_process_name(const RunningProcess& process) {
  return is_ignored_process_name(process.name);
}

bool matches_uninstaller_name_pattern(std::string_view lowered_name) {
  // The prefixes, then any run (the shortest one that leaves ".exe" at the end is enough).
  static constexpr std::array<std::string_view, 6> kPrefixes{"unins",     "uninst",  "setup",
                                                             "installer", "install", "msiexec"};
  for (std::string_view prefix : kPrefixes) {
    if (!base::equals_ascii_lowered(lowered_name.substr(0, prefix.size()), prefix)) continue;
    if (lowered_name.size() < prefix.size() + 4) continue;
    if (base::equals_ascii_lowered(lowered_name.substr(lowered_name.size() - 4), ".exe")) {
      // "." of the regex matches any character but a line break.
      const std::string_view middle =
          lowered_name.substr(prefix.size(), lowered_name.size() - prefix.size() - 4);
      if (middle.find_first_of("\r\n") == std::string_view::npos) return true;
    }
  }
  return false;
}

bool matches_uninstall_heuristic(std::string_view process_name, std::string_view software_name,
                                 const std::optional<std::string>& uninstall_file) {
  return matches_lowered_uninstall_heuristic(lowered_text(process_name),
                                             LoweredUninstallNames(software_name, uninstall_file));
}

LoweredUninstallNames::LoweredUninstallNames(std::string_view software_name,
                                             const std::optional<std::string>& uninstall_file)
    : software(lowered_text(software_name)) {
  if (uninstall_file) file = lowered_text(*uninstall_file);
}

bool matches_lowered_uninstall_heuristic(std::string_view lowered_process_name,
                                         const LoweredUninstallNames& names) {
  if (names.file && *names.file == lowered_process_name) return true;
  if (names.software.size() >= 4 &&
      lowered_process_name.find(names.software) != std::string_view::npos) {
    return true;
  }
  return matches_uninstaller_name_pattern(lowered_process_name);
}

}  // namespace pelmor::uninstaller
