#include "features/uninstaller/leftovers/search.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <unordered_set>
#include <utility>

#include "context/context.hpp"
#include "core/base/unicode.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "core/runtime/parallel.hpp"
#include "core/windows/destructive_paths.hpp"
#include "core/windows/machine.hpp"
#include "features/uninstaller/applications/software/cache.hpp"
#include "features/uninstaller/applications/software/commands.hpp"
#include "features/uninstaller/leftovers/cleanup.hpp"
#include "features/uninstaller/leftovers/detectors.hpp"
#include "features/uninstaller/leftovers/filesystem.hpp"
#include "features/uninstaller/leftovers/user_scope.hpp"

namespace pelmor::uninstaller {
namespace {

constexpr std::string_view kSearchLogTarget = "pelmor::uninstaller::leftovers::search";

}  // namespace

std::vector<CleanupItem> run_extra_leftover_detectors(
    windows::FileSystem& files, const LeftoverFolders& folders, const InstalledSoftware& target,
    const std::vector<InstalledSoftware>& installed) {
  std::vector<std::unique_ptr<LeftoverDetector>> detectors;
  detectors.push_back(
      std::make_unique<ShortcutLeftoverDetector>(list_shortcut_files(files, folders)));
  detectors.push_back(std::make_unique<PrefetchLeftoverDetector>(files, folders.system.windows));
  for (auto& detector : detectors) detector->prepare(installed);
  std::vector<CleanupItem> items;
  std::unordered_set<std::string> seen;
  for (auto& detector : detectors) {
    for (CleanupItem& item : detector->detect(target)) {
      if (!seen.insert(item.path).second) continue;
      items.push_back(std::move(item));
    }
  }
  return items;
}

std::vector<InstalledSoftware> merge_installed_records(
    std::vector<InstalledSoftware> now, const std::vector<InstalledSoftware>& listed) {
  std::unordered_set<std::string> ids;
  for (const InstalledSoftware& record : now) ids.insert(base::ascii_lowered(record.id));
  for (const InstalledSoftware& record : listed) {
    if (!record.id.empty() && ids.contains(base::ascii_lowered(record.id))) continue;
    now.push_back(record);
  }
  return now;
}

namespace {

// The search for a record the caller found: everything after the look-up of the target. With
// `score_unlisted`, a record missing from the installed products (one removed since) is added
// to the walk's copy so that its candidates are scored, and those that resemble other products
// dropped, as they were while it was listed; otherwise they all score 0.
asio::awaitable<UninstallerResult<std::vector<CleanupItem>>> search_leftovers_of(
    commands::AppHandle app, const InstalledSoftware& record, bool score_unlisted) {
  PELMOR_LOG_INFO(kSearchLogTarget, "Searching for leftover files of: {}", record.name);

  auto listed = co_await get_installed_software(app);
  if (!listed) co_return base::Unexpected(std::move(listed.error()));
  const std::shared_ptr<windows::Machine> machine = app.state().get<windows::Machine>();
  if (!machine) {
    co_return base::Unexpected(
        UninstallerError::from_app_error(core::AppError::unexpected("Machine not available")));
  }
  // The other products, whose folders the search keeps and whose names lower its scores, are
  // taken from the registry as it is now: the installed list lies in the data folder, which any
  // process of the user can write, so a product dropped there would lose its folders.
  const auto context = app.state().get<context::AppContext>();
  const base::Clock& clock = context ? context->clock() : base::system_clock();
  const SoftwareScanMachine registry_scan{machine, clock};
  const auto read = [&]() { return read_uninstall_records_now(registry_scan); };
  auto records = co_await runtime::run_blocking(std::ref(read));
  if (!records) {
    co_return base::Unexpected(
        UninstallerError::operation("Leftover scan failed: " + records.error().message));
  }
  std::vector<InstalledSoftware> merged = merge_installed_records(std::move(*records), *listed);
  const bool listed_by_name = std::ranges::any_of(merged, [&](const InstalledSoftware& app) {
    return base::equals_ignoring_ascii_case(app.name, record.name);
  });
  if (score_unlisted && !listed_by_name) merged.push_back(record);
  const auto installed = std::make_shared<const std::vector<InstalledSoftware>>(std::move(merged));
  // The folders are judged where they really lie, which asks the file system and the registry.
  const auto gather = [&]() { return leftover_folders(*machine); };
  auto gathered = co_await runtime::run_blocking(std::ref(gather));
  if (!gathered) {
    co_return base::Unexpected(
        UninstallerError::operation("Leftover scan failed: " + gathered.error().message));
  }
  const LeftoverFolders folders = std::move(*gathered);

  const auto started = std::chrono::steady_clock::now();
  PELMOR_LOG_DEBUG(kSearchLogTarget, "Starting leftover scan for '{}' at {}", record.name,
                   std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count());
  const auto walk = [&]() {
    return scan_leftover_roots({machine->file_system(), runtime::default_parallel_pool(), folders},
                               record.name, installed);
  };
  auto walked = co_await runtime::run_blocking(std::ref(walk));
  if (!walked) {
    co_return base::Unexpected(
        UninstallerError::operation("Leftover scan failed: " + walked.error().message));
  }
  LeftoverScanResult scan = std::move(*walked);
  PELMOR_LOG_DEBUG(kSearchLogTarget, "Directory scan completed, found {} items", scan.items.size());

  // The detectors list folders too: they run on the pool for blocking work as well.
  const auto detect = [&]() {
    return run_extra_leftover_detectors(machine->file_system(), folders, record, *installed);
  };
  auto detected = co_await runtime::run_blocking(std::ref(detect));
  if (!detected) {
    co_return base::Unexpected(
        UninstallerError::operation("Leftover scan failed: " + detected.error().message));
  }
  std::vector<CleanupItem> items = std::move(scan.items);
  for (CleanupItem& item : *detected) {
    if (!scan.item_paths.insert(windows::guard_key(item.path)).second) continue;
    assign_confidence_level(item, record, *installed);
    items.push_back(std::move(item));
  }

  // A scan root, a shared or known folder, another product's folder or the like is never a
  // candidate, nor is a folder that holds one, whatever its name.
  const std::vector<std::string> protected_folders = leftover_protected_folders(
      folders, machine->known_folders(), machine->file_system(), installed.get(), &record);
  std::erase_if(items, [&](const CleanupItem& item) {
    return item.confidence < 0 || is_or_holds_protected_folder(item.path, protected_folders);
  });
  if (!is_machine_wide_entry(record.id)) {
    // The user's own hive named this entry: nothing another product claims is offered, and only
    // what lies in the profile (the known folder, not a variable) is pre-selected.
    const std::optional<std::string>& profile = folders.system.own_profile;
    if (!profile) {
      PELMOR_LOG_WARN(kSearchLogTarget,
                      "Cannot tell the user's profile folder; no leftover item is pre-selected");
    }
    const PerUserLeftoverRules rules(
        record, *installed, *machine, profile,
        leftover_protected_folders(folders, machine->known_folders(), machine->file_system()));
    rules.apply(items);
  }
  std::ranges::stable_sort(items, std::ranges::greater{}, &CleanupItem::confidence);
  if (items.size() > kMaxLeftoverItems) {
    items.resize(kMaxLeftoverItems);
    PELMOR_LOG_INFO(kSearchLogTarget, "Limited results to top 50 items by confidence");
  }
  std::size_t high = 0;
  std::size_t medium = 0;
  std::size_t low = 0;
  for (const CleanupItem& item : items) {
    if (item.confidence >= 10) {
      ++high;
    } else if (item.confidence >= 5) {
      ++medium;
    } else {
      ++low;
    }
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  PELMOR_LOG_INFO(kSearchLogTarget,
                  "Found {} leftover items for {} in {}ms (High: {}, Medium: {}, Low: {})",
                  items.size(), record.name, elapsed.count(), high, medium, low);
  co_return items;
}

}  // namespace

asio::awaitable<UninstallerResult<std::vector<CleanupItem>>> search_leftovers(
    commands::AppHandle app, SoftwareTarget target) {
  const InstalledSoftwareService service = InstalledSoftwareService::of(app);
  auto found = co_await service.find_installed_software(std::move(target));
  if (!found)
    co_return base::Unexpected(UninstallerError::from_app_error(std::move(found.error())));
  const InstalledSoftware record = std::move(*found);
  auto items = co_await search_leftovers_of(app, record, false);
  if (items) leftover_findings_of(app.state())->record(*items);
  co_return items;
}

asio::awaitable<std::size_t> confirm_restored_leftovers(commands::AppHandle app,
                                                        SoftwareTarget target,
                                                        const std::vector<CleanupItem>& restored) {
  const std::shared_ptr<LeftoverFindings> findings = leftover_findings_of(app.state());
  std::vector<const CleanupItem*> unknown;
  for (const CleanupItem& item : restored) {
    // Only what a deletion would act on is worth a search.
    if (!item.selected || (item.type != "file" && item.type != "directory")) continue;
    if (!findings->contains(item.path, item.type)) unknown.push_back(&item);
  }
  if (unknown.empty()) co_return std::size_t{0};
  if (base::trim_white_space(target.name).empty()) co_return std::size_t{0};
  // The record as the installed list has it (its uninstall string leads the prefetch detector);
  // once the product is gone, only its name: what the workflow's file says is never taken as a
  // path, only as the name the search looks for, as any registry entry's name would be.
  InstalledSoftware record;
  const InstalledSoftwareService service = InstalledSoftwareService::of(app);
  if (auto found = co_await service.find_installed_software(target)) {
    record = std::move(*found);
  } else {
    record.id = target.id;
    record.name = target.name;
  }
  auto fresh = co_await search_leftovers_of(app, record, true);
  if (!fresh) {
    PELMOR_LOG_WARN(kSearchLogTarget, "Failed to confirm restored leftover items: {}",
                    fresh.error().display());
    co_return std::size_t{0};
  }
  std::vector<CleanupItem> confirmed;
  for (const CleanupItem* item : unknown) {
    const bool again = std::ranges::any_of(*fresh, [&](const CleanupItem& now) {
      return now.path == item->path && now.type == item->type;
    });
    if (again) confirmed.push_back(*item);
  }
  findings->record(confirmed);
  PELMOR_LOG_DEBUG(kSearchLogTarget, "Confirmed {} of {} restored leftover items", confirmed.size(),
                   unknown.size());
  co_return confirmed.size();
}

}  // namespace pelmor::uninstaller
