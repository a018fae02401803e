#include "features/uninstaller/leftovers/cleanup.hpp"

#include <atomic>
#include <algorithm>
#include <limits>
#include <span>
#include <utility>

#include "context/booster_history.hpp"
#include "core/base/unicode.hpp"
#include "core/diagnostics/redaction.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "core/runtime/parallel.hpp"
#include "core/windows/destructive_paths.hpp"
#include "core/windows/machine.hpp"
#include "core/windows/path_text.hpp"
#include "core/windows/tree_removal.hpp"
#include "features/uninstaller/applications/software/commands.hpp"
#include "features/uninstaller/leftovers/confidence.hpp"
#include "features/uninstaller/leftovers/detectors.hpp"
#include "features/uninstaller/leftovers/filesystem.hpp"

namespace pelmor::uninstaller {
namespace {

constexpr std::string_view kCleanupLogTarget = "pelmor::uninstaller::leftovers::cleanup";

void cleanup_saturating_add(std::atomic<std::uint32_t>& counter) {
  std::uint32_t now = counter.load();
  while (now != std::numeric_limits<std::uint32_t>::max() &&
         !counter.compare_exchange_weak(now, now + 1)) {
  }
}

void cleanup_add_bytes(std::atomic<std::uint64_t>& bytes, std::uint64_t more) {
  std::uint64_t now = bytes.load();
  while (!bytes.compare_exchange_weak(
      now, more > std::numeric_limits<std::uint64_t>::max() - now
               ? std::numeric_limits<std::uint64_t>::max()
               : now + more)) {
  }
}

bool cleanup_is_gone(const windows::WindowsError& error) {
  return error.win32_code() == windows::kErrorFileNotFound ||
         error.win32_code() == windows::kErrorPathNotFound;
}

std::string cleanup_redacted(std::string_view path) { return core::redact_user_paths(path); }

}  // namespace

void assign_confidence_level(CleanupItem& item, const InstalledSoftware& target,
                             const std::vector<InstalledSoftware>& installed) {
  LeftoverScore score = score_leftover_candidate(item.path, item.name, target, installed,
                                                 leftover_path_depth(item.path));
  item.confidence = score.score;
  item.confidence_level = std::string(confidence_level_for(score.score));
  item.matched_apps = std::move(score.matched_apps);
}

void LeftoverFindings::record(const std::vector<CleanupItem>& items) {
  const std::lock_guard lock(mutex_);
  for (const CleanupItem& item : items) items_[item.path] = item.type;
}

bool LeftoverFindings::contains(std::string_view path, std::string_view type) const {
  const std::lock_guard lock(mutex_);
  const auto found = items_.find(std::string(path));
  return found != items_.end() && found->second == type;
}

void LeftoverFindings::forget(std::string_view path) {
  const std::lock_guard lock(mutex_);
  items_.erase(std::string(path));
}

std::shared_ptr<LeftoverFindings> leftover_findings_of(commands::ManagedState& state) {
  if (auto found = state.get<LeftoverFindings>()) return found;
  state.manage(std::make_shared<LeftoverFindings>());
  return state.get<LeftoverFindings>();
}

namespace {

constexpr std::string_view kCleanupProgramFilesRoots[] = {
    "C:\\Program Files", "C:\\Program Files (x86)", "%ProgramFiles%", "%ProgramFiles(x86)%",
    "%ProgramW6432%"};
constexpr std::string_view kCleanupProgramDataRoots[] = {"C:\\ProgramData", "%ProgramData%",
                                                         "%ALLUSERSPROFILE%"};
constexpr std::string_view kCleanupLocalRoots[] = {"%USERPROFILE%\\AppData\\Local",
                                                   "%LOCALAPPDATA%"};
constexpr std::string_view kCleanupRoamingRoots[] = {"%USERPROFILE%\\AppData\\Roaming",
                                                     "%APPDATA%"};
constexpr std::string_view kCleanupLocalLowRoots[] = {"%USERPROFILE%\\AppData\\LocalLow"};

std::span<const std::string_view> cleanup_roots_of(SharedFolderBase base) {
  switch (base) {
    case SharedFolderBase::program_files: return kCleanupProgramFilesRoots;
    case SharedFolderBase::program_data: return kCleanupProgramDataRoots;
    case SharedFolderBase::local: return kCleanupLocalRoots;
    case SharedFolderBase::roaming: return kCleanupRoamingRoots;
    case SharedFolderBase::local_low: return kCleanupLocalLowRoots;
  }
  return {};
}

}  // namespace

bool is_or_holds_protected_folder(std::string_view path,
                                  const std::vector<std::string>& protected_folders) {
  const std::string key = windows::guard_key(path);
  return std::ranges::any_of(protected_folders, [&](const std::string& folder) {
    return windows::key_is_or_inside(folder, key);
  });
}

std::vector<std::string> leftover_protected_folders(const LeftoverFolders& folders,
                                                    windows::KnownFolders& known_folders,
                                                    windows::FileSystem& files,
                                                    const std::vector<InstalledSoftware>* installed,
                                                    const InstalledSoftware* target) {
  std::vector<std::string> keys;
  for (std::string_view root : kLeftoverScanRoots) {
    const std::optional<std::string> expanded = folders.expand(root);
    if (!expanded) continue;
    for (std::optional<std::string_view> at = std::string_view(*expanded); at;
         at = windows::path_parent(*at)) {
      windows::add_protected(keys, *at);
    }
  }
  for (const std::string& folder : shortcut_folders(folders)) {
    windows::add_protected(keys, folder);
  }
  if (const std::optional<std::string>& profile = folders.system.own_profile) {
    windows::add_protected(keys, windows::path_join(*profile, "Desktop"));
    windows::add_protected(keys, windows::path_join(*profile, "Documents"));
  }
  if (const std::optional<std::string>& windir = folders.system.windows) {
    windows::add_protected(keys, windows::path_join(*windir, "Prefetch"));
  }
  // Every folder the facility names, the user's own ones too: protecting more is never a risk.
  for (windows::KnownFolder folder : windows::kKnownFolders) {
    if (auto path = known_folders.path(folder)) windows::add_protected(keys, *path);
  }
  if (auto temp = known_folders.temporary_directory()) windows::add_protected(keys, *temp);
  for (const SharedLeftoverFolder& shared : kSharedLeftoverFolders) {
    for (std::string_view root : cleanup_roots_of(shared.base)) {
      if (auto expanded = folders.expand(root)) {
        windows::add_protected(keys, windows::path_join(*expanded, shared.name));
      }
    }
  }
  if (installed) {
    for (const InstalledSoftware& app : *installed) {
      // The product being removed is the one whose folder is looked for.
      if (target && app.id == target->id && app.name == target->name) continue;
      for (std::string& key : product_folder_keys(files, app.location)) {
        windows::add_protected(keys, key);
      }
    }
  }
  return keys;
}

bool is_safe_leftover_path(std::string_view path, const LeftoverFolders& folders) {
  if (!windows::path_is_absolute(path)) return false;
  if (windows::path_components(path).size() < 3) return false;
  if (!windows::path_parent(path)) return false;
  const std::string lowered = base::to_full_lowercase(path);
  // With a backslash appended, a protected folder itself ("c:\recovery") is caught too.
  if (is_protected_system_path(lowered + "\\")) return false;
  if (const std::optional<std::string>& windir = folders.system.windows) {
    const std::string w = base::to_full_lowercase(*windir);
    if (lowered == w || lowered.starts_with(w + "\\")) return false;
  }
  for (const std::optional<std::string>* folder :
       {&folders.system.program_files, &folders.system.program_files_x86,
        &folders.system.program_data, &folders.system.own_profile}) {
    if (*folder && lowered == base::to_full_lowercase(**folder)) return false;
  }
  return true;
}

DeleteLeftoversResult run_leftover_deletion_job(windows::FileSystem& files,
                                                runtime::ParallelPool& pool,
                                                std::vector<DeletionCandidate> candidates,
                                                std::uint32_t skipped,
                                                LeftoverFindings* findings) {
  std::atomic<std::uint32_t> deleted{0};
  std::atomic<std::uint32_t> failed{0};
  std::atomic<std::uint32_t> skipped_count{skipped};
  std::atomic<std::uint64_t> bytes{0};
  const auto fail = [&](const DeletionCandidate& candidate, const windows::WindowsError& error) {
    cleanup_saturating_add(failed);
    PELMOR_LOG_ERROR(kCleanupLogTarget, "Failed to delete {}: {}",
                     cleanup_redacted(candidate.path), error.display());
  };
  const auto gone = [&](const DeletionCandidate& candidate) {
    cleanup_saturating_add(deleted);
    if (findings) findings->forget(candidate.path);
  };
  pool.map(candidates, [&](DeletionCandidate& candidate) {
    auto meta = files.metadata(candidate.path, windows::LinkMode::no_follow);
    if (!meta) {
      if (cleanup_is_gone(meta.error())) {
        gone(candidate);
      } else {
        fail(candidate, meta.error());
      }
      return 0;
    }
    // The path as the search reported it must already be the entry's long form: an 8.3 or any
    // other second spelling is not deleted.
    auto long_form = files.long_path(candidate.path);
    if (!long_form) {
      fail(candidate, long_form.error());
      return 0;
    }
    const std::string canonical = windows::without_extended_prefix(std::move(*long_form));
    if (base::case_fold(canonical) != base::case_fold(candidate.path)) {
      cleanup_saturating_add(skipped_count);
      PELMOR_LOG_WARN(kCleanupLogTarget, "Skipping unsafe cleanup path: {}",
                      cleanup_redacted(candidate.path));
      return 0;
    }
    std::uint64_t size = 0;
    base::Result<void, windows::WindowsError> removed;
    if (candidate.is_directory) {
      if (meta->is_reparse_point()) {
        // A folder swapped for a link or junction since the search: neither it nor what it
        // leads to is touched.
        removed = base::Unexpected(windows::windows_error(windows::kErrorReparsePointEncountered));
      } else if (!meta->is_directory()) {
        removed = base::Unexpected(windows::windows_error(windows::kErrorDirectoryExpected));
      } else {
        removed = windows::remove_tree(files, canonical);
      }
    } else if (meta->is_directory() && !meta->is_reparse_point()) {
      removed = base::Unexpected(windows::windows_error(windows::kErrorDirectoryExpected));
    } else {
      // A link goes as itself and frees nothing of what it points to.
      size = meta->is_reparse_point() ? 0 : meta->size;
      removed = windows::delete_file_checked(files, canonical);
    }
    if (!removed) {
      fail(candidate, removed.error());
      return 0;
    }
    cleanup_add_bytes(bytes, size);
    gone(candidate);
    PELMOR_LOG_DEBUG(kCleanupLogTarget, "Deleted: {}", candidate.path);
    return 0;
  });
  return {deleted.load(), failed.load(), skipped_count.load(), bytes.load()};
}

asio::awaitable<UninstallerResult<DeleteLeftoversResult>> delete_leftovers(
    commands::AppHandle app, std::vector<CleanupItem> items) {
  std::vector<std::string> keys{"uninstaller", "uninstaller_software"};
  auto allowed = co_await context::require_feature_flag(app, std::move(keys));
  if (!allowed) co_return base::Unexpected(UninstallerError::from_app_error(allowed.error()));
  PELMOR_LOG_DEBUG(kCleanupLogTarget, "Deleting {} leftover items", items.size());
  const std::shared_ptr<windows::Machine> machine = app.state().get<windows::Machine>();
  if (!machine) {
    co_return base::Unexpected(
        UninstallerError::from_app_error(core::AppError::unexpected("Machine not available")));
  }
  const std::shared_ptr<LeftoverFindings> findings = leftover_findings_of(app.state());
  // The folders are judged where they really lie, which asks the file system and the registry.
  const auto gather = [&]() { return leftover_folders(*machine); };
  auto gathered = co_await runtime::run_blocking(std::ref(gather));
  if (!gathered) {
    co_return base::Unexpected(
        UninstallerError::operation("Leftover cleanup task panicked: " + gathered.error().message));
  }
  const LeftoverFolders folders = std::move(*gathered);
  const std::vector<std::string> protected_folders =
      leftover_protected_folders(folders, machine->known_folders(), machine->file_system());
  std::vector<DeletionCandidate> candidates;
  std::uint32_t skipped = 0;
  for (CleanupItem& item : items) {
    if (!item.selected || (item.type != "file" && item.type != "directory")) continue;
    bool safe = is_safe_leftover_path(item.path, folders);
    if (safe) {
      // Only the canonical text: full, no "/", "..", "\\?\", trailing separator, dot or space.
      auto text = windows::destructive_path_text(item.path);
      safe = text && base::case_fold(*text) == base::case_fold(item.path) &&
             !windows::is_path_root(*text);
      if (safe) safe = !is_or_holds_protected_folder(*text, protected_folders);
    }
    // Only what this process's searches reported, as the kind they reported.
    if (safe) safe = findings->contains(item.path, item.type);
    if (!safe) {
      if (skipped != std::numeric_limits<std::uint32_t>::max()) ++skipped;
      PELMOR_LOG_WARN(kCleanupLogTarget, "Skipping unsafe cleanup path: {}",
                      cleanup_redacted(item.path));
      continue;
    }
    candidates.push_back({std::move(item.path), item.type == "directory"});
  }
  PELMOR_LOG_DEBUG(kCleanupLogTarget, "Deleting {} file/directory items in parallel",
                   candidates.size());
  const auto job = [&]() {
    return run_leftover_deletion_job(machine->file_system(), runtime::default_parallel_pool(),
                                     std::move(candidates), skipped, findings.get());
  };
  auto ran = co_await runtime::run_blocking(std::ref(job));
  if (!ran) {
    co_return base::Unexpected(
        UninstallerError::operation("Leftover cleanup task panicked: " + ran.error().message));
  }
  const DeleteLeftoversResult result = *ran;
  PELMOR_LOG_INFO(kCleanupLogTarget,
                  "Leftover cleanup complete: {} deleted, {} failed, {} skipped, {} bytes freed",
                  result.deleted_count, result.failed_count, result.skipped_count,
                  result.bytes_freed);
  auto cleared = co_await clear_installed_software_snapshots(app);
  if (!cleared) {
    PELMOR_LOG_WARN(kCleanupLogTarget, "Failed to clear software cache after cleanup: {}",
                    cleared.error().display());
  }
  co_return result;
}

}  // namespace pelmor::uninstaller
