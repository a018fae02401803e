#include "core/windows/child_process.hpp"

#include "core/windows/command_line.hpp"

namespace pelmor::windows {

std::string build_child_command_line(std::string_view program,
                                     const std::vector<std::string>& arguments) {
  std::string line = quote_command_line_arg(program);
  for (const std::string& argument : arguments) {
    line += ' ';
    line += quote_command_line_arg(argument);
  }
  return line;
}

}  // namespace pelmor::windows
