#include "features/cleaner/utils/path_utils.hpp"
#include "features/cleaner/quick_clean/quick_clean.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <utility>

#include "core/base/clock.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "core/windows/machine.hpp"
#include "features/cleaner/cleanup/file_cleaner.hpp"
#include "features/cleaner/cleanup/target_guard.hpp"
#include "features/cleaner/history/cleaner_history.hpp"

namespace pelmor::cleaner {
namespace {

constexpr std::string_view kTarget = "pelmor::features::cleaner::quick_clean";
constexpr std::string_view kNotLocated = "Could not locate temp folder";

UnusableTempFolder not_found(std::string_view value, const windows::WindowsError& error) {
  return {false, std::string(value) + ": " + error.display()};
}

UnusableTempFolder refused(std::string reason) { return {true, std::move(reason)}; }

// Why the folder (lower case, full long form) may not be emptied, or nothing.
std::optional<std::string> folder_rule_refusal(const std::string& lowered, const std::string& shown,
                                               const std::vector<std::string>& protected_dirs) {
  // The guard's folders: Windows, the two Program Files, ProgramData, Users.
  const std::string& windows = protected_dirs[0];
  if (is_or_inside(lowered, windows) && !is_or_inside(lowered, windows + "\\temp") &&
      !is_or_inside(lowered, windows + "\\systemtemp")) {
    return shown + " lies inside the Windows folder";
  }
  for (std::size_t i = 1; i <= 3; ++i) {
    if (is_or_inside(lowered, protected_dirs[i])) {
      return shown + " lies inside a protected folder: " + protected_dirs[i];
    }
  }
  const std::string& users = protected_dirs[4];
  if (is_or_inside(lowered, users) && lowered.find('\\', users.size() + 1) == std::string::npos) {
    return shown + " is the Users folder or a profile folder";
  }
  return std::nullopt;
}

CleanerHistoryEntry temp_history_entry(const QuickCleanResult& result) {
  return single_category_history_entry("temp_cleaner", "Quick Clean", result.files_removed,
                                       result.bytes_freed);
}

class TempFolderQuickClean final : public context::QuickClean {
 public:
  asio::awaitable<base::Result<QuickCleanResult, std::string>> cleanup_temp_folder(
      commands::AppHandle app) override {
    return cleaner::cleanup_temp_folder(std::move(app));
  }
};

}  // namespace

base::Result<std::string, UnusableTempFolder> usable_temp_folder(
    windows::FileSystem& files, std::string_view value,
    const std::optional<std::string>& system_drive) {
  auto full = files.full_path(value);
  if (!full) return base::Unexpected(not_found(value, full.error()));
  // The rules below judge the place the files really lie in, so links and junctions on the way
  // are followed first; the clean then works on that place alone.
  auto resolved = files.resolved_path(*full);
  if (!resolved) return base::Unexpected(not_found(value, resolved.error()));
  std::string folder = std::move(*resolved);
  if (folder.starts_with("\\\\?\\UNC\\")) {
    folder = "\\\\" + folder.substr(8);
  } else if (folder.starts_with("\\\\?\\")) {
    folder.erase(0, 4);
  }
  folder = without_trailing_separators(std::move(folder));
  if (folder.size() == 2 && folder[1] == ':') folder += '\\';  // a drive's root as "C:\"
  if (folder.size() < 3 || folder[1] != ':' || folder[2] != '\\') {
    return base::Unexpected(refused(folder + " is not a folder of a local drive"));
  }
  // What was followed is checked again as it is now: a link put in its place since then is
  // refused rather than followed.
  for (std::size_t end = folder.find('\\', 3);; end = folder.find('\\', end + 1)) {
    const std::string step = folder.substr(0, end);
    auto metadata = files.metadata(step, windows::LinkMode::no_follow);
    if (!metadata) return base::Unexpected(refused(step + ": " + metadata.error().display()));
    if (metadata->is_reparse_point()) {
      return base::Unexpected(refused(step + " is a link or junction"));
    }
    if (end == std::string::npos) {
      if (!metadata->is_directory()) return base::Unexpected(refused(folder + " is not a folder"));
      break;
    }
  }
  const std::vector<std::string> protected_dirs = protected_cleanup_directories(system_drive);
  ScanResult as_target;
  as_target.path = folder;
  as_target.is_directory = true;
  if (auto checked = validate_cleanup_target(as_target, protected_dirs); !checked) {
    return base::Unexpected(refused(checked.error().display()));
  }
  if (auto refusal = folder_rule_refusal(ascii_lowered(folder), folder, protected_dirs)) {
    return base::Unexpected(refused(std::move(*refusal)));
  }
  return folder;
}

base::Result<std::string, std::string> locate_temp_folder(windows::FileSystem& files,
                                                          windows::Environment& environment) {
  std::optional<std::string> system_drive;
  if (auto drive = environment.get("SystemDrive"); drive && *drive && !(*drive)->empty()) {
    system_drive = **drive;
  }
  for (std::string_view name : {"TEMP", "TMP"}) {
    auto value = environment.get(name);
    if (!value) {
      PELMOR_LOG_ERROR(kTarget, "Failed to get temp folder path: {}: {}", name,
                       value.error().display());
      continue;
    }
    if (!*value || (*value)->empty()) {
      PELMOR_LOG_ERROR(kTarget, "Failed to get temp folder path: {} is not set", name);
      continue;
    }
    auto folder = usable_temp_folder(files, **value, system_drive);
    if (folder) return std::move(*folder);
    if (folder.error().exists) {
      PELMOR_LOG_ERROR(kTarget, "Temp folder path exists but is not accessible: {}",
                       folder.error().reason);
    } else {
      PELMOR_LOG_ERROR(kTarget, "Failed to get temp folder path: {}", folder.error().reason);
    }
  }
  return base::Unexpected(std::string(kNotLocated));
}

QuickCleanResult clean_temp_folder_files(windows::FileSystem& files, const std::string& folder) {
  QuickCleanResult result;
  auto entries = files.list_directory(folder);
  if (!entries) {
    PELMOR_LOG_ERROR(kTarget, "Temp folder path exists but is not accessible: {}: {}", folder,
                     entries.error().display());
    return result;
  }
  std::uint64_t found = 0;
  for (const windows::DirectoryEntry& entry : *entries) {
    // Only the folder's own files: what lies below, and what links point to, stays.
    if (entry.is_directory() || entry.is_name_surrogate()) continue;
    ++found;
    const std::string path = folder + "\\" + entry.name;
    if (entry.name_replaced) {
      // The listed name names no file, so nothing can be opened by it.
      PELMOR_LOG_ERROR(kTarget, "Error during file deletion: {}: the name is not valid UTF-16",
                       path);
      result.failed_paths.push_back(path);
      continue;
    }
    auto removed = delete_file_checked(files, path);
    if (!removed) {
      PELMOR_LOG_ERROR(kTarget, "Error during file deletion: {}: {}", path,
                       removed.error().display());
      result.failed_paths.push_back(path);
      continue;
    }
    result.bytes_freed = entry.size > std::numeric_limits<std::uint64_t>::max() - result.bytes_freed
                             ? std::numeric_limits<std::uint64_t>::max()
                             : result.bytes_freed + entry.size;
  }
  result.files_removed = found - result.failed_paths.size();
  return result;
}

asio::awaitable<base::Result<QuickCleanResult, std::string>> cleanup_temp_folder(
    commands::AppHandle app) {
  const std::shared_ptr<windows::Machine> machine = app.state().get<windows::Machine>();
  if (!machine) co_return base::Unexpected(std::string("No machine to clean"));
  const auto job = [&]() -> base::Result<QuickCleanResult, std::string> {
    auto folder = locate_temp_folder(machine->file_system(), machine->environment());
    if (!folder) return base::Unexpected(std::move(folder.error()));
    PELMOR_LOG_DEBUG(kTarget, "Starting temp folder cleanup at: {}", *folder);
    return clean_temp_folder_files(machine->file_system(), *folder);
  };
  auto ran = co_await runtime::run_blocking(std::ref(job));
  if (!ran) co_return base::Unexpected("Quick clean task failed: " + ran.error().message);
  if (!*ran) co_return base::Unexpected(std::move(ran->error()));
  QuickCleanResult result = std::move(**ran);
  if (result.files_removed > 0) {
    auto stored = co_await persist_cleaner_history_entry(temp_history_entry(result), app);
    if (!stored) {
      PELMOR_LOG_DEBUG(kTarget, "Failed to save temp cleaner history entry: {}",
                       stored.error().display());
    }
  }
  co_return result;
}

void register_quick_clean(commands::Registrar& commands, commands::AppHandle& app) {
  app.state().manage<context::QuickClean>(std::make_shared<TempFolderQuickClean>());
  commands.add("cleanup_temp_folder", {"app"},
               [](commands::AppHandle app) { return cleanup_temp_folder(std::move(app)); });
}

}  // namespace pelmor::cleaner
