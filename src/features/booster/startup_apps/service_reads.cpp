#include "features/booster/startup_apps/service.hpp"

#include <memory>
#include <utility>

#include "context/context.hpp"
#include "core/cache/cache.hpp"
#include "core/cache/cache_catalogue.hpp"
#include "core/runtime/blocking.hpp"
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

// The fetch: the enumeration on the pool for blocking work.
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
  // A cache that cannot be had (its file cannot be opened) is the lookup's error, as it is for a
  // clear: the list command then answers from its snapshot, or with this error.
  auto opening = (*manager)->get_or_create_cache<StartupApps>(spec);
  if (auto opened = co_await std::move(opening); !opened) {
    co_return Unexpected(StartupAppsError::cache("Failed to initialize startup apps cache: " +
                                                 opened.error().display()));
  }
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

}  // namespace pelmor::booster
