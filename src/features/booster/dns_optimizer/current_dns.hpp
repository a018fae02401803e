#pragma once

#include <asio/awaitable.hpp>
#include <string>
#include <vector>

#include "commands/managed_state.hpp"
#include "core/base/result.hpp"
#include "core/error.hpp"

// The resolvers the machine uses now, served from the snapshot cache (ten minutes) in front of
// the live read, with a durable snapshot of the last good answer. Both lie in the data folder,
// which the user's processes can write, so they serve the display only: what a change records for
// its revert is read live (read_current_dns_servers).
namespace pelmor::booster::dns {

using DnsList = std::vector<std::string>;

asio::awaitable<base::Result<DnsList, core::AppError>> get_current_dns_cached(
    commands::AppHandle app);
asio::awaitable<base::Result<void, core::AppError>> invalidate_current_dns(
    commands::AppHandle app);
// The service of get_current_dns: a failure leaves a history entry unless `skip_history` (at
// most one per error text in ten minutes).
asio::awaitable<core::DomainResult<DnsList>> get_current_dns_servers(commands::AppHandle app,
                                                                     bool skip_history);
// Never fails: an empty list after a WARN line.
asio::awaitable<DnsList> current_dns_or_empty(commands::AppHandle app);
asio::awaitable<core::DomainResult<void>> clear_current_dns_cache(commands::AppHandle app);

}  // namespace pelmor::booster::dns
