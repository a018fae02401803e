#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/error.hpp"
#include "core/windows/machine.hpp"

namespace pelmor::shell {

// Shows the file-open dialog for files (or folders, `directory`), one or several (`multiple`),
// and answers the chosen paths, or nullopt when the user cancelled. A failure is the Operation
// error "Failed to open file picker: {the platform error}". Blocks until the dialog closes: call
// it on the pool for blocking work.
base::Result<std::optional<std::vector<std::string>>, core::AppError> pick_files(
    windows::Machine& machine, bool multiple, bool directory);

}  // namespace pelmor::shell
