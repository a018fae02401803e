/*
 * Registers the two cleanups that start without a whole scan result in hand. Each lambda only
 * moves its arguments on into a coroutine that takes them by value, so the work refers to nothing
 * of the caller's while it is suspended.
 */
#include <string>
#include <utility>
#include <vector>

#include "features/cleaner/cleaner_command_groups.hpp"
#include "features/cleaner/cleanup/cleaner.hpp"
#include "features/cleaner/cleanup/models.hpp"
#include "features/cleaner/scanner/categorized_scanner.hpp"

namespace pelmor::cleaner::command_detail {

void add_cleanup_commands(commands::Registrar& commands) {
  commands.add("cleanup_by_category", {"app", "categories", "dry_run"},
               [](commands::AppHandle app, std::vector<std::string> categories, bool dry_run) {
                 // The scan goes in as a function: the cleanup body awaits whatever scan it is
                 // given and does not name the scanner.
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
}

}  // namespace pelmor::cleaner::command_detail
