#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/base/result.hpp"

// Files of the program's own data folder: whole-file reads, replacing a file in one step, and
// deleting a folder tree without ever following a link out of it. Blocking: call these on the
// runtime's pool for blocking work or on a plain thread, never on an asynchronous worker.
namespace pelmor::core {

// Finds the data folder (the roaming application-data folder joined with the application
// identifier); the error is the resolver's own text.
using DataFolderResolver = std::function<base::Result<std::filesystem::path, std::string>()>;

// A path as UTF-8 text, for messages and logs (the native narrow form of Windows is not UTF-8).
std::string path_text(const std::filesystem::path& path);

// Replaces `target` with `bytes`: writes them to `temp` in the same folder, flushes them to the
// disk and moves `temp` over `target` in one step, so the file is always either the old or the
// new one. One writer per target at a time: concurrent writes of one path (even through
// different objects) take turns, and the last one wins.
std::error_code write_file_atomically(const std::filesystem::path& target,
                                      const std::filesystem::path& temp, std::string_view bytes);

// The same with the temporary file named after the target: "name.ext" is written as
// "name.ext.tmp".
std::error_code write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// Removes the file `path`, taking the same turn as write_file_atomically on that path, so a
// removal never lands between another writer's temporary file and its move. A missing file is
// no error.
std::error_code remove_file(const std::filesystem::path& path);

// The whole file as bytes. A missing file is std::errc::no_such_file_or_directory.
base::Result<std::string, std::error_code> read_file(const std::filesystem::path& path);

// Removes `path` and, when it is a real folder, everything under it. A symbolic link or a
// junction, at the top or anywhere below, is removed itself: whatever it points to is never
// entered nor touched. A missing path is no error. Stops at the first entry that cannot be
// removed and returns its error; what was removed before stays removed.
std::error_code remove_tree(const std::filesystem::path& path);

}  // namespace pelmor::core
