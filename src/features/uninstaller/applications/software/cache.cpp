#include "features/uninstaller/applications/software/cache.hpp"

#include <mutex>
#include <utility>

#include "context/context.hpp"
#include "core/base/unicode.hpp"
#include "core/cache/cache.hpp"
#include "core/cache/cache_catalogue.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "core/runtime/rw_lock.hpp"
#include "core/windows/machine.hpp"
#include "features/uninstaller/applications/software/source.hpp"

namespace pelmor::uninstaller {
namespace {

constexpr std::string_view kCacheLogTarget = "pelmor::uninstaller::installed_software";
constexpr std::chrono::seconds kScanDeadline{3};

using SoftwareList = std::vector<InstalledSoftware>;

core::AppError cache_no_manager_error() {
  return core::AppError::operation("Failed to resolve cache manager: " +
                                   core::AppError::unexpected("Cache manager not initialized")
                                       .display());
}

bool cache_same_text(std::string_view a, std::string_view b) {
  return base::equals_ignoring_ascii_case(a, b);
}

asio::awaitable<base::Result<std::uint32_t, core::AppError>> cache_given_count(
    std::uint32_t count) {
  co_return count;
}

asio::awaitable<base::Result<SoftwareList, core::AppError>> cache_list_invalid() {
  co_return base::Unexpected(core::AppError::operation("Installed software cache invalid"));
}

asio::awaitable<base::Result<std::uint32_t, core::AppError>> cache_count_invalid() {
  co_return base::Unexpected(core::AppError::operation("Installed software cache invalid"));
}

}  // namespace

InstalledSoftwareScans::InstalledSoftwareScans()
    : scan_lock_(std::make_unique<runtime::RwLock>()),
      snapshot_lock_(std::make_unique<runtime::RwLock>()) {}

InstalledSoftwareScans::~InstalledSoftwareScans() = default;

std::shared_ptr<InstalledSoftwareScans> InstalledSoftwareScans::of(const commands::AppHandle& app) {
  if (auto scans = app.state().get<InstalledSoftwareScans>()) return scans;
  // The first of two callers at once wins; both then use its state.
  app.state().manage(std::make_shared<InstalledSoftwareScans>());
  return app.state().get<InstalledSoftwareScans>();
}

InstalledSoftwareService::InstalledSoftwareService(std::shared_ptr<context::AppContext> context,
                                                   std::shared_ptr<windows::Machine> machine,
                                                   std::shared_ptr<InstalledSoftwareScans> scans)
    : context_(std::move(context)), machine_(std::move(machine)), scans_(std::move(scans)) {}

InstalledSoftwareService InstalledSoftwareService::of(const commands::AppHandle& app) {
  return InstalledSoftwareService(app.state().get<context::AppContext>(),
                                  app.state().get<windows::Machine>(),
                                  InstalledSoftwareScans::of(app));
}

asio::awaitable<base::Result<SoftwareList, core::AppError>>
InstalledSoftwareService::scan_installed_software(bool quick) const {
  if (!machine_) co_return base::Unexpected(core::AppError::unexpected("Machine not available"));
  auto guard = co_await scans_->scan_lock().write();
  const base::Clock& clock = context_ ? context_->clock() : base::system_clock();
  SoftwareScanOptions options{clock.mono_now() + kScanDeadline, quick};
  SoftwareScanMachine scan{machine_, clock};
  // The lock is held until the blocking scan has ended, also when this caller is gone by then:
  // scans never overlap.
  auto scanned = co_await runtime::run_blocking([&] { return read_installed_software(scan, options); });
  if (!scanned) {
    co_return base::Unexpected(core::AppError::operation("Installed software scan task failed: " +
                                                         scanned.error().message));
  }
  co_return std::move(*scanned);
}

asio::awaitable<void> InstalledSoftwareService::store_installed_software_count(
    std::uint32_t count) const {
  // After a good list scan: a count that cannot be stored is only warned about, the list stands.
  auto warn = [](const std::string& text) {
    PELMOR_LOG_WARN(kCacheLogTarget, "Failed to store installed software count",
                    log::field("error", text));
  };
  auto manager = context_ ? context_->cache_manager()
                          : base::Result<std::shared_ptr<core::CacheManager>, core::AppError>(
                                base::Unexpected(cache_no_manager_error()));
  if (!manager) {
    warn(std::string(cache_no_manager_error().message()));
    co_return;
  }
  core::CacheSpec spec = core::caches::kInstalledSoftwareCount.spec(context_->cache_lifetimes());
  core::CacheSpec cleared_spec = spec;
  if (auto cleared = co_await (*manager)->invalidate_cache_entry<std::uint32_t>(
          std::move(cleared_spec));
      !cleared) {
    warn("Failed to clear installed software cache entry: " + cleared.error().display());
    co_return;
  }
  auto cache = co_await (*manager)->get_or_create_cache<std::uint32_t>(std::move(spec));
  if (!cache) {
    warn("Failed to access installed software cache: " + cache.error().display());
    co_return;
  }
  core::CacheFetcher<std::uint32_t> given = [count] { return cache_given_count(count); };
  auto stored = co_await (*cache)->get_or_fetch(std::move(given));
  if (!stored) warn("Failed to store installed software cache: " + stored.error().display());
}

asio::awaitable<base::Result<SoftwareList, core::AppError>> InstalledSoftwareService::list_fetch(
    InstalledSoftwareService self) {
  PELMOR_LOG_DEBUG(kCacheLogTarget,
                   "Cache miss or expired. Fetching installed software from registry");
  const std::uint64_t clears = self.scans_->clears();
  auto scanned = co_await self.scan_installed_software(false);
  if (!scanned) co_return base::Unexpected(std::move(scanned.error()));
  // A clear since the scan began: its count is stale too (the list cache drops the list itself).
  if (self.scans_->clears() == clears) {
    co_await self.store_installed_software_count(static_cast<std::uint32_t>(scanned->size()));
  }
  co_return std::move(*scanned);
}

asio::awaitable<base::Result<std::uint32_t, core::AppError>> InstalledSoftwareService::count_fetch(
    InstalledSoftwareService self) {
  PELMOR_LOG_DEBUG(kCacheLogTarget,
                   "Count cache miss or expired. Scanning registry for software count");
  auto scanned = co_await self.scan_installed_software(true);
  if (!scanned) co_return base::Unexpected(std::move(scanned.error()));
  co_return static_cast<std::uint32_t>(scanned->size());
}

asio::awaitable<base::Result<SoftwareList, core::AppError>>
InstalledSoftwareService::fetch_installed_software() const {
  PELMOR_LOG_DEBUG(kCacheLogTarget, "Attempting to fetch installed software, checking cache first");
  if (!context_) co_return base::Unexpected(core::AppError::unexpected("AppContext not available"));
  auto manager = context_->cache_manager();
  if (!manager) co_return base::Unexpected(std::move(manager.error()));
  const InstalledSoftwareService self = *this;
  auto fetch = [self] { return list_fetch(self); };
  core::CacheSpec spec = core::caches::kInstalledSoftware.spec(context_->cache_lifetimes());
  co_return co_await core::get_or_fetch_cached<SoftwareList>(**manager, std::move(spec),
                                                             std::move(fetch));
}

asio::awaitable<std::optional<SoftwareList>> InstalledSoftwareService::fresh_list() const {
  if (!context_) co_return std::nullopt;
  auto manager = context_->cache_manager();
  if (!manager) co_return std::nullopt;
  core::CacheSpec spec = core::caches::kInstalledSoftware.spec(context_->cache_lifetimes());
  auto cache = co_await (*manager)->get_or_create_cache<SoftwareList>(std::move(spec));
  if (!cache) co_return std::nullopt;
  // Memory, then the file; a miss of both runs this fetch, which only says there is nothing.
  core::CacheFetcher<SoftwareList> invalid = [] { return cache_list_invalid(); };
  auto read = co_await (*cache)->get_or_fetch(std::move(invalid));
  if (!read) co_return std::nullopt;
  co_return **read;
}

asio::awaitable<std::optional<std::uint32_t>> InstalledSoftwareService::fresh_count() const {
  if (!context_) co_return std::nullopt;
  auto manager = context_->cache_manager();
  if (!manager) co_return std::nullopt;
  core::CacheSpec spec = core::caches::kInstalledSoftwareCount.spec(context_->cache_lifetimes());
  auto cache = co_await (*manager)->get_or_create_cache<std::uint32_t>(std::move(spec));
  if (!cache) co_return std::nullopt;
  core::CacheFetcher<std::uint32_t> invalid = [] { return cache_count_invalid(); };
  auto read = co_await (*cache)->get_or_fetch(std::move(invalid));
  if (!read) co_return std::nullopt;
  co_return **read;
}

asio::awaitable<base::Result<std::uint32_t, core::AppError>>
InstalledSoftwareService::fetch_installed_software_count() const {
  PELMOR_LOG_DEBUG(kCacheLogTarget, "Attempting to fetch installed software count");
  if (auto list = co_await fresh_list()) {
    const auto count = static_cast<std::uint32_t>(list->size());
    PELMOR_LOG_DEBUG(kCacheLogTarget, "Installed software count served from list cache",
                     log::field("count", static_cast<std::int64_t>(count)));
    co_return count;
  }
  if (auto count = co_await fresh_count()) {
    PELMOR_LOG_DEBUG(kCacheLogTarget, "Installed software count served from count cache",
                     log::field("count", static_cast<std::int64_t>(*count)));
    co_return *count;
  }
  if (!context_) co_return base::Unexpected(core::AppError::unexpected("AppContext not available"));
  auto manager = context_->cache_manager();
  if (!manager) co_return base::Unexpected(std::move(manager.error()));
  const InstalledSoftwareService self = *this;
  auto fetch = [self] { return count_fetch(self); };
  core::CacheSpec spec = core::caches::kInstalledSoftwareCount.spec(context_->cache_lifetimes());
  co_return co_await core::get_or_fetch_cached<std::uint32_t>(**manager, std::move(spec),
                                                              std::move(fetch));
}

base::Result<InstalledSoftware, core::AppError> find_software_in(const SoftwareList& list,
                                                                 const SoftwareTarget& target) {
  const bool has_id = !base::trim_white_space(target.id).empty();
  if (has_id) {
    for (const InstalledSoftware& record : list) {
      if (cache_same_text(record.id, target.id)) return record;
    }
  }
  const InstalledSoftware* named = nullptr;
  std::size_t named_count = 0;
  for (const InstalledSoftware& record : list) {
    if (!cache_same_text(record.name, target.name)) continue;
    if (!named) named = &record;
    ++named_count;
  }
  if (named && (!has_id || named_count == 1)) return *named;
  if (has_id) {
    return base::Unexpected(core::AppError::operation("Could not find software '" + target.name +
                                                      "' with id '" + target.id + "'"));
  }
  return base::Unexpected(
      core::AppError::operation("Could not find software '" + target.name + "'"));
}

asio::awaitable<base::Result<InstalledSoftware, core::AppError>>
InstalledSoftwareService::find_installed_software(SoftwareTarget target) const {
  if (base::trim_white_space(target.id).empty() && base::trim_white_space(target.name).empty()) {
    co_return base::Unexpected(core::AppError::operation("Invalid software target provided"));
  }
  auto list = co_await fetch_installed_software();
  if (!list) co_return base::Unexpected(std::move(list.error()));
  co_return find_software_in(*list, target);
}

base::Result<void, core::AppError> InstalledSoftwareService::clear_installed_software_caches()
    const {
  PELMOR_LOG_INFO(kCacheLogTarget, "Clearing installed software cache");
  // Counted before and after: a read that ends from now on, or that began while the caches were
  // being emptied (and may hold what they held), stores and saves nothing.
  scans_->count_clear();
  struct CountedAgain {
    InstalledSoftwareScans& scans;
    ~CountedAgain() { scans.count_clear(); }
  } counted_again{*scans_};
  if (!context_) return base::Unexpected(cache_no_manager_error());
  auto manager = context_->cache_manager();
  if (!manager) return base::Unexpected(cache_no_manager_error());
  const core::CacheSpec list = core::caches::kInstalledSoftware.spec(context_->cache_lifetimes());
  if (auto cleared = (*manager)->clear_cache_blocking(list); !cleared) {
    return base::Unexpected(core::AppError::operation("Failed to clear installed software cache: " +
                                                      cleared.error().display()));
  }
  const core::CacheSpec count =
      core::caches::kInstalledSoftwareCount.spec(context_->cache_lifetimes());
  if (auto cleared = (*manager)->clear_cache_blocking(count); !cleared) {
    return base::Unexpected(core::AppError::operation("Failed to clear installed software cache: " +
                                                      cleared.error().display()));
  }
  return {};
}

}  // namespace pelmor::uninstaller
