#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.hpp"
#include "core/windows/windows_error.hpp"

namespace pelmor::windows {

// The process environment. Names compare without regard to case, as on Windows.
class Environment {
 public:
  virtual ~Environment() = default;

  // nullopt when the variable is not set; a variable set to "" gives "".
  virtual base::Result<std::optional<std::string>, WindowsError> get(std::string_view name) = 0;
  // As get, but a value that is not valid Unicode (UTF-16 with an unpaired surrogate) is refused
  // with 1113 (ERROR_NO_UNICODE_TRANSLATION) instead of coming back with U+FFFD in it.
  virtual base::Result<std::optional<std::string>, WindowsError> get_strict(std::string_view name) {
    return get(name);
  }
  // Sets the variable, or removes it when `value` is nullopt.
  virtual base::Result<void, WindowsError> set(std::string_view name,
                                               std::optional<std::string_view> value) = 0;
  // Every variable as (name, value), in the environment block's order.
  virtual base::Result<std::vector<std::pair<std::string, std::string>>, WindowsError>
  variables() = 0;
  // Replaces %NAME% by the variable's value as ExpandEnvironmentStringsW does: unknown names and
  // "%%" stay as written, and so does a % without a closing one.
  virtual base::Result<std::string, WindowsError> expand(std::string_view text) = 0;
};

// Expands %NAME% references through the machine's environment. Text without a percent sign comes
// back as an unchanged copy without asking the system.
inline base::Result<std::string, WindowsError> expand_environment_strings(Environment& environment,
                                                                          std::string_view text) {
  if (text.find('%') == std::string_view::npos) return std::string(text);
  return environment.expand(text);
}

}  // namespace pelmor::windows
