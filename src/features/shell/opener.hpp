#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/error.hpp"
#include "core/windows/machine.hpp"

namespace pelmor::shell {

// Shows a path in Explorer: a file selected in its folder, a folder opened; a missing path opens
// its nearest existing folder. Explorer runs as the signed-in user, never elevated.
base::Result<void, core::AppError> open_path(windows::Machine& machine, std::string_view path);

// The text after explorer.exe on its command line for a full path: `/select,"<path>"` for a file,
// `"<path>"` for a folder. Explorer reads its own command line, so the quotes keep a comma or a
// leading slash in the path from reading as a switch.
std::string explorer_arguments(std::string_view full_path, bool select_file);

// The folder that holds `path` ("C:\a\b" gives "C:\a", "C:\a" gives "C:\"); nullopt at a root or
// for a bare name.
std::optional<std::string> parent_folder(std::string_view path);

// A drive path ("C:\...") or a UNC path ("\\server\share...").
bool is_absolute_path(std::string_view path);

}  // namespace pelmor::shell
