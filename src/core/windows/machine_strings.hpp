#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.hpp"
#include "core/windows/environment.hpp"
#include "core/windows/windows_error.hpp"

namespace pelmor::windows {

class Machine;

// Texts the machine itself keeps (an uninstall entry under HKLM, a machine-wide install folder)
// decide what the elevated program runs or deletes, so their %NAME% references take the
// machine's own values, never the process environment, which the user's programs shape (a user
// variable ProgramFiles=C:\evil would otherwise pick the program that runs).
//
// A machine value is the system's own folder for the names Windows derives from its folders
// rather than keeping them in the machine's variables (ProgramFiles, ProgramFiles(x86),
// ProgramW6432, CommonProgramFiles, CommonProgramFiles(x86), CommonProgramW6432, SystemRoot,
// windir, SystemDrive, ProgramData, ALLUSERSPROFILE, PUBLIC: from the known-folders facility),
// and for every other name the machine's variable (Environment::machine_get). Per-user names
// (USERPROFILE, APPDATA, TEMP of the user, ...) have no machine value.

// Why a text cannot be expanded from machine values: the first variable (as written) the machine
// gives no value, or whose value the system failed to give (`error`).
struct MachineStringRefusal {
  std::string name;
  std::optional<WindowsError> error;

  // "the machine gives no value for %NAME%", or "%NAME% cannot be read: <error>".
  std::string display() const;
  friend bool operator==(const MachineStringRefusal&, const MachineStringRefusal&) = default;
};

// The machine's value of one variable (names compare without ASCII case); nullopt when it has
// none. A value that is not valid Unicode is refused with 1113.
base::Result<std::optional<std::string>, WindowsError> machine_string_value(Machine& machine,
                                                                            std::string_view name);

// Every %NAME% replaced by its machine value, with ExpandEnvironmentStringsW's reading of the
// text ("%%" and a % without a closing one stay as written). A name without a machine value
// refuses the whole text: left as written it would be taken for a path the user can create
// ("C:\%NAME%\..."). Text without a percent sign comes back unchanged without asking anything.
base::Result<std::string, MachineStringRefusal> expand_machine_strings(Machine& machine,
                                                                       std::string_view text);

// The environment a machine-wide record is read in, for code that expands through an
// Environment: get and expand answer machine values only (expand fails with 203, or the system's
// error, where expand_machine_strings refuses), the machine's own calls pass through, and the
// record can neither list nor change variables. Holds the machine by reference.
class MachineStringsEnvironment final : public Environment {
 public:
  explicit MachineStringsEnvironment(Machine& machine) : machine_(machine) {}

  base::Result<std::optional<std::string>, WindowsError> get(std::string_view name) override;
  base::Result<std::optional<std::string>, WindowsError> get_strict(std::string_view name) override;
  // Refused with 5: a record's environment is not the process's to change.
  base::Result<void, WindowsError> set(std::string_view name,
                                       std::optional<std::string_view> value) override;
  // Refused with 50: the machine values are asked by name.
  base::Result<std::vector<std::pair<std::string, std::string>>, WindowsError> variables() override;
  base::Result<std::string, WindowsError> expand(std::string_view text) override;
  base::Result<std::optional<std::string>, WindowsError> machine_get(
      std::string_view name) override;
  base::Result<std::string, WindowsError> machine_expand(std::string_view text) override;

 private:
  Machine& machine_;
};

}  // namespace pelmor::windows
