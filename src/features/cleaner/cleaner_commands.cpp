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
#include "features/cleaner/cleaner_command_groups.hpp"
#include "features/cleaner/cleanup/coordinator.hpp"
#include "features/cleaner/cleanup/history_queue.hpp"
#include "features/cleaner/cleanup/models.hpp"
#include "features/cleaner/file_shredder/file_shredder.hpp"
#include "features/cleaner/history/history_commands.hpp"
#include "features/cleaner/large_files/large_files.hpp"
#include "features/cleaner/quick_clean/quick_clean.hpp"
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
  command_detail::add_entry_commands(commands);
  command_detail::add_result_commands(commands);
  register_scan_commands(commands, app);
  command_detail::add_cleanup_commands(commands);
  register_junk_cleaner_settings(commands);
  register_cleaner_history(commands);
  register_quick_clean(commands, app);
  register_large_file_commands(commands, app);
  register_file_shredder_commands(commands, app);
  return std::move(commands).failures();
}

}  // namespace pelmor::cleaner
