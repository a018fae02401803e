#include "core/windows/machine_strings.hpp"

#include <array>

#include "core/base/unicode.hpp"
#include "core/windows/known_folders.hpp"
#include "core/windows/machine.hpp"
#include "core/windows/path_text.hpp"

namespace pelmor::windows {
namespace {

constexpr std::uint32_t kMachineStringsNotSupported = 50;

// How a name Windows derives from the system's folders is answered.
enum class MachineFolderPart : std::uint8_t {
  kWhole,        // the folder itself
  kDrive,        // its drive ("C:")
  kCommonFiles,  // its "Common Files" folder
};

struct MachineFolderName {
  std::string_view name;
  KnownFolder folder;
  MachineFolderPart part;
};

// The program is 64-bit, so ProgramFiles and CommonProgramFiles are the 64-bit folders, as
// Windows sets them for a 64-bit process. The 32-bit common folder has no facility folder of its
// own: it is always "Common Files" in the 32-bit Program Files.
constexpr std::array<MachineFolderName, 12> kMachineFolderNames{{
    {"ProgramFiles", KnownFolder::program_files, MachineFolderPart::kWhole},
    {"ProgramW6432", KnownFolder::program_files, MachineFolderPart::kWhole},
    {"ProgramFiles(x86)", KnownFolder::program_files_x86, MachineFolderPart::kWhole},
    {"CommonProgramFiles", KnownFolder::program_files_common, MachineFolderPart::kWhole},
    {"CommonProgramW6432", KnownFolder::program_files_common, MachineFolderPart::kWhole},
    {"CommonProgramFiles(x86)", KnownFolder::program_files_x86, MachineFolderPart::kCommonFiles},
    {"SystemRoot", KnownFolder::windows, MachineFolderPart::kWhole},
    {"windir", KnownFolder::windows, MachineFolderPart::kWhole},
    {"SystemDrive", KnownFolder::windows, MachineFolderPart::kDrive},
    {"ProgramData", KnownFolder::program_data, MachineFolderPart::kWhole},
    {"ALLUSERSPROFILE", KnownFolder::program_data, MachineFolderPart::kWhole},
    {"PUBLIC", KnownFolder::public_profile, MachineFolderPart::kWhole},
}};

base::Result<std::optional<std::string>, WindowsError> machine_folder_value(
    Machine& machine, const MachineFolderName& entry) {
  auto path = machine.known_folders().path(entry.folder);
  if (!path) return base::Unexpected(std::move(path.error()));
  switch (entry.part) {
    case MachineFolderPart::kWhole:
      return std::optional<std::string>(std::move(*path));
    case MachineFolderPart::kDrive: {
      const PathPrefix prefix = path_prefix(*path);
      if (prefix.kind != PathPrefixKind::kDisk) return std::optional<std::string>();
      return std::optional<std::string>(std::string(prefix.text));
    }
    case MachineFolderPart::kCommonFiles:
      return std::optional<std::string>(path_join(*path, "Common Files"));
  }
  return std::optional<std::string>();
}

}  // namespace

std::string MachineStringRefusal::display() const {
  if (error) return "%" + name + "% cannot be read: " + error->display();
  return "the machine gives no value for %" + name + "%";
}

base::Result<std::optional<std::string>, WindowsError> machine_string_value(Machine& machine,
                                                                            std::string_view name) {
  for (const MachineFolderName& entry : kMachineFolderNames) {
    if (base::equals_ignoring_ascii_case(name, entry.name)) {
      return machine_folder_value(machine, entry);
    }
  }
  return machine.environment().machine_get(name);
}

base::Result<std::string, MachineStringRefusal> expand_machine_strings(Machine& machine,
                                                                       std::string_view text) {
  if (text.find('%') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find('%', at);
    if (open == std::string_view::npos) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, open - at));
    const std::size_t close = text.find('%', open + 1);
    if (close == std::string_view::npos) {
      out.append(text.substr(open));
      break;
    }
    const std::string_view name = text.substr(open + 1, close - open - 1);
    if (name.empty()) {
      out.append("%%");
    } else {
      auto value = machine_string_value(machine, name);
      if (!value) return base::Unexpected(MachineStringRefusal{std::string(name), value.error()});
      if (!*value) return base::Unexpected(MachineStringRefusal{std::string(name), std::nullopt});
      out.append(**value);
    }
    at = close + 1;
  }
  return out;
}

base::Result<std::optional<std::string>, WindowsError> MachineStringsEnvironment::get(
    std::string_view name) {
  return machine_string_value(machine_, name);
}

base::Result<std::optional<std::string>, WindowsError> MachineStringsEnvironment::get_strict(
    std::string_view name) {
  return machine_string_value(machine_, name);
}

base::Result<void, WindowsError> MachineStringsEnvironment::set(std::string_view,
                                                                std::optional<std::string_view>) {
  return base::Unexpected(windows_error(kErrorAccessDenied));
}

base::Result<std::vector<std::pair<std::string, std::string>>, WindowsError>
MachineStringsEnvironment::variables() {
  return base::Unexpected(windows_error(kMachineStringsNotSupported));
}

base::Result<std::string, WindowsError> MachineStringsEnvironment::expand(std::string_view text) {
  auto expanded = expand_machine_strings(machine_, text);
  if (expanded) return std::move(*expanded);
  if (expanded.error().error) return base::Unexpected(std::move(*expanded.error().error));
  return base::Unexpected(windows_error(kErrorEnvvarNotFound));
}

base::Result<std::optional<std::string>, WindowsError> MachineStringsEnvironment::machine_get(
    std::string_view name) {
  return machine_.environment().machine_get(name);
}

base::Result<std::string, WindowsError> MachineStringsEnvironment::machine_expand(
    std::string_view text) {
  return machine_.environment().machine_expand(text);
}

}  // namespace pelmor::windows
