#pragma once

// How the cleaner's own commands are registered, shared by the files that register them: the
// rule list and the entry scan, the summary and the cleanup of scan results, and the cleanups by
// category and of items are in files of their own, as one file holding all of them was one of
// the heaviest of the build (each command is a body, its coroutine and the codec code of its
// records), and an edit of any of them compiled all of them again.
#include "commands/registrar.hpp"

namespace pelmor::cleaner::command_detail {

// get_cleanup_entries and scan_cleanup_entry, in that order.
void add_entry_commands(commands::Registrar& commands);
// generate_cleanup_summary and clean_scan_results, in that order.
void add_result_commands(commands::Registrar& commands);
// cleanup_by_category and cleanup_items, in that order.
void add_cleanup_commands(commands::Registrar& commands);

}  // namespace pelmor::cleaner::command_detail
