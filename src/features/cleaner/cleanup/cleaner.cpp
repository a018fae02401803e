/*
 * Cleans or measures files for requests that name categories or single items. Both routes pass the
 * feature gate, build one coordinator from the application and bring their input into a list of
 * CleanupScanResult. From there a dry run goes to the blocking pool through simulate_off_thread,
 * and a real run goes to clean_scan_results_coordinated. Only the category route queues a history
 * entry, and only after a real run that gave no error.
 */
#include "features/cleaner/cleanup/cleaner.hpp"

#include <memory>
#include <utility>

#include "context/booster_history.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "features/cleaner/cleanup/history_queue.hpp"
#include "features/cleaner/cleanup/target_guard.hpp"
#include "features/cleaner/scanner/scan_findings.hpp"

// MinGW's g++ 12 at -O2 pairs the coroutine frames' own operator new and delete (Asio's frame
// recycling) wrongly after inlining and warns about a mismatch that is not there.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace pelmor::cleaner {
namespace {

constexpr std::string_view kCleanerTarget = "pelmor::features::cleaner::cleanup::cleaner";
constexpr std::string_view kCleanerCoordinatorTarget =
    "pelmor::features::cleaner::cleanup::coordinator";

// The item paths as a log field.
std::string item_paths(const std::vector<ScanResult>& items) {
  // Paths a and b give ["a", "b"]; no items give [].
  std::string paths = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) paths += ", ";
    // Appended piece by piece: g++ 12 at -O3 sees an overlap that is not there in
    // "\"" + text + "\"".
    paths += '"';
    paths += scan_path_text(items[i].path);
    paths += '"';
  }
  paths += ']';
  return paths;
}

// Awaited by both routes before they scan, build a coordinator or look at an item, so a refused
// request has touched nothing.
asio::awaitable<base::Result<void, core::DomainError>> pass_gate(commands::AppHandle app) {
  std::vector<std::string> keys{"cleaner", "cleaner_junk_cleanup"};
  auto allowed = co_await context::require_feature_flag(std::move(app), std::move(keys));
  if (!allowed) co_return base::Unexpected(core::DomainError::cleaner(std::move(allowed.error())));
  co_return base::Result<void, core::DomainError>{};
}

// The dry run, on the pool for blocking work: it opens every item it admits.
asio::awaitable<core::DomainResult<CleanupResult>> simulate_off_thread(
    const CleanupCoordinator& coordinator, std::vector<CleanupScanResult> results) {
  // The job borrows the coordinator and the results from this coroutine's frame, which stays in
  // place because it is suspended until run_blocking answers. The results are moved out when the
  // job runs, so it can do its work only once.
  const auto job = [&]() { return simulate_scan_results_cleanup(coordinator, std::move(results)); };
  auto simulated = co_await runtime::run_blocking(std::ref(job));
  // The simulation has no error of its own, as items it cannot take are counted in its summary. An
  // error here means that the job itself did not finish.
  if (!simulated) {
    co_return base::Unexpected(core::DomainError::cleaner(core::AppError::unexpected(
        "Cleanup dry run ended unexpectedly: " + simulated.error().message)));
  }
  co_return std::move(*simulated);
}

}  // namespace

asio::awaitable<core::DomainResult<CleanupSummary>> clean_scanned_categories(
    std::shared_ptr<const CleanupCoordinator> coordinator, std::vector<CleanupScanResult> results,
    bool dry_run) {
  for (CleanupScanResult& scanned : results) {
    // Only the registry keys go: the files of such a result stay in the list and are still picked
    // by their selected flag.
    if (scanned.requires_advanced_opt_in || scanned.warning_message) scanned.registry_keys.clear();
  }
  // The dry run takes each file once, as the real run does.
  drop_repeated_items(results);
  if (dry_run) {
    auto simulated = co_await simulate_off_thread(*coordinator, std::move(results));
    if (!simulated) co_return base::Unexpected(std::move(simulated.error()));
    co_return std::move(simulated->summary);
  }
  // The coordinator is copied, not moved, because the history call below still needs it.
  auto cleaned = co_await clean_scan_results_coordinated(coordinator, std::move(results));
  if (!cleaned) co_return base::Unexpected(std::move(cleaned.error()));
  enqueue_cleaner_history(*coordinator, cleaned->summary);
  co_return std::move(cleaned->summary);
}

asio::awaitable<core::DomainResult<CleanupSummary>> cleanup_by_category(
    commands::AppHandle app, std::vector<std::string> categories, bool dry_run, CategoryScan scan) {
  // Built before the scan, which takes the category list by move.
  std::string names = "[";
  for (std::size_t i = 0; i < categories.size(); ++i) {
    if (i != 0) names += ", ";
    names += "\"" + categories[i] + "\"";
  }
  names += "]";
  {
    // Spans belong to a thread; this one marks the call where it starts.
    const auto span = PELMOR_SPAN_INFO(
        kCleanerTarget, "cleanup_by_category", log::field("category_count", categories.size()),
        log::field("dry_run", dry_run), log::field("categories", names));
  }
  auto allowed = co_await pass_gate(app);
  if (!allowed) co_return base::Unexpected(std::move(allowed.error()));
  PELMOR_LOG_DEBUG(kCleanerTarget, "Categories to clean", log::field("categories", names));
  // The scan is a by-value parameter, so the function object lives in this frame for as long as
  // the awaitable it returned may use it.
  auto scanned = co_await scan(app, std::move(categories));
  if (!scanned) co_return base::Unexpected(std::move(scanned.error()));
  auto coordinator = make_cleanup_coordinator(app);
  if (!coordinator) co_return base::Unexpected(std::move(coordinator.error()));
  auto shared = std::make_shared<const CleanupCoordinator>(std::move(*coordinator));
  co_return co_await clean_scanned_categories(std::move(shared), std::move(*scanned), dry_run);
}

asio::awaitable<core::DomainResult<std::vector<CleanupResult>>> cleanup_items(
    commands::AppHandle app, std::vector<ScanResult> items, bool dry_run) {
  {
    // Spans belong to a thread; this one marks the call where it starts.
    const auto span =
        PELMOR_SPAN_INFO(kCleanerTarget, "cleanup_items", log::field("items", item_paths(items)),
                         log::field("item_count", items.size()), log::field("dry_run", dry_run));
  }
  auto allowed = co_await pass_gate(app);
  if (!allowed) co_return base::Unexpected(std::move(allowed.error()));
  auto coordinator = make_cleanup_coordinator(app);
  if (!coordinator) co_return base::Unexpected(std::move(coordinator.error()));
  PELMOR_LOG_INFO(kCleanerCoordinatorTarget, "Starting cleanup of individual items",
                  log::field("item_count", items.size()), log::field("dry_run", dry_run));
  // Items are checked twice. Here one refusal ends the whole request; later admit_cleanup_item
  // checks each selected item again and also asks for a scan's record of it, and a refusal there
  // only counts the item as failed. One selected item that passes here but was reported by no scan
  // thus gives a reply with a failed_count of 1, not an error.
  auto manual = validate_cleanup_items(std::move(items), coordinator->protected_dirs);
  if (!manual) co_return base::Unexpected(std::move(manual.error()));
  std::vector<CleanupScanResult> results;
  results.push_back(std::move(*manual));
  if (dry_run) {
    auto simulated = co_await simulate_off_thread(*coordinator, std::move(results));
    if (!simulated) co_return base::Unexpected(std::move(simulated.error()));
    std::vector<CleanupResult> reply;
    reply.push_back(std::move(*simulated));
    co_return reply;
  }
  // The dry run above could borrow the local coordinator, since this frame waits for it. The real
  // run starts detached tasks that must own a share of it.
  auto shared = std::make_shared<const CleanupCoordinator>(std::move(*coordinator));
  auto cleaned = co_await clean_scan_results_coordinated(std::move(shared), std::move(results));
  if (!cleaned) co_return base::Unexpected(std::move(cleaned.error()));
  std::vector<CleanupResult> reply;
  reply.push_back(std::move(*cleaned));
  co_return reply;
}

}  // namespace pelmor::cleaner
