#include "features/uninstaller/extensions/mod.hpp"

#include <algorithm>
#include <utility>

#include "context/context.hpp"
#include "core/cache/cache.hpp"
#include "core/cache/cache_catalogue.hpp"
#include "core/log/log.hpp"
#include "core/storage/durable_snapshot.hpp"
#include "features/uninstaller/extensions/mod_parts.hpp"

namespace pelmor::uninstaller::extensions {

namespace mod_detail {

runtime::RwLock& mod_snapshot_lock() {
  static runtime::RwLock lock;
  return lock;
}

void mod_entry_line(std::string_view command) {
  PELMOR_LOG_INFO(kModTarget, "IPC command {} called", command);
}

}  // namespace mod_detail

namespace {

using mod_detail::kModTarget;
using mod_detail::mod_entry_line;
using mod_detail::mod_snapshot_lock;
using mod_detail::ModResponse;

constexpr std::uint32_t kModDefaultPageSize = 5;

asio::awaitable<base::Result<ModResponse, core::AppError>> mod_scan_fetch(
    std::shared_ptr<windows::Machine> machine, std::shared_ptr<runtime::ParallelPool> pool) {
  PELMOR_LOG_DEBUG(kModTarget, "Cache miss or expired. Scanning browser extensions...");
  co_return co_await scan_browser_extensions(std::move(machine), std::move(pool));
}

std::shared_ptr<runtime::ParallelPool> mod_pool(const commands::AppHandle& app) {
  if (auto pool = app.state().get<runtime::ParallelPool>()) return pool;
  // The process's pool lives as long as the process.
  return std::shared_ptr<runtime::ParallelPool>(std::shared_ptr<void>(),
                                                &runtime::default_parallel_pool());
}

}  // namespace

asio::awaitable<ExtensionsResult<BrowserExtensionsResponse>> get_browser_extensions(
    commands::AppHandle app) {
  mod_entry_line("get_browser_extensions");
  const std::shared_ptr<context::AppContext> context = app.state().get<context::AppContext>();
  base::Result<ModResponse, core::AppError> listed =
      base::Unexpected(core::AppError::unexpected("Cache manager not initialized"));
  // The cache's count of clearings when this list began: a list overtaken by a clearing
  // answers its caller but keeps no snapshot, which would bring back what the clearing removed.
  std::optional<std::uint64_t> generation;
  std::shared_ptr<core::SnapshotCache<ModResponse>> cache;
  if (context) {
    if (auto manager = context->cache_manager()) {
      core::CacheSpec spec = core::caches::kBrowserExtensions.spec(context->cache_lifetimes());
      core::CacheSpec lookup = spec;
      if (auto typed = co_await (*manager)->get_or_create_cache<ModResponse>(std::move(lookup))) {
        cache = *typed;
        generation = cache->generation();
      }
      std::shared_ptr<windows::Machine> machine = app.state().get<windows::Machine>();
      std::shared_ptr<runtime::ParallelPool> pool = mod_pool(app);
      if (!machine) {
        listed = base::Unexpected(core::AppError::unexpected("Machine not available"));
      } else {
        auto fetch = [machine, pool] { return mod_scan_fetch(machine, pool); };
        listed = co_await core::get_or_fetch_cached<ModResponse>(**manager, std::move(spec),
                                                                std::move(fetch));
      }
    }
  }
  std::optional<core::DurableSnapshot> snapshot;
  if (context) {
    if (auto located = context::browser_extensions_snapshot_path(*context)) snapshot = *located;
  }
  if (listed) {
    const bool overtaken = cache && generation && cache->generation() != *generation;
    if (snapshot && !overtaken) {
      auto guard = co_await mod_snapshot_lock().write();
      if (cache && generation && cache->generation() != *generation) {
        // Cleared while this list ran: nothing is saved.
      } else if (auto saved = co_await core::save_durable_snapshot(*snapshot, *listed, context->clock());
                 !saved) {
        PELMOR_LOG_WARN(kModTarget, "Failed to save browser extensions durable snapshot",
                        log::field("error", saved.error().display()));
      } else if (cache && generation && cache->generation() != *generation) {
        // A clearing came while the file was written and may have found nothing to delete.
        (void)co_await core::delete_durable_snapshot(*snapshot);
      }
    }
    PELMOR_LOG_DEBUG(kModTarget, "Returned {} browsers with extensions from cache or fresh scan",
                     listed->browsers.size());
    co_return std::move(*listed);
  }
  if (snapshot) {
    auto loaded = co_await core::load_durable_snapshot<ModResponse>(*snapshot);
    if (loaded && *loaded) {
      PELMOR_LOG_WARN(kModTarget, "Serving browser extensions from durable snapshot",
                      log::field("error", listed.error().display()),
                      log::field("browser_count",
                                 static_cast<std::uint64_t>((*loaded)->value.browsers.size())));
      co_return std::move((*loaded)->value);
    }
  }
  co_return base::Unexpected(core::DomainError::uninstaller(std::move(listed.error())));
}

asio::awaitable<ExtensionsResult<history::Page<Browser>>> get_browser_extensions_paginated(
    commands::AppHandle app, std::optional<std::uint32_t> page,
    std::optional<std::uint32_t> page_size) {
  mod_entry_line("get_browser_extensions_paginated");
  auto listed = co_await get_browser_extensions(std::move(app));
  if (!listed) co_return base::Unexpected(std::move(listed.error()));
  const std::uint32_t number = page.value_or(1);
  const std::uint32_t size = page_size ? std::max<std::uint32_t>(*page_size, 1) : kModDefaultPageSize;
  co_return history::paginate(listed->browsers, number, size);
}

namespace mod_detail {

void add_list_commands(commands::Registrar& commands) {
  commands.add("get_browser_extensions", {"app"},
               [](commands::AppHandle app) -> asio::awaitable<ExtensionsResult<ModResponse>> {
                 co_return co_await get_browser_extensions(std::move(app));
               });
  commands.add("get_browser_extensions_paginated", {"app", "page", "page_size"},
               [](commands::AppHandle app, std::optional<std::uint32_t> page,
                  std::optional<std::uint32_t> page_size)
                   -> asio::awaitable<ExtensionsResult<history::Page<Browser>>> {
                 co_return co_await get_browser_extensions_paginated(std::move(app), page,
                                                                     page_size);
               });
}

}  // namespace mod_detail

}  // namespace pelmor::uninstaller::extensions
