#include "features/cleaner/cleaner_commands.hpp"

#include "context/context.hpp"
#include "core/diagnostics/redaction.hpp"
#include "core/log/log.hpp"
#include "core/windows/machine.hpp"
#include "features/cleaner/scanner/file_scanner.hpp"
#include "features/cleaner/winapp/prepared_entries.hpp"

namespace pelmor::cleaner {
namespace {

constexpr std::string_view kTarget = "pelmor::features::cleaner::scanner::file_scanner";

// The entry as one scan records it, personal folder names left out.
core::DomainResult<CleanupScanResult> scan_single_cleanup_entry(windows::Machine& machine,
                                                                CleanupEntry entry) {
  const auto span =
      PELMOR_SPAN_INFO(kTarget, "scan_cleanup_entry",
                       log::field("entry", core::redact_user_paths(debug_text(entry))),
                       log::field("entry_name", entry.name));
  return scan_cleanup_entry_files(machine.file_system(), machine.registry(), std::move(entry),
                                  nullptr);
}

}  // namespace

commands::InstallFailures install_cleaner(commands::CommandTable& table, commands::AppHandle& app) {
  // The rule list of the application's machine, shared by every request.
  if (auto machine = app.state().get<windows::Machine>()) {
    app.state().manage(std::make_shared<RuleDatabase>(std::move(machine)));
  }
  commands::Registrar commands(table, "Cleaner task failed: ");
  // Answered on the calling thread, as the front end expects of this command: the first call
  // also parses the rules.
  commands.add("get_cleanup_entries", {"rules"},
               [](commands::State<RuleDatabase> rules) { return prepare_cleanup_entries(*rules); });
  commands.add_blocking("scan_cleanup_entry", {"machine", "entry"},
                        [](commands::State<windows::Machine> machine, CleanupEntry entry) {
                          return scan_single_cleanup_entry(*machine, std::move(entry));
                        });
  return std::move(commands).failures();
}

}  // namespace pelmor::cleaner
