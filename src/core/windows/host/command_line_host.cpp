// The host build has no CommandLineToArgvW: it splits with the portable rules, which the Windows
// build checks against the system's own splitter.
#include "core/windows/command_line.hpp"

namespace pelmor::windows::detail {

std::optional<std::vector<std::u16string>> platform_command_line_to_argv(std::u16string_view line) {
  return parse_command_line(line);
}

std::optional<std::vector<std::string>> platform_command_line_to_argv_ascii(std::string_view line) {
  return parse_ascii_command_line(line);
}

}  // namespace pelmor::windows::detail
