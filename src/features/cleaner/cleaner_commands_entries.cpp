#include <utility>

#include "features/cleaner/cleaner_command_groups.hpp"
#include "features/cleaner/scanner/file_scanner.hpp"
#include "features/cleaner/winapp/prepared_entries.hpp"

namespace pelmor::cleaner::command_detail {

void add_entry_commands(commands::Registrar& commands) {
  // Answered on the calling thread, as the front end expects of this command: the first call
  // also parses the rules.
  commands.add("get_cleanup_entries", {"rules"},
               [](commands::State<RuleDatabase> rules) { return prepare_cleanup_entries(*rules); });
  commands.add("scan_cleanup_entry", {"app", "entry"},
               [](commands::AppHandle app, CleanupEntry entry) {
                 return scan_single_cleanup_entry(std::move(app), std::move(entry));
               });
}

}  // namespace pelmor::cleaner::command_detail
