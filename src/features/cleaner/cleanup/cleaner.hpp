#pragma once

#include <asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/managed_state.hpp"
#include "core/error.hpp"
#include "features/cleaner/cleanup/coordinator.hpp"
#include "features/cleaner/cleanup/models.hpp"

// The cleanups without a scan result in hand: by category (scanned and cleaned in one call) and
// of single chosen items, each also as a dry run that only measures.
namespace pelmor::cleaner {

// The clean of what a scan by categories found, from the point the scan answered. Registry keys
// of results whose rule requires the advanced opt-in or carries a warning are left alone: the
// scanner leaves those items unselected and nobody chose to lose them. A dry run counts what the
// real clean would remove (simulate_scan_results_cleanup) and queues nothing; a real clean
// queues its summary for the cleaner history, an empty one too. The reply is the summary alone.
asio::awaitable<core::DomainResult<CleanupSummary>> clean_scanned_categories(
    std::shared_ptr<const CleanupCoordinator> coordinator, std::vector<CleanupScanResult> results,
    bool dry_run);

// The scan of the rules whose category or high-level category one of the texts names.
using CategoryScan =
    std::function<asio::awaitable<core::DomainResult<std::vector<CleanupScanResult>>>(
        commands::AppHandle, std::vector<std::string>)>;

// The body of cleanup_by_category over `scan`: the feature gate, the scan (its error is the
// reply), then clean_scanned_categories.
asio::awaitable<core::DomainResult<CleanupSummary>> cleanup_by_category(
    commands::AppHandle app, std::vector<std::string> categories, bool dry_run, CategoryScan scan);

// The body of cleanup_items: the feature gate, then the selected items wrapped in one result
// "Manual Cleanup" (the whole request refused on the first unsafe one, dry run or not), measured
// or cleaned. One result in the reply; no history entry.
asio::awaitable<core::DomainResult<std::vector<CleanupResult>>> cleanup_items(
    commands::AppHandle app, std::vector<ScanResult> items, bool dry_run);

}  // namespace pelmor::cleaner
