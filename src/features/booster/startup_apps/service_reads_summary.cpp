#include "features/booster/startup_apps/service.hpp"

#include <memory>
#include <utility>

#include "context/context.hpp"
#include "core/cache/cache.hpp"
#include "core/cache/cache_catalogue.hpp"
#include "core/runtime/blocking.hpp"
#include "core/storage/durable_snapshot.hpp"
#include "core/windows/machine.hpp"
#include "features/booster/startup_apps/repository.hpp"
#include "features/booster/startup_apps/service_reads.hpp"

// MinGW's g++ 12 at -O2 pairs the coroutine frames' own operator new and delete (Asio's frame
// recycling) wrongly after inlining and warns about a mismatch that is not there.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace pelmor::booster {
namespace {

using base::Unexpected;
using startup_reads::context_of;
using startup_reads::snapshot_of;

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
  auto opening = (*manager)->get_or_create_cache<StartupAppsSummary>(spec);
  if (auto opened = co_await std::move(opening); !opened) {
    co_return Unexpected(StartupAppsError::cache(
        "Failed to initialize startup apps summary cache: " + opened.error().display()));
  }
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
}  // namespace pelmor::booster
