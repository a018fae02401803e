#include "features/booster/dns_optimizer/current_dns.hpp"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "context/context.hpp"
#include "core/cache/cache.hpp"
#include "core/cache/cache_catalogue.hpp"
#include "core/log/log.hpp"
#include "core/storage/durable_snapshot.hpp"
#include "core/windows/machine.hpp"
#include "features/booster/dns_optimizer/catalog.hpp"
#include "features/booster/dns_optimizer/history.hpp"
#include "features/booster/dns_optimizer/network.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace pelmor::booster::dns {
namespace {

constexpr std::string_view kServiceTarget = "pelmor::features::booster::dns_optimizer::service";
constexpr std::string_view kCurrentTarget =
    "pelmor::features::booster::dns_optimizer::service::current_dns";
constexpr std::string_view kSnapshotFile = "state/booster/current_dns.json";
constexpr std::chrono::minutes kFailureHistoryWindow{10};

using base::Unexpected;

std::optional<core::DurableSnapshot> snapshot_of(const context::AppContext& context) {
  auto directories = context.directories();
  if (!directories) return std::nullopt;
  return core::DurableSnapshot{directories->app_data_dir / kSnapshotFile, 1};
}

asio::awaitable<base::Result<DnsList, core::AppError>> fetch_current_dns_servers(
    std::shared_ptr<windows::Machine> machine) {
  if (!machine) {
    co_return Unexpected(core::AppError::operation(
        DnsOptimizerError::operation_failed("No machine is available").display()));
  }
  auto read = co_await read_current_dns_servers(*machine);
  if (!read) co_return Unexpected(core::AppError::operation(read.error().display()));
  co_return std::move(*read);
}

std::uint64_t elapsed_ms(const base::Clock& clock, base::MonoTime start) {
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.mono_now() - start).count();
  return elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
}

}  // namespace

asio::awaitable<base::Result<DnsList, core::AppError>> get_current_dns_cached(
    commands::AppHandle app) {
  const auto context = app.state().get<context::AppContext>();
  if (!context) co_return Unexpected(core::AppError::unexpected("AppContext not available"));
  const auto machine = app.state().get<windows::Machine>();
  base::Result<DnsList, core::AppError> value =
      Unexpected(core::AppError::unexpected("Cache manager not initialized"));
  if (auto manager = context->cache_manager()) {
    core::CacheSpec spec = core::caches::kCurrentDnsServers.spec(context->cache_lifetimes());
    auto fetch = [machine] { return fetch_current_dns_servers(machine); };
    value = co_await core::get_or_fetch_cached<DnsList>(**manager, std::move(spec),
                                                        std::move(fetch));
  }
  const std::optional<core::DurableSnapshot> snapshot = snapshot_of(*context);
  if (value) {
    if (snapshot) {
      if (auto saved = co_await core::save_durable_snapshot(*snapshot, *value, context->clock());
          !saved) {
        PELMOR_LOG_WARN(kServiceTarget, "Failed to save current DNS snapshot",
                        log::field("error", saved.error().display()));
      }
    }
    co_return value;
  }
  if (!snapshot) co_return value;
  auto loaded = co_await core::load_durable_snapshot<DnsList>(*snapshot);
  if (loaded && *loaded) {
    PELMOR_LOG_WARN(kServiceTarget, "Serving current DNS from durable snapshot",
                    log::field("error", value.error().display()),
                    log::field("count", (*loaded)->value.size()));
    co_return std::move((*loaded)->value);
  }
  co_return value;
}

asio::awaitable<base::Result<void, core::AppError>> invalidate_current_dns(
    commands::AppHandle app) {
  const auto context = app.state().get<context::AppContext>();
  if (!context) co_return Unexpected(core::AppError::unexpected("Cache manager not initialized"));
  auto manager = context->cache_manager();
  if (!manager) co_return Unexpected(core::AppError::unexpected("Cache manager not initialized"));
  core::CacheSpec spec = core::caches::kCurrentDnsServers.spec(context->cache_lifetimes());
  if (auto cleared = co_await (*manager)->invalidate_cache_entry<DnsList>(std::move(spec));
      !cleared) {
    co_return cleared;
  }
  const std::optional<core::DurableSnapshot> snapshot = snapshot_of(*context);
  if (!snapshot) {
    co_return Unexpected(core::AppError::unexpected("AppContext directories not initialized"));
  }
  co_return co_await core::delete_durable_snapshot(*snapshot);
}

asio::awaitable<core::DomainResult<DnsList>> get_current_dns_servers(commands::AppHandle app,
                                                                     bool skip_history) {
  const auto context = app.state().get<context::AppContext>();
  const base::Clock& clock = context ? context->clock() : base::system_clock();
  const base::MonoTime start = clock.mono_now();
  auto read = co_await get_current_dns_cached(app);
  if (read) {
    PELMOR_LOG_DEBUG(kCurrentTarget, "Retrieved current DNS servers",
                     log::field("dns_server_count", read->size()),
                     log::field("elapsed_ms", elapsed_ms(clock, start)));
    co_return std::move(*read);
  }
  const std::string message = "Failed to get current DNS servers: " + read.error().display();
  if (!skip_history) {
    const auto state = app.state().get<DnsOptimizerState>();
    if (!state || state->failure_history->allow(message, clock.mono_now(), kFailureHistoryWindow)) {
      (void)co_await record_dns_history(
          app, current_dns_failure_history(message, elapsed_ms(clock, start)));
    }
  }
  co_return Unexpected(core::DomainError::booster(core::AppError::operation(message)));
}

asio::awaitable<DnsList> current_dns_or_empty(commands::AppHandle app) {
  auto read = co_await get_current_dns_servers(std::move(app), true);
  if (read) co_return std::move(*read);
  PELMOR_LOG_WARN(kCurrentTarget, "Failed to get current DNS configuration: {}",
                  read.error().display());
  co_return DnsList{};
}

asio::awaitable<core::DomainResult<void>> clear_current_dns_cache(commands::AppHandle app) {
  auto cleared = co_await invalidate_current_dns(std::move(app));
  if (!cleared) {
    co_return Unexpected(core::DomainError::booster(core::AppError::operation(
        "Failed to clear current DNS cache: " + cleared.error().display())));
  }
  PELMOR_LOG_DEBUG(kCurrentTarget, "Current DNS cache invalidated successfully");
  co_return core::DomainResult<void>();
}

}  // namespace pelmor::booster::dns
