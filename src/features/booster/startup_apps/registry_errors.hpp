#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/windows/windows_error.hpp"
#include "features/booster/startup_apps/types.hpp"

// How the startup entries' registry work reads a failed registry call.
namespace pelmor::booster {

// The key or value is not there: the entry or place is simply absent.
inline bool is_missing(const windows::WindowsError& error) {
  const std::uint32_t code = error.win32_code();
  return code == windows::kErrorFileNotFound || code == windows::kErrorPathNotFound;
}

// A registry call that failed, as the command's registry error.
inline StartupAppsError registry_failure(std::string_view operation,
                                         const windows::WindowsError& error) {
  return StartupAppsError::registry(std::string(operation) + " failed: " + error.display());
}

}  // namespace pelmor::booster
