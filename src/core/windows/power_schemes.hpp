#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/windows/windows_error.hpp"

namespace pelmor::windows {

// One installed power scheme. The GUID is written lower case, without braces:
// "381b4222-f694-41f0-9685-ff5bb260df2e".
struct PowerScheme {
  std::string guid{};
  std::string friendly_name{};
  friend bool operator==(const PowerScheme&, const PowerScheme&) = default;
};

// The machine's power schemes, through the power API (PowerEnumerate, PowerReadFriendlyName,
// PowerGetActiveScheme, PowerSetActiveScheme), and its power capabilities (GetPwrCapabilities). Failed calls give the HRESULT of their Win32 code.
class PowerSchemes {
 public:
  virtual ~PowerSchemes() = default;

  // Every installed scheme with its friendly name, in the system's order.
  virtual base::Result<std::vector<PowerScheme>, WindowsError> list() = 0;
  // The GUID of the active scheme.
  virtual base::Result<std::string, WindowsError> active() = 0;
  // Makes the scheme of `guid` (any case, braces allowed) the active one.
  virtual base::Result<void, WindowsError> set_active(std::string_view guid) = 0;
  // Whether the machine sleeps in Modern Standby: the AoAc flag of GetPwrCapabilities.
  virtual base::Result<bool, WindowsError> modern_standby() = 0;
};

// The GUID in the form above: braces taken off, letters lower-cased. Empty when `text` is not a
// GUID ("8-4-4-4-12" hexadecimal digits).
std::string normalize_scheme_guid(std::string_view text);

}  // namespace pelmor::windows
