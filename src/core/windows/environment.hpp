#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.hpp"
#include "core/windows/windows_error.hpp"

namespace pelmor::windows {

// The process environment, and apart from it the machine's own variables. Names compare without
// regard to case, as on Windows.
//
// The process environment is the user's to shape: Windows builds it for every process of the user,
// elevated ones too, from the machine's variables overlaid with the user's own (HKCU\Environment,
// HKCU\Volatile Environment), which any process of the user can write. The machine's variables
// (HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment) only an administrator
// can change: a value that decides what the elevated program runs, deletes or talks to is read
// there.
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

  // The machine's own value of a variable, whatever the process environment holds under that
  // name; nullopt when the machine sets none. A value stored for expansion (REG_EXPAND_SZ) comes
  // back expanded from the machine's other values (a name the machine does not set stays as
  // written). A value that is not valid Unicode is refused with 1113, as get_strict does.
  virtual base::Result<std::optional<std::string>, WindowsError> machine_get(
      std::string_view name) = 0;
  // Replaces %NAME% by the machine's own value, with expand's rules: a name the machine does not
  // set stays as written.
  virtual base::Result<std::string, WindowsError> machine_expand(std::string_view text) = 0;
};

// The expansion rules of ExpandEnvironmentStringsW over any table of variables: a %NAME% whose name
// `lookup` knows is replaced by its value (values are not expanded again); an unknown one, "%%"
// included, is copied as written and scanning goes on after its closing %; a % with no closing one
// is copied with the rest of the text.
std::string expand_with(std::string_view text,
                        const std::function<std::optional<std::string>(std::string_view)>& lookup);

// Expands %NAME% references through the machine's environment. Text without a percent sign comes
// back as an unchanged copy without asking the system.
inline base::Result<std::string, WindowsError> expand_environment_strings(Environment& environment,
                                                                          std::string_view text) {
  if (text.find('%') == std::string_view::npos) return std::string(text);
  return environment.expand(text);
}

}  // namespace pelmor::windows
