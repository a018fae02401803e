#pragma once

#include <asio/awaitable.hpp>
#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "commands/managed_state.hpp"
#include "commands/registrar.hpp"
#include "core/error.hpp"
#include "core/history/booster.hpp"
#include "features/booster/services/types.hpp"

// The services page: the cached list with its durable snapshot, starting and stopping a service,
// changing its startup type, and the history entries of those changes.
namespace pelmor::booster {

// The list from the cache (30 minutes), else read afresh; a read that fails twice is answered by
// the durable snapshot when there is one. The snapshot is rewritten after every success.
asio::awaitable<ServiceResult<std::vector<WindowsService>>> list_windows_services(
    commands::AppHandle app);

// Empties the cached list and deletes the snapshot.
asio::awaitable<ServiceResult<void>> clear_services_cache(commands::AppHandle app);

asio::awaitable<core::DomainResult<void>> start_windows_service_impl(commands::AppHandle app,
                                                                     std::string service_name);
asio::awaitable<core::DomainResult<void>> stop_windows_service_impl(commands::AppHandle app,
                                                                    std::string service_name);
asio::awaitable<core::DomainResult<void>> update_service_startup_type_impl(
    commands::AppHandle app, std::string service_name, ServiceStartupType startup_type);

// Puts back the startup type a `serviceConfiguration` entry recorded in its previous state.
asio::awaitable<core::DomainResult<void>> restore_service_configuration(
    commands::AppHandle app, history::BoosterHistoryEntry entry);

// Registers the five service commands and the `serviceConfiguration` restore.
commands::InstallFailures install_services(commands::CommandTable& table, commands::AppHandle& app);

}  // namespace pelmor::booster
