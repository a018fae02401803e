#include "features/uninstaller/leftovers/search.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <unordered_set>
#include <utility>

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

namespace pelmor::uninstaller {
namespace {

constexpr std::string_view kSearchLogTarget = "pelmor::uninstaller::leftovers::search";

}  // namespace

std::vector<CleanupItem> run_extra_leftover_detectors(windows::FileSystem& files,
                                                      windows::Environment& environment,
                                                      const InstalledSoftware& target,
                                                      const std::vector<InstalledSoftware>& installed) {
  std::vector<std::unique_ptr<LeftoverDetector>> detectors;
  detectors.push_back(
      std::make_unique<ShortcutLeftoverDetector>(list_shortcut_files(files, environment)));
  detectors.push_back(std::make_unique<PrefetchLeftoverDetector>(files, environment));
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

asio::awaitable<UninstallerResult<std::vector<CleanupItem>>> search_leftovers(
    commands::AppHandle app, SoftwareTarget target) {
  const InstalledSoftwareService service = InstalledSoftwareService::of(app);
  auto found = co_await service.find_installed_software(std::move(target));
  if (!found) co_return base::Unexpected(UninstallerError::from_app_error(std::move(found.error())));
  const InstalledSoftware record = std::move(*found);
  PELMOR_LOG_INFO(kSearchLogTarget, "Searching for leftover files of: {}", record.name);

  auto listed = co_await get_installed_software(app);
  if (!listed) co_return base::Unexpected(std::move(listed.error()));
  const auto installed =
      std::make_shared<const std::vector<InstalledSoftware>>(std::move(*listed));

  const std::shared_ptr<windows::Machine> machine = app.state().get<windows::Machine>();
  if (!machine) {
    co_return base::Unexpected(
        UninstallerError::from_app_error(core::AppError::unexpected("Machine not available")));
  }
  const auto started = std::chrono::steady_clock::now();
  PELMOR_LOG_DEBUG(kSearchLogTarget, "Starting leftover scan for '{}' at {}", record.name,
                   std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count());
  const auto walk = [&]() {
    return scan_leftover_roots({machine->file_system(), machine->environment(),
                                runtime::default_parallel_pool()},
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
    return run_extra_leftover_detectors(machine->file_system(), machine->environment(), record,
                                        *installed);
  };
  auto detected = co_await runtime::run_blocking(std::ref(detect));
  if (!detected) {
    co_return base::Unexpected(
        UninstallerError::operation("Leftover scan failed: " + detected.error().message));
  }
  std::vector<CleanupItem> items = std::move(scan.items);
  for (CleanupItem& item : *detected) {
    if (!scan.item_paths.insert(item.path).second) continue;
    assign_confidence_level(item, record, *installed);
    items.push_back(std::move(item));
  }

  // A scan root, a shortcut folder or the like is never a candidate itself, whatever its name.
  const std::vector<std::string> protected_folders =
      leftover_protected_folders(machine->environment());
  std::erase_if(items, [&](const CleanupItem& item) {
    if (item.confidence < 0) return true;
    const std::string key = windows::guard_key(item.path);
    return std::ranges::find(protected_folders, key) != protected_folders.end();
  });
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
  leftover_findings_of(app.state())->record(items);
  co_return items;
}

}  // namespace pelmor::uninstaller
