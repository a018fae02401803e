#pragma once

#include <asio/awaitable.hpp>
#include <functional>
#include <string>
#include <vector>

#include "commands/managed_state.hpp"
#include "core/base/result.hpp"
#include "core/error.hpp"
#include "features/cleaner/scanner/coordinator.hpp"
#include "features/cleaner/winapp/models.hpp"

// The scan of every prepared rule of some categories, for the cleanup by category.
namespace pelmor::cleaner {

// The entries whose category or high-level category is one of `names` (same bytes once the
// ASCII letters of both are made small), each once, in their order. Reuses the list's storage.
std::vector<CleanupEntry> filter_entries_by_category_names(std::vector<CleanupEntry> entries,
                                                           const std::vector<std::string>& names);

// Gives the prepared cleanup entries of this machine, or why it cannot. Blocking.
using CleanupEntryLoader = std::function<base::Result<std::vector<CleanupEntry>, std::string>()>;

// The loader runs on the pool for blocking work; the kept entries go to run_cleanup_scan under a
// fresh session (only a cancel of every session reaches it). A loader that throws gives
// {Cleaner, Unexpected} "Failed to load cleanup entries: task panicked: {why}", one that fails
// {Cleaner, Operation} "Failed to parse cleanup entries: {text}".
asio::awaitable<core::DomainResult<ScanResults>> scan_by_categories(
    ScanEnvironment environment, std::shared_ptr<const CleanupEntryLoader> load,
    std::vector<std::string> names);

// Over the application: its managed RuleDatabase's prepared entries and its scan environment.
asio::awaitable<core::DomainResult<ScanResults>> scan_by_categories(commands::AppHandle app,
                                                                    std::vector<std::string> names);

}  // namespace pelmor::cleaner
