#pragma once

// What the files of the browser extensions' commands share: the list (served whole or by pages,
// from the cache or the snapshot) and the changes (toggle, removal, and the clearing each ends
// with) are each in a file of their own, as one file holding them with the scan was one of the
// heaviest of the build (each command body is a coroutine with its result's codec), and an edit
// of any of them compiled all of them again.
#include <string_view>

#include "commands/registrar.hpp"
#include "core/runtime/rw_lock.hpp"
#include "features/uninstaller/extensions/types.hpp"

namespace pelmor::uninstaller::extensions::mod_detail {

inline constexpr std::string_view kModTarget = "pelmor::features::uninstaller::extensions";

using ModResponse = BrowserExtensionsResponse;

// The first line of a list command.
void mod_entry_line(std::string_view command);
// Saves and deletions of the snapshot one at a time, so the file is always one whole envelope.
runtime::RwLock& mod_snapshot_lock();

// get_browser_extensions, get_browser_extensions_paginated.
void add_list_commands(commands::Registrar& commands);
// invalidate_extensions_cache, toggle_browser_extension, uninstall_browser_extension.
void add_change_commands(commands::Registrar& commands);

}  // namespace pelmor::uninstaller::extensions::mod_detail
