/*
 * Registers the command that sums up finished cleanups and the one that cleans scan results sent
 * in by the caller. The clean passes the feature gate, builds a coordinator over the application's
 * machine and hands it, shared, to clean_scan_results_coordinated. An error of the gate or of the
 * coordinator ends the call before anything is removed. No cleaner history entry is queued on this
 * path.
 */
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "context/context.hpp"
#include "context/feature_gate.hpp"
#include "core/log/log.hpp"
#include "features/cleaner/cleaner_command_groups.hpp"
#include "features/cleaner/cleanup/coordinator.hpp"
#include "features/cleaner/cleanup/models.hpp"

namespace pelmor::cleaner::command_detail {
namespace {

constexpr std::string_view kCleanerLogTarget = "pelmor::features::cleaner::cleanup::cleaner";

// The list of results as a log field: the entry names, one per result.
std::string result_names(const std::vector<CleanupScanResult>& results) {
  // Two results named A and B give ["A", "B"]; no results give [].
  std::string names = "[";
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (i != 0) names += ", ";
    names += "\"" + results[i].entry_name + "\"";
  }
  return names + "]";
}

asio::awaitable<core::DomainResult<CleanupResult>> clean_scan_results(
    commands::AppHandle app, std::vector<CleanupScanResult> scan_results) {
  {
    // Spans belong to a thread; this one marks the call where it starts.
    const auto span = PELMOR_SPAN_INFO(kCleanerLogTarget, "clean_scan_results",
                                       log::field("scan_results", result_names(scan_results)),
                                       log::field("result_count", scan_results.size()));
    PELMOR_LOG_DEBUG(kCleanerLogTarget, "Cleaning scan results",
                     log::field("result_count", scan_results.size()));
  }
  std::vector<std::string> keys{"cleaner", "cleaner_junk_cleanup"};
  auto allowed = co_await context::require_feature_flag(app, std::move(keys));
  if (!allowed) co_return base::Unexpected(core::DomainError::cleaner(std::move(allowed.error())));
  auto coordinator = make_cleanup_coordinator(app);
  if (!coordinator) co_return base::Unexpected(std::move(coordinator.error()));
  // Shared, because each result is cleaned in a task of its own and every such task keeps a
  // reference to the coordinator until it ends.
  auto shared = std::make_shared<const CleanupCoordinator>(std::move(*coordinator));
  co_return co_await clean_scan_results_coordinated(std::move(shared), std::move(scan_results));
}

}  // namespace

void add_result_commands(commands::Registrar& commands) {
  // Works from the given results alone, without the application handle, so no feature gate is
  // asked here.
  commands.add("generate_cleanup_summary", {"results"}, [](std::vector<CleanupResult> results) {
    return generate_cleanup_summary(results);
  });
  commands.add("clean_scan_results", {"app", "scan_results"},
               [](commands::AppHandle app, std::vector<CleanupScanResult> scan_results) {
                 return clean_scan_results(std::move(app), std::move(scan_results));
               });
}

}  // namespace pelmor::cleaner::command_detail
