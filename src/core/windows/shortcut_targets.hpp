#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/windows/shortcuts.hpp"

namespace pelmor::windows {

// resolve_shortcut_target of each path, in order, read in one job of the "windows-sta" worker:
// a folder of shortcuts costs one hop to the worker, not one per shortcut.
std::vector<std::optional<std::string>> resolve_shortcut_targets(
    Machine& machine, std::span<const std::string> paths);

}  // namespace pelmor::windows
