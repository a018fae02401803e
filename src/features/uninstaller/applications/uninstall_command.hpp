#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/windows/environment.hpp"
#include "core/windows/file_system.hpp"
#include "features/uninstaller/applications/software/model.hpp"
#include "features/uninstaller/error.hpp"

// The check of an uninstall command before anything is started: a Windows Installer removal
// rebuilt with checked arguments, or the application's own uninstaller inside its trusted folder.
namespace pelmor::uninstaller {

struct ValidatedUninstallCommand {
  // "msiexec.exe" for the Windows Installer form (started from the System folder), otherwise
  // the uninstaller's path.
  std::string executable;
  std::string arguments;
  // The display form: the executable (quoted when it holds a space), a space and the arguments.
  std::string command_line;
  std::optional<std::string> working_directory;
  // The executable's file name; also the process name when the process can no longer be seen.
  std::optional<std::string> process_name;
  // The direct form (false: the Windows Installer form).
  bool direct_executable = false;
  friend bool operator==(const ValidatedUninstallCommand&,
                         const ValidatedUninstallCommand&) = default;
};

// The record's location, quotes and white space taken off, when it names an existing folder.
std::optional<std::string> trusted_install_location(windows::FileSystem& files,
                                                    const InstalledSoftware& software);

// The record without working folder; "Uninstaller executable is empty" for a blank executable.
base::Result<ValidatedUninstallCommand, UninstallerError> build_validated_command(
    std::string executable, std::string arguments);

// A braced product code (a GUID: 8-4-4-4-12 hexadecimal digits) or a ".msi" package on a local
// drive by its absolute path ("C:\..."), with surrounding double quotes taken off. A share or
// device path, and a path holding what msiexec would read as another switch, are no target.
bool is_valid_msi_target(std::string_view text);

// Whether `path` lies in `folder`, component by component, both as the file system resolves them;
// false when either cannot be resolved.
bool is_path_within(windows::FileSystem& files, std::string_view path, std::string_view folder);

// The command the workflow may start for this uninstall string, or the refusal whose message
// names the application. Only file-system queries are made.
base::Result<ValidatedUninstallCommand, UninstallerError> validate_uninstall_command(
    windows::Environment& environment, windows::FileSystem& files,
    std::string_view uninstall_string, std::string_view display_name,
    const std::optional<std::string>& trusted_location);

}  // namespace pelmor::uninstaller
