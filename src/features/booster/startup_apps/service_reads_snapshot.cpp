#include "features/booster/startup_apps/service.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "context/context.hpp"
#include "core/log/log.hpp"
#include "core/storage/durable_snapshot.hpp"
#include "features/booster/startup_apps/service_reads.hpp"
#include "features/booster/startup_apps/service_target.hpp"

// MinGW's g++ 12 at -O2 pairs the coroutine frames' own operator new and delete (Asio's frame
// recycling) wrongly after inlining and warns about a mismatch that is not there.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace pelmor::booster {
namespace {

using base::Unexpected;
using startup_reads::context_of;
using startup_reads::snapshot_of;

}  // namespace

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
