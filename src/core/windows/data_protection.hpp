#pragma once

#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/windows/windows_error.hpp"

namespace pelmor::windows {

// Per-user secrets at rest: bytes sealed so that only the same Windows user (on the same
// machine) can open them again, as DPAPI does. Blobs are opaque; a blob that was cut, altered,
// or sealed for someone else is refused on opening, never opened to other bytes.
class DataProtection {
 public:
  virtual ~DataProtection() = default;

  // Seals `data` (any bytes, empty included) for the current user. No dialog is ever shown.
  virtual base::Result<std::string, WindowsError> protect(std::string_view data) = 0;
  // Opens a blob `protect` made for this user.
  virtual base::Result<std::string, WindowsError> unprotect(std::string_view blob) = 0;
};

inline base::Result<std::string, WindowsError> protect_data(DataProtection& protection,
                                                            std::string_view data) {
  return protection.protect(data);
}

inline base::Result<std::string, WindowsError> unprotect_data(DataProtection& protection,
                                                              std::string_view blob) {
  return protection.unprotect(blob);
}

}  // namespace pelmor::windows
