#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/windows/environment.hpp"
#include "core/windows/file_system.hpp"
#include "features/uninstaller/applications/software/model.hpp"

// Uninstall strings as the registry holds them: free text naming a program with its arguments, a
// Windows Installer command, a script or a bootstrapper. One parser for every caller: the
// installed-software rules, the command validation and the launcher.
namespace pelmor::uninstaller {

struct ParsedUninstallString {
  std::string executable;
  std::string arguments;  // empty when none
  friend bool operator==(const ParsedUninstallString&, const ParsedUninstallString&) = default;
};

// The trimmed string, with an unquoted program path that holds a space (and a backslash or a
// colon) up to its first ".exe" put in double quotes: `C:\Program Files\A\u.exe /S` becomes
// `"C:\Program Files\A\u.exe" /S`.
std::string resolve_uninstall_executable(std::string_view uninstall_string);

// Splits an uninstall string into program and arguments. A text that starts with a double or
// single quote: the first quoted part anywhere in it (a backslash takes the next character with
// it; the part as written, quotes dropped) is the program, with its environment references
// expanded when the expanded path exists, and the trimmed rest the arguments; "Invalid quoted
// executable in uninstall string" when no quoted part closes, "Failed to parse quoted executable"
// when it is empty. Any other text: the shortest run of leading words that names an existing
// file (as written, or with ".exe" added), expanded, is the program and the other words the
// arguments; with none on disk, the first word and the rest.
base::Result<ParsedUninstallString, std::string> parse_quoted_executable(
    windows::Environment& environment, windows::FileSystem& files, std::string_view text);

// The program an uninstall string runs and its argument text. "Empty uninstall string" for blank
// text; a text starting with a single quote, or one the command-line split names no program in,
// is read by parse_quoted_executable.
base::Result<ParsedUninstallString, std::string> parse_uninstall_string(
    windows::Environment& environment, windows::FileSystem& files,
    std::string_view uninstall_string);

// The Windows Installer patterns, searched anywhere in the text without case: the word "msi",
// "msiexec", "msi.exe" or "msiexec.exe", or ".msi" ending a word. Broad: it names the installer
// kind, not whether the text runs the installer.
bool matches_uninstaller_pattern(std::string_view text);

// Whether the string really runs the Windows Installer: its program is msiexec (with or without
// ".exe") or a ".msi" package, or the whole string is a bare package path, blanks and all
// (`C:\Packages\Foo Setup.MSI`). Only such a command may skip the check that its program exists.
bool is_windows_installer_command(windows::Environment& environment, windows::FileSystem& files,
                                  std::string_view uninstall_string);
// The same with the string's parse already made (nullptr: it failed).
bool is_windows_installer_command(windows::FileSystem& files, std::string_view uninstall_string,
                                  const ParsedUninstallString* parsed);

// The same for a program already parsed out of its string.
bool is_windows_installer_program(std::string_view executable);

// The argument text of a Windows Installer command as the command-line parser splits it; when
// that fails or gives nothing, split at white space outside double quotes, quotes dropped.
std::vector<std::string> split_msi_arguments(std::string_view arguments);
// The same split for any argument text (the launcher passes each token as one argument).
inline std::vector<std::string> split_uninstall_arguments(std::string_view arguments) {
  return split_msi_arguments(arguments);
}

// A share or device form ("\\server\...", "//...", "\\?\UNC\...", "\\.\...", a volume
// GUID path): such a text from the registry is never probed, read or walked, it counts as missing.
bool is_remote_or_device_path(std::string_view path);

// The first `kNullsoftSearchBytes` of the file's lines hold the bytes "Nullsoft".
inline constexpr std::size_t kNullsoftSearchBytes = 102'400;
bool contains_nullsoft_marker(windows::FileSystem& files, std::string_view program_path);

// The installer technology, by the first rule that applies: the WindowsInstaller flag, the
// Windows Installer patterns, a package-cache bootstrapper, a shim database, an InstallShield
// folder, PowerShell; then, for an existing program file, Inno Setup's numbered uninstaller with
// its ".dat" beside it, or the Nullsoft marker. Never fails: a file that cannot be read is no
// evidence.
InstallerKind detect_installer_kind(windows::Environment& environment, windows::FileSystem& files,
                                    std::string_view uninstall_string,
                                    bool windows_installer_flag);

}  // namespace pelmor::uninstaller
