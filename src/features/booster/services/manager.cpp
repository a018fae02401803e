#include "features/booster/services/manager.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "context/booster_history.hpp"
#include "context/context.hpp"
#include "core/cache/cache.hpp"
#include "core/cache/cache_catalogue.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "core/storage/durable_snapshot.hpp"
#include "core/windows/machine.hpp"
#include "features/booster/services/manager_parts.hpp"
#include "features/booster/services/operations.hpp"
#include "features/booster/services/utils.hpp"

// MinGW's g++ 12 at -O2 pairs the coroutine frames' own operator new and delete (Asio's frame
// recycling) wrongly after inlining and warns about a mismatch that is not there.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace pelmor::booster {
namespace {

using services_detail::kManagerTarget;

using history::BoosterActionType;
using ServiceList = std::vector<WindowsService>;

std::int64_t millis_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

asio::awaitable<base::Result<ServiceList, core::AppError>> fetch_windows_services(
    commands::AppHandle app) {
  PELMOR_LOG_DEBUG(kManagerTarget, "Cache miss or expired. Fetching Windows services from system");
  const auto started = std::chrono::steady_clock::now();
  const std::shared_ptr<windows::Machine> machine = app.state().get<windows::Machine>();
  if (!machine) {
    co_return base::Unexpected(core::AppError::operation(
        BoosterServiceError::internal("Windows service enumeration task failed: no machine")
            .display()));
  }
  windows::Machine* target = machine.get();
  auto outcome =
      co_await runtime::run_blocking([target] { return enumerate_services_blocking(*target); });
  if (!outcome) {
    co_return base::Unexpected(core::AppError::operation(
        BoosterServiceError::internal("Windows service enumeration task failed: " +
                                      outcome.error().message)
            .display()));
  }
  if (!*outcome) co_return base::Unexpected(core::AppError::operation(outcome->error().display()));
  PELMOR_LOG_DEBUG(kManagerTarget, "Successfully enumerated and processed Windows services",
                   log::field("service_count", static_cast<std::int64_t>((*outcome)->size())),
                   log::field("duration_ms", millis_since(started)));
  co_return std::move(**outcome);
}

}  // namespace

asio::awaitable<ServiceResult<ServiceList>> list_windows_services(commands::AppHandle app) {
  const auto started = std::chrono::steady_clock::now();
  const std::shared_ptr<context::AppContext> context = app.state().get<context::AppContext>();
  base::Result<ServiceList, core::AppError> read =
      base::Unexpected(core::AppError::unexpected("Cache manager not initialized"));
  if (context) {
    if (auto manager = context->cache_manager()) {
      core::CacheSpec spec = core::caches::kWindowsServices.spec(context->cache_lifetimes());
      auto fetch = [app]() { return fetch_windows_services(app); };
      read = co_await core::get_or_fetch_cached<ServiceList>(**manager, std::move(spec),
                                                             std::move(fetch));
    } else {
      read = base::Unexpected(std::move(manager.error()));
    }
  }
  if (read) {
    if (context) {
      if (auto snapshot = context::services_snapshot_path(*context)) {
        auto saved = co_await core::save_durable_snapshot(*snapshot, *read, context->clock());
        if (!saved) {
          PELMOR_LOG_WARN(kManagerTarget, "Failed to save Windows services snapshot",
                          log::field("error", saved.error().display()));
        }
      }
    }
    PELMOR_LOG_DEBUG(kManagerTarget, "Retrieved Windows services (from cache or fresh)",
                     log::field("service_count", static_cast<std::int64_t>(read->size())),
                     log::field("duration_ms", millis_since(started)));
    co_return std::move(*read);
  }
  if (context) {
    if (auto snapshot = context::services_snapshot_path(*context)) {
      auto loaded = co_await core::load_durable_snapshot<ServiceList>(*snapshot);
      if (loaded && *loaded) {
        PELMOR_LOG_WARN(kManagerTarget, "Serving Windows services from durable snapshot",
                        log::field("error", read.error().display()),
                        log::field("count", static_cast<std::int64_t>((*loaded)->value.size())));
        co_return std::move((*loaded)->value);
      }
    }
  }
  co_return base::Unexpected(
      BoosterServiceError::cache("Failed to get Windows services: " + read.error().display()));
}

asio::awaitable<ServiceResult<void>> clear_services_cache(commands::AppHandle app) {
  const std::shared_ptr<context::AppContext> context = app.state().get<context::AppContext>();
  if (!context) co_return ServiceResult<void>();
  auto manager = context->cache_manager();
  if (!manager) {
    co_return base::Unexpected(BoosterServiceError::cache("Failed to resolve cache manager: " +
                                                          manager.error().display()));
  }
  core::CacheSpec spec = core::caches::kWindowsServices.spec(context->cache_lifetimes());
  auto cleared = co_await (*manager)->invalidate_cache_entry<ServiceList>(std::move(spec));
  if (!cleared) {
    co_return base::Unexpected(BoosterServiceError::cache(
        "Failed to clear Windows services cache: " + cleared.error().display()));
  }
  auto snapshot = context::services_snapshot_path(*context);
  if (!snapshot) co_return ServiceResult<void>();
  auto deleted = co_await core::delete_durable_snapshot(*snapshot);
  if (!deleted) {
    co_return base::Unexpected(BoosterServiceError::cache(
        "Failed to clear Windows services snapshot: " + deleted.error().display()));
  }
  co_return ServiceResult<void>();
}

commands::InstallFailures install_services(commands::CommandTable& table,
                                           commands::AppHandle& app) {
  context::booster_restores_of(app.state())
      ->add(BoosterActionType::kServiceConfiguration,
            [](commands::AppHandle app, history::BoosterHistoryEntry entry) {
              return restore_service_configuration(std::move(app), std::move(entry));
            });
  commands::Registrar commands(table);
  commands.add("get_all_windows_services", {"app"},
               [](commands::AppHandle app) -> asio::awaitable<core::DomainResult<ServiceList>> {
                 auto list = co_await list_windows_services(std::move(app));
                 if (!list) co_return base::Unexpected(list.error().to_domain_error());
                 co_return std::move(*list);
               });
  commands.add("invalidate_services_cache", {"app"},
               [](commands::AppHandle app) -> asio::awaitable<core::DomainResult<void>> {
                 auto cleared = co_await clear_services_cache(std::move(app));
                 if (!cleared) co_return base::Unexpected(cleared.error().to_domain_error());
                 co_return core::DomainResult<void>();
               });
  services_detail::add_service_change_commands(commands);
  return std::move(commands).failures();
}

}  // namespace pelmor::booster
