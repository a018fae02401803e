#include "features/booster/startup_apps/service.hpp"

#include <memory>
#include <utility>

#include "context/context.hpp"
#include "core/cache/cache.hpp"
#include "core/cache/cache_catalogue.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "core/storage/durable_snapshot.hpp"
#include "core/windows/machine.hpp"
#include "features/booster/startup_apps/repository.hpp"
#include "features/booster/startup_apps/service_target.hpp"

// MinGW's g++ 12 at -O2 pairs the coroutine frames' own operator new and delete (Asio's frame
// recycling) wrongly after inlining and warns about a mismatch that is not there.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace pelmor::booster {
namespace {

constexpr std::string_view kSnapshotFile = "state/booster/startup_apps.json";

using base::Unexpected;

std::shared_ptr<context::AppContext> context_of(const commands::AppHandle& app) {
  return app.state().get<context::AppContext>();
}

std::optional<core::DurableSnapshot> snapshot_of(const context::AppContext& context) {
  auto directories = context.directories();
  if (!directories) return std::nullopt;
  return core::DurableSnapshot{directories->app_data_dir / kSnapshotFile, 1};
}

// The fetches: the enumeration on the pool for blocking work.
asio::awaitable<base::Result<StartupApps, core::AppError>> collect_startup_apps(
    std::shared_ptr<windows::Machine> machine, bool skip_logging) {
  if (!machine) {
    co_return Unexpected(core::AppError::operation(
        StartupAppsError::windows_api("collect_startup_apps", "no machine").display()));
  }
  windows::Machine* target = machine.get();
  auto listed = co_await runtime::run_blocking(
      [target, skip_logging] { return list_startup_apps(*target, skip_logging); });
  if (!listed) {
    co_return Unexpected(core::AppError::operation(
        StartupAppsError::windows_api("collect_startup_apps", listed.error().message).display()));
  }
  co_return StartupApps{std::move(*listed)};
}

asio::awaitable<base::Result<StartupAppsSummary, core::AppError>> collect_startup_apps_summary(
    std::shared_ptr<windows::Machine> machine) {
  if (!machine) {
    co_return Unexpected(core::AppError::operation(
        StartupAppsError::windows_api("collect_startup_apps_summary", "no machine").display()));
  }
  windows::Machine* target = machine.get();
  auto counted = co_await runtime::run_blocking([target] { return count_startup_apps(*target); });
  if (!counted) {
    co_return Unexpected(core::AppError::operation(
        StartupAppsError::windows_api("collect_startup_apps_summary", counted.error().message)
            .display()));
  }
  co_return *counted;
}

}  // namespace

asio::awaitable<StartupResult<StartupApps>> startup_apps_cache_handle(commands::AppHandle app,
                                                                      bool skip_logging) {
  const std::shared_ptr<context::AppContext> context = context_of(app);
  if (!context) co_return Unexpected(StartupAppsError::cache("AppContext not available"));
  auto manager = context->cache_manager();
  if (!manager) {
    co_return Unexpected(
        StartupAppsError::cache("Failed to resolve cache manager: " + manager.error().display()));
  }
  core::CacheSpec spec = core::caches::kStartupApps.spec(context->cache_lifetimes());
  std::shared_ptr<windows::Machine> machine = app.state().get<windows::Machine>();
  auto fetch = [machine, skip_logging]() { return collect_startup_apps(machine, skip_logging); };
  auto read =
      co_await core::get_or_fetch_cached<StartupApps>(**manager, std::move(spec), std::move(fetch));
  if (!read) {
    co_return Unexpected(StartupAppsError::cache("Failed to get startup apps: " +
                                                 std::string(read.error().message())));
  }
  co_return std::move(*read);
}

asio::awaitable<StartupResult<StartupAppsSummary>> startup_apps_summary_cache_handle(
    commands::AppHandle app) {
  const std::shared_ptr<context::AppContext> context = context_of(app);
  if (!context) co_return Unexpected(StartupAppsError::cache("AppContext not available"));
  auto manager = context->cache_manager();
  if (!manager) {
    co_return Unexpected(
        StartupAppsError::cache("Failed to resolve cache manager: " + manager.error().display()));
  }
  core::CacheSpec spec = core::caches::kStartupAppsSummary.spec(context->cache_lifetimes());
  std::shared_ptr<windows::Machine> machine = app.state().get<windows::Machine>();
  auto fetch = [machine]() { return collect_startup_apps_summary(machine); };
  auto read = co_await core::get_or_fetch_cached<StartupAppsSummary>(**manager, std::move(spec),
                                                                     std::move(fetch));
  if (!read) {
    co_return Unexpected(StartupAppsError::cache("Failed to get startup apps summary: " +
                                                 std::string(read.error().message())));
  }
  co_return *read;
}

asio::awaitable<StartupResult<void>> clear_startup_apps_caches(commands::AppHandle app) {
  const std::shared_ptr<context::AppContext> context = context_of(app);
  if (!context) co_return StartupResult<void>();
  auto manager = context->cache_manager();
  if (!manager) {
    co_return Unexpected(
        StartupAppsError::cache("Failed to resolve cache manager: " + manager.error().display()));
  }
  core::CacheSpec list = core::caches::kStartupApps.spec(context->cache_lifetimes());
  if (auto cleared = co_await (*manager)->invalidate_cache_entry<StartupApps>(std::move(list));
      !cleared) {
    co_return Unexpected(StartupAppsError::cache("Failed to clear startup apps cache: " +
                                                 cleared.error().display()));
  }
  core::CacheSpec summary = core::caches::kStartupAppsSummary.spec(context->cache_lifetimes());
  if (auto cleared =
          co_await (*manager)->invalidate_cache_entry<StartupAppsSummary>(std::move(summary));
      !cleared) {
    co_return Unexpected(StartupAppsError::cache("Failed to clear startup apps summary cache: " +
                                                 cleared.error().display()));
  }
  std::optional<core::DurableSnapshot> snapshot = snapshot_of(*context);
  if (!snapshot) co_return StartupResult<void>();
  if (auto deleted = co_await core::delete_durable_snapshot(*snapshot); !deleted) {
    co_return Unexpected(StartupAppsError::cache("Failed to clear startup apps snapshot: " +
                                                 deleted.error().display()));
  }
  co_return StartupResult<void>();
}

asio::awaitable<StartupResult<StartupApps>> get_startup_apps_cached(
    commands::AppHandle app, std::optional<bool> skip_logging) {
  auto read = co_await startup_apps_cache_handle(app, skip_logging.value_or(false));
  const std::shared_ptr<context::AppContext> context = context_of(app);
  std::optional<core::DurableSnapshot> snapshot;
  if (context) snapshot = snapshot_of(*context);
  if (read) {
    if (snapshot) {
      auto saved = co_await core::save_durable_snapshot(*snapshot, *read, context->clock());
      if (!saved) {
        PELMOR_LOG_WARN(kStartupAppsTarget, "Failed to save startup apps snapshot",
                        log::field("error", saved.error().display()));
      }
    }
    co_return std::move(*read);
  }
  if (snapshot) {
    auto loaded = co_await core::load_durable_snapshot<StartupApps>(*snapshot);
    if (loaded && *loaded) {
      PELMOR_LOG_WARN(kStartupAppsTarget, "Serving startup apps from durable snapshot",
                      log::field("error", read.error().display()),
                      log::field("count", static_cast<std::int64_t>((*loaded)->value.apps.size())));
      co_return std::move((*loaded)->value);
    }
  }
  co_return Unexpected(std::move(read.error()));
}

asio::awaitable<StartupResult<StartupAppsSummary>> get_startup_apps_summary_cached(
    commands::AppHandle app) {
  auto read = co_await startup_apps_summary_cache_handle(app);
  if (read) co_return *read;
  const std::shared_ptr<context::AppContext> context = context_of(app);
  std::optional<core::DurableSnapshot> snapshot;
  if (context) snapshot = snapshot_of(*context);
  if (snapshot) {
    auto loaded = co_await core::load_durable_snapshot<StartupApps>(*snapshot);
    if (loaded && *loaded) {
      StartupAppsSummary summary;
      summary.total_apps = static_cast<std::uint32_t>((*loaded)->value.apps.size());
      for (const StartupApp& listed : (*loaded)->value.apps) summary.enabled_apps += listed.enabled;
      co_return summary;
    }
  }
  co_return Unexpected(std::move(read.error()));
}
}  // namespace pelmor::booster
