#include "features/uninstaller/applications/uninstall_command.hpp"

#include <array>

#include "core/base/unicode.hpp"
#include "core/base/utf.hpp"
#include "core/log/format.hpp"
#include "core/windows/command_line.hpp"
#include "core/windows/path_text.hpp"
#include "features/uninstaller/applications/software/registry/paths.hpp"
#include "features/uninstaller/applications/uninstall_string.hpp"

namespace pelmor::uninstaller {
namespace {

UninstallerError command_refusal(std::string_view text, std::string_view name) {
  return UninstallerError::operation(fmt::format(fmt::runtime(text), name));
}

std::string_view command_trim(std::string_view text) { return base::trim_white_space(text); }

bool command_is_directory(windows::FileSystem& files, std::string_view path) {
  if (path.empty() || is_remote_or_device_path(path)) return false;
  auto metadata = files.metadata(path, windows::LinkMode::follow);
  return metadata && metadata->is_directory();
}

bool command_contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The resolved form without the "\\?\" the final-path query puts in front.
std::optional<std::string> command_canonical(windows::FileSystem& files, std::string_view path) {
  if (path.empty() || is_remote_or_device_path(path)) return std::nullopt;
  auto resolved = files.resolved_path(path);
  if (!resolved || !base::is_valid_utf8(*resolved)) return std::nullopt;
  return std::string(windows::nt_path_without_prefix(*resolved));
}

bool command_hex(std::string_view text) {
  for (char c : text) {
    const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit) return false;
  }
  return true;
}

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}".
bool command_is_braced_guid(std::string_view text) {
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
  static constexpr std::array<std::size_t, 5> kGroups{8, 4, 4, 4, 12};
  std::size_t at = 1;
  for (std::size_t i = 0; i < kGroups.size(); ++i) {
    if (!command_hex(text.substr(at, kGroups[i]))) return false;
    at += kGroups[i];
    if (i + 1 < kGroups.size()) {
      if (text[at] != '-') return false;
      ++at;
    }
  }
  return at == 37;
}

// A package msiexec may open elevated: an absolute path on a local drive ("C:\\..."), never a
// share or device path that would have it read a package from elsewhere, and nothing in it that
// msiexec could take for another switch or a second package (`"C:\\a /i C:\\evil.msi"`).
bool command_is_local_package_path(std::string_view path) {
  if (path.size() < 4 || windows::path_prefix(path).kind != windows::PathPrefixKind::kDisk ||
      path[2] != '\\') {
    return false;
  }
  for (std::size_t at = 0; at < path.size(); ++at) {
    const auto c = static_cast<unsigned char>(path[at]);
    // Characters no Windows file name holds, and the switch character.
    if (c < 0x20 || c == '/' || c == '"' || c == '<' || c == '>' || c == '|' || c == '?' ||
        c == '*' || (c == ':' && at != 1)) {
      return false;
    }
    // A word that starts like a switch ("-i", "-x"); "Tools - Copy" is a name.
    if (c == '-' && at > 0 && path[at - 1] == ' ' && at + 1 < path.size() &&
        ((path[at + 1] | 0x20) >= 'a' && (path[at + 1] | 0x20) <= 'z')) {
      return false;
    }
  }
  return true;
}

// The arguments of the Windows Installer form, rebuilt from the uninstall string.
std::string command_msi_arguments(std::string_view uninstall_string) {
  const std::string_view trimmed = command_trim(uninstall_string);
  const std::string lowered_string = base::ascii_lowered(uninstall_string);
  if (base::ascii_lowered(trimmed).ends_with(".msi")) {
    return fmt::format("/x \"{}\" /qb- /norestart", trimmed);
  }
  // Everything after the first white space of the string.
  std::string arguments;
  for (std::size_t at = 0; at < uninstall_string.size();) {
    const base::Utf8Step step = base::decode_utf8(uninstall_string.substr(at));
    const std::size_t length = step.length == 0 ? 1 : step.length;
    if (base::is_white_space(step.code_point)) {
      arguments = std::string(command_trim(uninstall_string.substr(at + length)));
      break;
    }
    at += length;
  }
  std::string lowered = base::ascii_lowered(arguments);
  if (command_contains(lowered, "/x") || command_contains(lowered, "/i")) {
    if (!command_contains(lowered, "/x") && lowered.starts_with("/i") && arguments.size() > 1) {
      const std::string_view rest =
          base::trim_white_space_start(std::string_view(arguments).substr(2));
      arguments = rest.empty() ? std::string("/x") : fmt::format("/x {}", rest);
    }
    if (!command_contains(lowered, "/qn") && !command_contains(lowered, "/qb") &&
        !command_contains(lowered, "/quiet")) {
      arguments += " /qb- /norestart";
    }
    return arguments;
  }
  std::string target;
  const std::size_t open = uninstall_string.find('{');
  const std::size_t close =
      open == std::string_view::npos ? std::string_view::npos : uninstall_string.find('}', open);
  if (close != std::string_view::npos) {
    target = std::string(uninstall_string.substr(open, close - open + 1));
  } else if (const std::size_t x = lowered_string.find("/x"); x != std::string::npos) {
    std::string_view after = command_trim(uninstall_string.substr(x + 2));
    std::string_view piece = after.substr(0, after.find(' '));
    while (!piece.empty() && piece.front() == '"') piece.remove_prefix(1);
    while (!piece.empty() && piece.back() == '"') piece.remove_suffix(1);
    target = std::string(piece);
  } else {
    std::string text(uninstall_string);
    if (const std::size_t at = text.find("msiexec"); at != std::string::npos) text.erase(at, 7);
    target = std::string(command_trim(text));
  }
  return fmt::format("/x {} /qb- /norestart", target);
}

base::Result<void, UninstallerError> command_check_msi(const ValidatedUninstallCommand& command,
                                                       std::string_view name) {
  if (!base::equals_ascii_lowered(command.executable, "msiexec") &&
      !base::equals_ascii_lowered(command.executable, "msiexec.exe")) {
    return base::Unexpected(command_refusal("MSI uninstall for '{}' must use msiexec.exe", name));
  }
  const std::vector<std::string> tokens = split_msi_arguments(command.arguments);
  if (tokens.empty()) {
    return base::Unexpected(
        command_refusal("MSI uninstall for '{}' is missing /x arguments", name));
  }
  static constexpr std::array<std::string_view, 7> kAccepted{
      "/qb", "/qn", "/qb-", "/quiet", "/passive", "/norestart", "reboot=reallysuppress"};
  bool found = false;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string lowered = base::ascii_lowered(tokens[i]);
    if (lowered == "/x") {
      if (i + 1 >= tokens.size()) {
        return base::Unexpected(
            command_refusal("MSI uninstall for '{}' is missing an uninstall target", name));
      }
      if (!is_valid_msi_target(tokens[i + 1])) {
        return base::Unexpected(
            command_refusal("MSI uninstall for '{}' has an invalid uninstall target", name));
      }
      found = true;
      continue;
    }
    if (lowered.size() > 2 && lowered.starts_with("/x")) {
      if (!is_valid_msi_target(std::string_view(tokens[i]).substr(2))) {
        return base::Unexpected(
            command_refusal("MSI uninstall for '{}' has an invalid uninstall target", name));
      }
      found = true;
      continue;
    }
    if (std::ranges::find(kAccepted, lowered) != kAccepted.end()) continue;
    if (i > 0 && base::ascii_lowered(tokens[i - 1]) == "/x") continue;
    return base::Unexpected(
        command_refusal("MSI uninstall for '{}' includes unsupported arguments", name));
  }
  if (!found) {
    return base::Unexpected(
        command_refusal("MSI uninstall for '{}' is missing /x arguments", name));
  }
  return {};
}

base::Result<void, UninstallerError> command_check_direct(
    windows::FileSystem& files, const ValidatedUninstallCommand& command, std::string_view name,
    const std::optional<std::string>& location) {
  const std::string& program = command.executable;
  if (is_script_host(program)) {
    return base::Unexpected(
        command_refusal("Refusing to run suspicious uninstall launcher for '{}'", name));
  }
  if (!windows::path_is_absolute(program)) {
    return base::Unexpected(
        command_refusal("Uninstaller executable for '{}' must be an absolute path", name));
  }
  const bool is_file = [&] {
    if (is_remote_or_device_path(program)) return false;
    auto metadata = files.metadata(program, windows::LinkMode::no_follow);
    return metadata && !metadata->is_directory() && !metadata->is_reparse_point();
  }();
  if (!is_file) {
    return base::Unexpected(
        command_refusal("Uninstaller executable for '{}' does not exist or is not a file", name));
  }
  if (!location || command_trim(*location).empty()) {
    return base::Unexpected(command_refusal(
        "Uninstaller executable for '{}' must be tied to a trusted install location", name));
  }
  const std::string_view folder = command_trim(*location);
  if (!command_is_directory(files, folder)) {
    return base::Unexpected(command_refusal("Trusted install location for '{}' is missing", name));
  }
  if (!is_path_within(files, program, folder)) {
    return base::Unexpected(command_refusal(
        "Uninstaller executable for '{}' is not located under the install directory", name));
  }
  return {};
}

}  // namespace

std::optional<std::string> trusted_install_location(windows::FileSystem& files,
                                                    const InstalledSoftware& software) {
  std::string_view text = software.location;
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  text = command_trim(text);
  if (text.empty() || !command_is_directory(files, text)) return std::nullopt;
  return std::string(text);
}

base::Result<ValidatedUninstallCommand, UninstallerError> build_validated_command(
    std::string executable, std::string arguments) {
  if (command_trim(executable).empty()) {
    return base::Unexpected(UninstallerError::operation("Uninstaller executable is empty"));
  }
  ValidatedUninstallCommand command;
  command.command_line =
      executable.find(' ') != std::string::npos ? fmt::format("\"{}\"", executable) : executable;
  if (!arguments.empty()) {
    command.command_line += ' ';
    command.command_line += arguments;
  }
  if (auto name = windows::path_file_name(executable); name && !name->empty()) {
    command.process_name = std::string(*name);
  }
  command.executable = std::move(executable);
  command.arguments = std::move(arguments);
  return command;
}

bool is_valid_msi_target(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  if (text.empty()) return false;
  const std::string lowered = base::ascii_lowered(text);
  if (lowered.starts_with('{')) return command_is_braced_guid(text);
  return lowered.size() > 3 && lowered.ends_with(".msi") && command_is_local_package_path(text);
}

bool is_path_within(windows::FileSystem& files, std::string_view path, std::string_view folder) {
  const std::optional<std::string> inner = command_canonical(files, path);
  const std::optional<std::string> outer = command_canonical(files, folder);
  if (!inner || !outer) return false;
  const std::vector<windows::PathComponent> inside = windows::path_components(*inner);
  const std::vector<windows::PathComponent> around = windows::path_components(*outer);
  if (around.empty() || around.size() > inside.size()) return false;
  for (std::size_t i = 0; i < around.size(); ++i) {
    if (inside[i].kind != around[i].kind || inside[i].text != around[i].text) return false;
  }
  return true;
}

base::Result<ValidatedUninstallCommand, UninstallerError> validate_uninstall_command(
    windows::Environment& environment, windows::FileSystem& files,
    std::string_view uninstall_string, std::string_view display_name,
    const std::optional<std::string>& trusted_location) {
  // Only a string whose program is msiexec, or a package, is a Windows Installer removal: the
  // word "msi" in a folder name makes nothing runnable.
  const bool msi = is_windows_installer_command(environment, files, uninstall_string);
  std::string executable;
  std::string arguments;
  if (msi) {
    executable = "msiexec.exe";
    arguments = command_msi_arguments(uninstall_string);
  } else {
    std::string text = resolve_uninstall_executable(uninstall_string);
    if (text.empty()) {
      return base::Unexpected(command_refusal("Uninstall string for '{}' is empty", display_name));
    }
    if ((command_contains(text, "\\..\\") || command_contains(text, "./") ||
         command_contains(text, ".\\")) &&
        command_contains(text, "\"")) {
      const std::size_t open = text.find('"');
      const std::size_t close = text.find('"', open + 1);
      const std::string piece =
          text.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
      if (command_contains(piece, "\\..\\")) {
        if (auto canonical = command_canonical(files, piece)) {
          text.replace(text.find(piece), piece.size(), *canonical);
        }
      }
    }
    auto parsed = parse_uninstall_string(environment, files, text);
    if (!parsed) return base::Unexpected(UninstallerError::operation(std::move(parsed.error())));
    executable = std::move(parsed->executable);
    arguments = std::move(parsed->arguments);
  }
  auto built = build_validated_command(std::move(executable), std::move(arguments));
  if (!built) return base::Unexpected(std::move(built.error()));
  ValidatedUninstallCommand command = std::move(*built);
  command.direct_executable = !msi;
  if (trusted_location && command_is_directory(files, *trusted_location)) {
    command.working_directory = *trusted_location;
  } else if (auto parent = windows::path_parent(command.executable)) {
    const std::string_view folder = command_trim(*parent);
    if (!folder.empty() && command_is_directory(files, folder)) {
      command.working_directory = std::string(folder);
    }
  }
  auto checked = msi ? command_check_msi(command, display_name)
                     : command_check_direct(files, command, display_name, trusted_location);
  if (!checked) return base::Unexpected(std::move(checked.error()));
  return command;
}

}  // namespace pelmor::uninstaller
