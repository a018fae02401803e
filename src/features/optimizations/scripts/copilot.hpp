#pragma once

#include <string>

#include "core/base/result.hpp"
#include "core/windows/machine.hpp"
#include "core/windows/windows_error.hpp"

namespace pelmor::optimizations::scripts {

// The winget the Copilot tweak starts: winget.exe in the folder of the current user's App
// Installer package, when that folder is a real one (no link or junction on the way) below
// Program Files\WindowsApps. Otherwise 0x80070002 "App Installer package not found".
base::Result<std::string, windows::WindowsError> resolve_winget(windows::Machine& machine);

}  // namespace pelmor::optimizations::scripts
