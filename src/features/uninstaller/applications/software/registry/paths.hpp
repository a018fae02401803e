#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/windows/environment.hpp"
#include "core/windows/file_system.hpp"
#include "core/windows/known_folders.hpp"

// The rules that judge and clean the raw texts of an uninstall entry: which names are never
// listed, which applications are protected, whether the uninstall command can run, the cleaned
// publisher, the product code, the icon file and the install folder. Registry texts are
// untrusted (the user's hive is writable by the user, the program runs elevated): a share or
// device path counts as missing, and an install folder must stay acceptable once its "..", 8.3
// names and links are resolved.
namespace pelmor::uninstaller {

// What the rules ask of the machine: environment expansion and whether paths exist.
struct SoftwarePathContext {
  windows::Environment& environment;
  windows::FileSystem& files;
};

// The name holds a fragment of the skip list; such applications are never listed.
bool is_skipped_software_name(std::string_view name);

// The Windows folder as the known folders name it, or "C:\Windows" when they cannot: never
// WINDIR, which the user's programs can point elsewhere to have a product inside the Windows
// folder taken for an ordinary one.
std::string windows_folder(windows::KnownFolders& known_folders);

// System component, no-remove flag, an install folder inside the Windows folder (compared without
// ASCII case), or a protected name.
bool is_protected_software(std::string_view windows_folder, std::string_view name,
                           std::string_view location, bool system_component, bool no_remove);

// A shell or script host by file name, or a script by extension.
bool is_script_host(std::string_view program_path);

// A real Windows Installer command, or an existing absolute program file that is no script host.
bool is_valid_uninstall_string(const SoftwarePathContext& context,
                               std::string_view uninstall_string);

// Marks removed, white space collapsed, one company suffix cut.
std::string clean_publisher(std::string_view publisher);

// The first brace pair when it has a product code's form, upper-cased.
std::optional<std::string> extract_product_code(std::string_view text);

// Quotes stripped, variables expanded, a ",0" or ",-0" icon index cut; "" for a share path.
std::string clean_icon_text(windows::Environment& environment, std::string_view text);
// The file a command starts with: the quoted program, the text up to a known extension, or up
// to an option; "" when none can be told.
std::string extract_command_path(windows::Environment& environment, std::string_view command);
// The first non-empty cleaned icon text of the display icon, the installer's icon and the
// uninstall command's program.
std::string resolve_icon_path(windows::Environment& environment, std::string_view display_icon,
                              std::string_view uninstall_string, std::string_view installer_icon);

// The path text names no Windows, system, temporary folder or drive root.
bool is_acceptable_install_dir(std::string_view path);
// An existing, acceptable folder named by the text (unquoted, expanded), checked again in its
// full long form and where its links lead; "" otherwise.
std::string location_from_text(const SoftwarePathContext& context, std::string_view text);
// The folder of the program a command runs, unless the command names no folder (msiexec,
// rundll32, cmd); "" otherwise.
std::string location_from_command(const SoftwarePathContext& context, std::string_view command);
// The first folder of: the install location, the uninstall command, the display icon, the
// installer's install location.
std::string resolve_install_location(const SoftwarePathContext& context,
                                     std::string_view install_location,
                                     std::string_view uninstall_string,
                                     std::string_view display_icon,
                                     std::string_view installer_location);

// Whether a path the registry names may be looked at: not a share or device form, and its
// metadata (links followed) can be read.
bool software_path_exists(const SoftwarePathContext& context, std::string_view path);

}  // namespace pelmor::uninstaller
