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
#include "core/windows/destructive_paths.hpp"
#include "core/windows/machine.hpp"
#include "features/cleaner/cleanup/file_cleaner.hpp"
#include "features/cleaner/cleanup/target_guard.hpp"
#include "features/cleaner/history/cleaner_history.hpp"

namespace pelmor::cleaner {
namespace {

constexpr std::string_view kQuickCleanTarget = "pelmor::features::cleaner::quick_clean";
constexpr std::string_view kNotLocated = "Could not locate temp folder";

UnusableTempFolder refused(std::string reason) { return {true, std::move(reason)}; }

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

TempFolderRules temp_folder_rules(windows::Machine& machine) {
  windows::Environment& environment = machine.environment();
  TempFolderRules rules;
  if (auto drive = environment.get_strict("SystemDrive"); drive && *drive && !(*drive)->empty()) {
    rules.system_drive = **drive;
  }
  rules.folders = windows::system_folders(machine);
  return rules;
}

base::Result<std::string, UnusableTempFolder> usable_temp_folder(windows::FileSystem& files,
                                                                 std::string_view value,
                                                                 const TempFolderRules& rules) {
  if (auto text = windows::destructive_path_text(value); !text) {
    return base::Unexpected(refused(std::move(text.error())));
  }
  auto target = windows::destructive_path(files, value);
  if (!target) return base::Unexpected(UnusableTempFolder{false, std::move(target.error())});
  const std::string folder = target->path;
  if (folder.size() < 3 || folder[1] != ':' || folder[2] != '\\') {
    return base::Unexpected(refused(folder + " is not a folder of a local drive"));
  }
  // The folder is emptied where its name says it is: a link or junction on the way or at the
  // folder itself could lead the clean anywhere, so it is refused, not followed.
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
  if (target->through_link()) {
    return base::Unexpected(refused(folder + " is reached through a link or junction: it lies in " +
                                    target->final_path));
  }
  const std::vector<std::string> protected_dirs =
      protected_cleanup_directories(rules.system_drive, rules.folders);
  ScanResult as_target;
  as_target.path = folder;
  as_target.is_directory = true;
  if (auto checked = validate_cleanup_target(as_target, protected_dirs); !checked) {
    return base::Unexpected(refused(checked.error().display()));
  }
  if (auto refusal = windows::user_folder_refusal(files, folder, rules.folders,
                                                  windows::UserFolderUse::temporary)) {
    return base::Unexpected(refused(std::move(*refusal)));
  }
  return folder;
}

base::Result<std::string, std::string> locate_temp_folder(windows::FileSystem& files,
                                                          windows::Environment& environment,
                                                          const TempFolderRules& rules) {
  for (std::string_view name : {"TEMP", "TMP"}) {
    auto value = environment.get_strict(name);
    if (!value) {
      PELMOR_LOG_ERROR(kQuickCleanTarget, "Failed to get temp folder path: {}: {}", name,
                       value.error().display());
      continue;
    }
    if (!*value || (*value)->empty()) {
      PELMOR_LOG_ERROR(kQuickCleanTarget, "Failed to get temp folder path: {} is not set", name);
      continue;
    }
    auto folder = usable_temp_folder(files, **value, rules);
    if (folder) return std::move(*folder);
    if (folder.error().exists) {
      PELMOR_LOG_ERROR(kQuickCleanTarget, "Temp folder path exists but is not accessible: {}",
                       folder.error().reason);
    } else {
      PELMOR_LOG_ERROR(kQuickCleanTarget, "Failed to get temp folder path: {}",
                       folder.error().reason);
    }
  }
  return base::Unexpected(std::string(kNotLocated));
}

QuickCleanResult clean_temp_folder_files(windows::FileSystem& files, const std::string& folder) {
  QuickCleanResult result;
  auto entries = files.list_directory(folder);
  if (!entries) {
    PELMOR_LOG_ERROR(kQuickCleanTarget, "Temp folder path exists but is not accessible: {}: {}",
                     folder, entries.error().display());
    return result;
  }
  for (const windows::DirectoryEntry& entry : *entries) {
    // Only the folder's own files, and its links as themselves: what lies below, and what links
    // point to, stays.
    if (entry.is_directory() && !entry.is_name_surrogate()) continue;
    const std::string path = folder + "\\" + entry.name;
    if (entry.name_replaced) {
      // The listed name names no file, so nothing can be opened by it.
      PELMOR_LOG_ERROR(kQuickCleanTarget,
                       "Error during file deletion: {}: the name is not valid UTF-16", path);
      result.failed_paths.push_back(path);
      continue;
    }
    if (auto text = windows::destructive_path_text(path); !text) {
      // "x." or "x " would be opened as "x", another file.
      PELMOR_LOG_ERROR(kQuickCleanTarget, "Error during file deletion: {}", text.error());
      result.failed_paths.push_back(path);
      continue;
    }
    auto removed = delete_file_checked(files, path);
    if (!removed) {
      PELMOR_LOG_ERROR(kQuickCleanTarget, "Error during file deletion: {}: {}", path,
                       removed.error().display());
      result.failed_paths.push_back(path);
      continue;
    }
    // A link goes as itself and holds no bytes of its own: it is not one of the files counted.
    if (entry.is_name_surrogate()) continue;
    ++result.files_removed;
    result.bytes_freed = entry.size > std::numeric_limits<std::uint64_t>::max() - result.bytes_freed
                             ? std::numeric_limits<std::uint64_t>::max()
                             : result.bytes_freed + entry.size;
  }
  return result;
}

asio::awaitable<base::Result<QuickCleanResult, std::string>> cleanup_temp_folder(
    commands::AppHandle app) {
  const std::shared_ptr<windows::Machine> machine = app.state().get<windows::Machine>();
  if (!machine) co_return base::Unexpected(std::string("No machine to clean"));
  const auto job = [&]() -> base::Result<QuickCleanResult, std::string> {
    auto folder = locate_temp_folder(machine->file_system(), machine->environment(),
                                     temp_folder_rules(*machine));
    if (!folder) return base::Unexpected(std::move(folder.error()));
    PELMOR_LOG_DEBUG(kQuickCleanTarget, "Starting temp folder cleanup at: {}", *folder);
    return clean_temp_folder_files(machine->file_system(), *folder);
  };
  auto ran = co_await runtime::run_blocking(std::ref(job));
  if (!ran) co_return base::Unexpected("Quick clean task failed: " + ran.error().message);
  if (!*ran) co_return base::Unexpected(std::move(ran->error()));
  QuickCleanResult result = std::move(**ran);
  if (result.files_removed > 0) {
    auto stored = co_await persist_cleaner_history_entry(temp_history_entry(result), app);
    if (!stored) {
      PELMOR_LOG_DEBUG(kQuickCleanTarget, "Failed to save temp cleaner history entry: {}",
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
