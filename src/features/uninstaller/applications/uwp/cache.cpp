#include "features/uninstaller/applications/uwp/cache.hpp"

#include <utility>

#include "context/context.hpp"
#include "core/cache/cache.hpp"
#include "core/cache/cache_catalogue.hpp"
#include "core/runtime/blocking.hpp"
#include "core/runtime/rw_lock.hpp"
#include "core/storage/durable_snapshot.hpp"
#include "features/uninstaller/applications/uwp/commands.hpp"

namespace pelmor::uninstaller {
namespace {

UninstallerError uwp_cache_no_manager() {
  return UninstallerError::operation(
      "Failed to resolve cache manager: " +
      core::AppError::unexpected("Cache manager not initialized").display());
}

// Counted again when it goes: a read that began while the caches were being emptied saves
// nothing either.
struct UwpCacheClearCount {
  UwpAppsState& state;
  explicit UwpCacheClearCount(UwpAppsState& counted) : state(counted) { state.count_clear(); }
  ~UwpCacheClearCount() { state.count_clear(); }
};

}  // namespace

UwpAppsState::UwpAppsState(runtime::Runtime* runtime)
    : runtime_(runtime), snapshot_lock_(std::make_unique<runtime::RwLock>()) {}

UwpAppsState::~UwpAppsState() = default;

std::shared_ptr<UwpAppsState> UwpAppsState::of(const commands::AppHandle& app) {
  if (auto state = app.state().get<UwpAppsState>()) return state;
  app.state().manage(std::make_shared<UwpAppsState>(nullptr));
  return app.state().get<UwpAppsState>();
}

asio::awaitable<base::Result<std::vector<UwpApp>, core::AppError>> load_uwp_apps_through_cache(
    commands::AppHandle app) {
  auto context = app.state().get<context::AppContext>();
  if (!context) co_return base::Unexpected(core::AppError::unexpected("AppContext not available"));
  auto manager = context->cache_manager();
  if (!manager) co_return base::Unexpected(std::move(manager.error()));
  std::shared_ptr<windows::Machine> machine = app.state().get<windows::Machine>();
  auto fetch = [machine] { return fetch_uwp_apps_with_timeout(machine); };
  core::CacheSpec spec = core::caches::kUwpApps.spec(context->cache_lifetimes());
  co_return co_await core::get_or_fetch_cached<std::vector<UwpApp>>(**manager, std::move(spec),
                                                                    std::move(fetch));
}

asio::awaitable<UninstallerResult<void>> clear_uwp_apps_cache_entries(commands::AppHandle app) {
  auto context = app.state().get<context::AppContext>();
  if (!context) co_return UninstallerResult<void>();
  auto manager = context->cache_manager();
  if (!manager) co_return base::Unexpected(uwp_cache_no_manager());
  std::shared_ptr<UwpAppsState> state = UwpAppsState::of(app);
  // No read saves the snapshot between the clear and its deletion.
  runtime::RwLock::WriteGuard clearing = co_await state->snapshot_lock().write();
  UwpCacheClearCount counted(*state);
  const core::CacheSpec spec = core::caches::kUwpApps.spec(context->cache_lifetimes());
  std::shared_ptr<core::CacheManager> shared = *manager;
  auto clear = [&shared, &spec] { return shared->clear_cache_blocking(spec); };
  auto cleared = co_await runtime::run_blocking(clear);
  if (!cleared) {
    co_return base::Unexpected(
        UninstallerError::operation("Failed to clear UWP apps cache: " + cleared.error().message));
  }
  if (!*cleared) {
    co_return base::Unexpected(UninstallerError::operation("Failed to clear UWP apps cache: " +
                                                           cleared->error().display()));
  }
  auto snapshot = context::uwp_apps_snapshot_path(*context);
  if (!snapshot) co_return UninstallerResult<void>();
  if (auto deleted = co_await core::delete_durable_snapshot(std::move(*snapshot)); !deleted) {
    co_return base::Unexpected(UninstallerError::operation(deleted.error().display()));
  }
  co_return UninstallerResult<void>();
}

asio::awaitable<UninstallerResult<void>> clear_uwp_icon_cache_entry(commands::AppHandle app,
                                                                    std::string full_name) {
  auto context = app.state().get<context::AppContext>();
  if (!context) co_return UninstallerResult<void>();
  auto manager = context->cache_manager();
  if (!manager) co_return base::Unexpected(uwp_cache_no_manager());
  const core::CacheSpec spec = core::caches::uwp_app_icon_spec(full_name, context->cache_lifetimes());
  std::shared_ptr<core::CacheManager> shared = *manager;
  auto clear = [&shared, &spec] { return shared->clear_cache_blocking(spec); };
  auto cleared = co_await runtime::run_blocking(clear);
  if (!cleared) {
    co_return base::Unexpected(
        UninstallerError::operation("Failed to clear UWP icon cache: " + cleared.error().message));
  }
  if (!*cleared) {
    co_return base::Unexpected(UninstallerError::operation("Failed to clear UWP icon cache: " +
                                                           cleared->error().display()));
  }
  co_return UninstallerResult<void>();
}

}  // namespace pelmor::uninstaller
