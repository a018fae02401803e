#include "core/windows/machine_strings.hpp"

#include <array>

#include "core/base/unicode.hpp"
#include "core/windows/known_folders.hpp"
#include "core/windows/machine.hpp"
#include "core/windows/path_text.hpp"

namespace pelmor::windows {
namespace {

constexpr std::uint32_t kMachineStringsNotSupported = 50;

}  // namespace

std::string MachineStringRefusal::display() const {
  if (error) return "%" + name + "% cannot be read: " + error->display();
  return "the machine gives no value for %" + name + "%";
}

base::Result<std::optional<std::string>, WindowsError> machine_string_value(Machine& machine,
                                                                            std::string_view name) {
  if (is_machine_folder_variable(name))
    return machine_folder_variable(machine.known_folders(), name);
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
