#pragma once

#include <asio/awaitable.hpp>
#include <optional>

#include "commands/command_table.hpp"
#include "commands/managed_state.hpp"
#include "commands/registrar.hpp"
#include "core/error.hpp"
#include "core/history/booster.hpp"
#include "features/booster/startup_apps/types.hpp"

// The startup-apps page: the cached list and summary with the durable snapshot, and the changes
// of entries with their history.
namespace pelmor::booster {

// The list through its cache (one hour); "AppContext not available", "Failed to resolve cache
// manager: {}", "Failed to get startup apps: {}".
asio::awaitable<StartupResult<StartupApps>> startup_apps_cache_handle(commands::AppHandle app,
                                                                      bool skip_logging);
asio::awaitable<StartupResult<StartupAppsSummary>> startup_apps_summary_cache_handle(
    commands::AppHandle app);

// Empties both caches and deletes the snapshot; without a context it does nothing.
asio::awaitable<StartupResult<void>> clear_startup_apps_caches(commands::AppHandle app);

// The list, saved as the durable snapshot after every success; served from the snapshot when the
// cache fails.
asio::awaitable<StartupResult<StartupApps>> get_startup_apps_cached(
    commands::AppHandle app, std::optional<bool> skip_logging);
// The counts; from the snapshot's list when the cache fails.
asio::awaitable<StartupResult<StartupAppsSummary>> get_startup_apps_summary_cached(
    commands::AppHandle app);

// Enables or disables a listed entry, records the history entry and clears the caches.
asio::awaitable<StartupResult<void>> toggle_startup_entry(commands::AppHandle app,
                                                          StartupEntryId id, bool enable);
// Deletes a listed entry, likewise.
asio::awaitable<StartupResult<void>> remove_startup_entry(commands::AppHandle app,
                                                          StartupEntryId id);

// Puts back the enabled state a `startupApp` history entry recorded.
asio::awaitable<core::DomainResult<void>> restore_startup_app(commands::AppHandle app,
                                                              history::BoosterHistoryEntry entry);

// Registers the five startup-apps commands and the `startupApp` restore.
commands::InstallFailures install_startup_apps(commands::CommandTable& table,
                                               commands::AppHandle& app);

}  // namespace pelmor::booster
