#include "features/cleaner/cleaner_commands.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "context/booster_history.hpp"
#include "context/context.hpp"
#include "core/diagnostics/redaction.hpp"
#include "core/log/log.hpp"
#include "core/windows/machine.hpp"
#include "features/cleaner/cleanup/cleaner.hpp"
#include "features/cleaner/cleanup/coordinator.hpp"
#include "features/cleaner/cleanup/history_queue.hpp"
#include "features/cleaner/cleanup/models.hpp"
#include "features/cleaner/file_shredder/file_shredder.hpp"
#include "features/cleaner/history/history_commands.hpp"
#include "features/cleaner/large_files/large_files.hpp"
#include "features/cleaner/quick_clean/quick_clean.hpp"
#include "features/cleaner/scanner/categorized_scanner.hpp"
#include "features/cleaner/scanner/file_scanner.hpp"
#include "features/cleaner/scanner/scan_commands.hpp"
#include "features/cleaner/scanner/scan_findings.hpp"
#include "features/cleaner/settings/settings_commands.hpp"
#include "features/cleaner/winapp/prepared_entries.hpp"

namespace pelmor::cleaner {
namespace {

// The built-in rules as the record of findings compares them: the rule of a name from the
// embedded text, its paths resolved for this machine's user as get_cleanup_entries gives them.
// Detection plays no part: it only decides whether a rule is offered.
class PreparedBuiltInRules final : public BuiltInRules {
 public:
  explicit PreparedBuiltInRules(std::shared_ptr<RuleDatabase> rules) : rules_(std::move(rules)) {}

  std::optional<CleanupEntry> find(std::string_view name) const override {
    const std::vector<CleanupEntry>& parsed = parsed_cleanup_entries();
    const auto it = std::find_if(parsed.begin(), parsed.end(),
                                 [&](const CleanupEntry& entry) { return entry.name == name; });
    if (it == parsed.end()) return std::nullopt;
    CleanupEntry entry = *it;
    resolve_entry_paths(rules_->path_variables(), entry);
    return entry;
  }

 private:
  std::shared_ptr<RuleDatabase> rules_;
};

constexpr std::string_view kCleanerLogTarget = "pelmor::features::cleaner::cleanup::cleaner";

// The list of results as a log field: the entry names, one per result.
std::string result_names(const std::vector<CleanupScanResult>& results) {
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
  auto shared = std::make_shared<const CleanupCoordinator>(std::move(*coordinator));
  co_return co_await clean_scan_results_coordinated(std::move(shared), std::move(scan_results));
}

}  // namespace

void start_cleaner_history_writer(runtime::Runtime& runtime, const commands::AppHandle& app) {
  // The history writer runs before its queue can be found (a queue registered before stays).
  if (app.state().get<CleanerHistoryQueue>()) return;
  const std::optional<context::TaskSupervisor> supervisor = context::managed_task_supervisor(app);
  app.state().manage(start_cleaner_history_queue(runtime, supervisor ? &*supervisor : nullptr));
}

commands::InstallFailures install_cleaner(commands::CommandTable& table, commands::AppHandle& app) {
  // The rule list of the application's machine, shared by every request, and the built-in
  // rules the record of findings compares with (a stand-in registered before stays).
  if (auto machine = app.state().get<windows::Machine>()) {
    app.state().manage(std::make_shared<RuleDatabase>(std::move(machine)));
    app.state().manage<BuiltInRules>(
        std::make_shared<PreparedBuiltInRules>(app.state().get<RuleDatabase>()));
  }
  // The program's one limit on cleanups and its one record of what its scans found.
  app.state().manage(std::make_shared<CleanerSemaphore>());
  scan_findings_of(app.state());
  start_cleaner_history_writer(table.runtime(), app);
  manage_cleaner_history_times(app.state());

  commands::Registrar commands(table, "Cleaner task failed: ");
  // Answered on the calling thread, as the front end expects of this command: the first call
  // also parses the rules.
  commands.add("get_cleanup_entries", {"rules"},
               [](commands::State<RuleDatabase> rules) { return prepare_cleanup_entries(*rules); });
  commands.add("scan_cleanup_entry", {"app", "entry"},
               [](commands::AppHandle app, CleanupEntry entry) {
                 return scan_single_cleanup_entry(std::move(app), std::move(entry));
               });
  commands.add("generate_cleanup_summary", {"results"}, [](std::vector<CleanupResult> results) {
    return generate_cleanup_summary(results);
  });
  commands.add("clean_scan_results", {"app", "scan_results"},
               [](commands::AppHandle app, std::vector<CleanupScanResult> scan_results) {
                 return clean_scan_results(std::move(app), std::move(scan_results));
               });
  register_scan_commands(commands, app);
  commands.add("cleanup_by_category", {"app", "categories", "dry_run"},
               [](commands::AppHandle app, std::vector<std::string> categories, bool dry_run) {
                 return cleanup_by_category(
                     std::move(app), std::move(categories), dry_run,
                     [](commands::AppHandle scan_app, std::vector<std::string> names) {
                       return scan_by_categories(std::move(scan_app), std::move(names));
                     });
               });
  commands.add("cleanup_items", {"app", "items", "dry_run"},
               [](commands::AppHandle app, std::vector<ScanResult> items, bool dry_run) {
                 return cleanup_items(std::move(app), std::move(items), dry_run);
               });
  register_junk_cleaner_settings(commands);
  register_cleaner_history(commands);
  register_quick_clean(commands, app);
  register_large_file_commands(commands, app);
  register_file_shredder_commands(commands, app);
  return std::move(commands).failures();
}

}  // namespace pelmor::cleaner
