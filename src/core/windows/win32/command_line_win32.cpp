#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include "core/windows/command_line.hpp"

namespace pelmor::windows::detail {

std::optional<std::vector<std::u16string>> platform_command_line_to_argv(std::u16string_view line) {
  std::wstring text(line.begin(), line.end());
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(text.c_str(), &count);
  if (argv == nullptr) return std::nullopt;
  std::vector<std::u16string> arguments;
  for (int i = 0; i < count; ++i) {
    std::wstring_view argument(argv[i]);
    arguments.emplace_back(argument.begin(), argument.end());
  }
  LocalFree(argv);
  return arguments;
}

// CommandLineToArgvW takes UTF-16 text only: ASCII lines take the same way as any other.
std::optional<std::vector<std::string>> platform_command_line_to_argv_ascii(std::string_view) {
  return std::nullopt;
}

}  // namespace pelmor::windows::detail
