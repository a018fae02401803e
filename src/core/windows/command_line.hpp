#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/windows/environment.hpp"

namespace pelmor::windows {

// Command lines as Windows stores them for services, startup entries and uninstallers, taken
// apart the way Windows itself does and put back together so that Windows reads them the same.

// The arguments CommandLineToArgvW gives for `command_line` after white space is trimmed from
// both ends. Blank text is an empty list (Windows would answer with the running program's path).
// Errors: "CommandLineToArgvW failed", or the display text of ERROR_NO_UNICODE_TRANSLATION when an
// argument is not well-formed UTF-16.
base::Result<std::vector<std::string>, std::string> split_arguments(std::string_view command_line);

struct ProgramAndArguments {
  std::string program;
  std::vector<std::string> arguments;
  friend bool operator==(const ProgramAndArguments&, const ProgramAndArguments&) = default;
};

// split_arguments, with the program cleaned: environment references expanded (when that fails
// the text is kept as written), then surrounding quotes and the NT "\??\" prefix removed. An
// empty split is the error "Command line parser returned no arguments".
base::Result<ProgramAndArguments, std::string> command_line_to_argv(Environment& environment,
                                                                    std::string_view command_line);

struct SplitCommandLine {
  std::string executable;
  std::optional<std::string> arguments;  // re-quoted and joined by single spaces
  friend bool operator==(const SplitCommandLine&, const SplitCommandLine&) = default;
};

// Program and argument text. Never fails: a line Windows cannot split is cut at its first space.
SplitCommandLine split_command_line(Environment& environment, std::string_view command_line);

// One argument in the form that CommandLineToArgvW (and the C run-time) read back unchanged.
std::string quote_command_line_arg(std::string_view argument);

// Removes surrounding white space, surrounding double quotes and leading "\??\" and "/??/" NT
// prefixes. The Win32 long-path prefix "\\?\" stays.
std::string strip_nt_path_prefix(std::string_view path);
// The same, as a view of `path`.
std::string_view nt_path_without_prefix(std::string_view path);

namespace detail {

// CommandLineToArgvW's rules in portable code: the program name ends at the next quote when it
// starts with one and at a blank otherwise; later arguments follow the backslash and quote rules
// (2n backslashes and a quote: n backslashes and a grouping quote; 2n+1: n and a literal quote;
// three quotes in a row give one literal quote). Blanks are space and tab. The host build splits
// with it; the Windows build asks Windows and tests this against it.
std::vector<std::u16string> parse_command_line(std::u16string_view line);

// The platform's splitter: CommandLineToArgvW on Windows, parse_command_line elsewhere; nullopt
// when Windows fails. `line` is not empty.
std::optional<std::vector<std::u16string>> platform_command_line_to_argv(std::u16string_view line);

// parse_command_line over ASCII text, byte by byte: each byte is the UTF-16 unit of the same
// character, so the arguments are those parse_command_line gives for the text's UTF-16 form.
std::vector<std::string> parse_ascii_command_line(std::string_view line);

// The platform's splitter for ASCII `line` without a UTF-16 copy: parse_ascii_command_line where
// the platform splits with the portable rules; nullopt on Windows, which asks CommandLineToArgvW
// with the UTF-16 text.
std::optional<std::vector<std::string>> platform_command_line_to_argv_ascii(std::string_view line);

}  // namespace detail

}  // namespace pelmor::windows
