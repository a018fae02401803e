#include "core/windows/command_line.hpp"

#include <algorithm>

#include "core/base/unicode.hpp"
#include "core/base/utf.hpp"

namespace pelmor::windows {
namespace {

template <class Char>
bool is_blank(Char unit) {
  return unit == Char(' ') || unit == Char('\t');
}

// The program name: quotes group and are dropped, backslashes are plain characters.
template <class Char>
std::basic_string<Char> take_program(std::basic_string_view<Char>& rest) {
  std::basic_string<Char> program;
  if (!rest.empty() && rest.front() == Char('"')) {
    rest.remove_prefix(1);
    std::size_t close = rest.find(Char('"'));
    program = rest.substr(0, close);
    rest.remove_prefix(close == std::basic_string_view<Char>::npos ? rest.size() : close + 1);
  } else {
    std::size_t end = 0;
    while (end < rest.size() && !is_blank(rest[end])) ++end;
    program = rest.substr(0, end);
    rest.remove_prefix(end);
  }
  return program;
}

// The splitting rules over code units: UTF-16 ones, or bytes of ASCII text, whose every unit is
// the same character in both.
template <class Char>
std::vector<std::basic_string<Char>> parse_units(std::basic_string_view<Char> line) {
  std::vector<std::basic_string<Char>> arguments;
  if (line.empty()) return arguments;
  arguments.reserve(4);
  std::basic_string_view<Char> rest = line;
  arguments.push_back(take_program(rest));

  bool in_argument = false;
  int quotes = 0;               // 1 inside a quoted part; counts quotes in a row on the way
  std::size_t backslashes = 0;  // written so far, taken back when a quote follows them
  std::size_t i = 0;
  while (i < rest.size()) {
    Char unit = rest[i];
    if (is_blank(unit) && quotes == 0) {
      in_argument = false;
      backslashes = 0;
      ++i;
      continue;
    }
    if (!in_argument) {
      arguments.emplace_back();
      in_argument = true;
    }
    std::basic_string<Char>& out = arguments.back();
    if (unit == Char('\\')) {
      out += Char('\\');
      ++backslashes;
      ++i;
      continue;
    }
    if (unit != Char('"')) {
      out += unit;
      backslashes = 0;
      ++i;
      continue;
    }
    if (backslashes % 2 == 0) {
      out.resize(out.size() - backslashes / 2);
      ++quotes;
    } else {
      // The odd backslash left after the pairs' halves becomes the literal quote.
      out.resize(out.size() - backslashes / 2);
      out.back() = Char('"');
    }
    backslashes = 0;
    ++i;
    while (i < rest.size() && rest[i] == Char('"')) {
      if (++quotes == 3) {
        out += Char('"');
        quotes = 0;
      }
      ++i;
    }
    if (quotes == 2) quotes = 0;
  }
  return arguments;
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool contains_white_space_or_quote(std::string_view text) {
  if (is_ascii(text)) {
    return std::any_of(text.begin(), text.end(), [](char c) {
      return c == '"' || base::is_white_space(static_cast<unsigned char>(c));
    });
  }
  while (!text.empty()) {
    base::Utf8Step step = base::decode_utf8(text);
    if (step.valid && (step.code_point == U'"' || base::is_white_space(step.code_point))) {
      return true;
    }
    text.remove_prefix(step.length);
  }
  return false;
}

std::string_view trim_quotes(std::string_view text) {
  while (text.starts_with('"')) text.remove_prefix(1);
  while (text.ends_with('"')) text.remove_suffix(1);
  return text;
}

// Appends the argument in the form that CommandLineToArgvW (and the C run-time) read back
// unchanged.
void append_quoted(std::string& out, std::string_view argument) {
  if (argument.empty()) {
    out += "\"\"";
    return;
  }
  if (!contains_white_space_or_quote(argument)) {
    out += argument;
    return;
  }
  out += '"';
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(2 * backslashes + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    out += c;
    backslashes = 0;
  }
  out.append(2 * backslashes, '\\');
  out += '"';
}

// The program as split: environment references expanded (kept as written when that fails), then
// surrounding quotes and the NT prefix removed.
std::string clean_program(Environment& environment, std::string program) {
  if (program.find('%') != std::string::npos) {
    if (auto expanded = expand_environment_strings(environment, program)) {
      program = std::move(*expanded);
    }
  }
  if (const std::string_view stripped = nt_path_without_prefix(program);
      stripped.size() != program.size()) {
    program = std::string(stripped);
  }
  return program;
}

// Most stored lines are ASCII with no quote after the program: their arguments are the words
// between blanks, and each word reads back as it stands, so the arguments' text is the words
// joined by single spaces, without taking them apart and quoting them again. Nothing for any
// other line.
std::optional<SplitCommandLine> split_plain_line(Environment& environment,
                                                 std::string_view command_line) {
  const std::string_view line = base::trim_white_space(command_line);
  if (line.empty() || !is_ascii(line)) return std::nullopt;
  std::string_view rest = line;
  std::string program = take_program(rest);
  // A quote groups and escapes; line breaks and the other ASCII white space would be quoted.
  const bool plain = std::none_of(rest.begin(), rest.end(), [](char c) {
    return c == '"' ||
           (c != ' ' && c != '\t' && base::is_white_space(static_cast<unsigned char>(c)));
  });
  if (!plain) return std::nullopt;
  SplitCommandLine split{clean_program(environment, std::move(program)), std::nullopt};
  while (!rest.empty()) {
    std::size_t start = 0;
    while (start < rest.size() && is_blank(rest[start])) ++start;
    std::size_t end = start;
    while (end < rest.size() && !is_blank(rest[end])) ++end;
    if (end > start) {
      if (split.arguments) {
        *split.arguments += ' ';
      } else {
        split.arguments.emplace();
      }
      *split.arguments += rest.substr(start, end - start);
    }
    rest.remove_prefix(end);
  }
  return split;
}

SplitCommandLine split_by_hand(std::string_view command_line) {
  std::string cleaned = strip_nt_path_prefix(command_line);
  std::string_view text = base::trim_white_space(cleaned);
  std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return {std::string(text), std::nullopt};
  std::string_view rest = base::trim_white_space(text.substr(space + 1));
  std::optional<std::string> arguments;
  if (!rest.empty()) arguments = std::string(rest);
  return {std::string(trim_quotes(text.substr(0, space))), std::move(arguments)};
}

}  // namespace

namespace detail {

std::vector<std::u16string> parse_command_line(std::u16string_view line) {
  return parse_units(line);
}

std::vector<std::string> parse_ascii_command_line(std::string_view line) {
  return parse_units(line);
}

}  // namespace detail

base::Result<std::vector<std::string>, std::string> split_arguments(std::string_view command_line) {
  std::string_view trimmed = base::trim_white_space(command_line);
  if (trimmed.empty()) return std::vector<std::string>();
  // ASCII text splits the same in bytes, without its round trip through UTF-16.
  if (is_ascii(trimmed)) {
    if (auto split = detail::platform_command_line_to_argv_ascii(trimmed)) return std::move(*split);
  }
  auto wide = base::utf8_to_utf16(trimmed);
  if (!wide) return base::Unexpected(invalid_text_error().display());
  auto split = detail::platform_command_line_to_argv(*wide);
  if (!split) return base::Unexpected(std::string("CommandLineToArgvW failed"));
  std::vector<std::string> arguments;
  arguments.reserve(split->size());
  for (const std::u16string& argument : *split) {
    auto text = base::utf16_to_utf8(argument);
    if (!text) return base::Unexpected(windows_error(kErrorNoUnicodeTranslation).display());
    arguments.push_back(std::move(*text));
  }
  return arguments;
}

base::Result<ProgramAndArguments, std::string> command_line_to_argv(Environment& environment,
                                                                    std::string_view command_line) {
  auto split = split_arguments(command_line);
  if (!split) return base::Unexpected(std::move(split.error()));
  if (split->empty()) {
    return base::Unexpected(std::string("Command line parser returned no arguments"));
  }
  ProgramAndArguments result;
  result.program = clean_program(environment, std::move(split->front()));
  // The split's own list, less the program, holds the arguments.
  split->erase(split->begin());
  result.arguments = std::move(*split);
  return result;
}

SplitCommandLine split_command_line(Environment& environment, std::string_view command_line) {
  if (auto plain = split_plain_line(environment, command_line)) return std::move(*plain);
  auto parsed = command_line_to_argv(environment, command_line);
  if (!parsed) return split_by_hand(command_line);
  std::optional<std::string> arguments;
  for (const std::string& argument : parsed->arguments) {
    if (arguments) {
      *arguments += ' ';
    } else {
      arguments.emplace();
    }
    append_quoted(*arguments, argument);
  }
  return {std::move(parsed->program), std::move(arguments)};
}

std::string quote_command_line_arg(std::string_view argument) {
  std::string quoted;
  append_quoted(quoted, argument);
  return quoted;
}

std::string_view nt_path_without_prefix(std::string_view path) {
  std::string_view text = trim_quotes(base::trim_white_space(path));
  while (text.starts_with("\\??\\")) text.remove_prefix(4);
  while (text.starts_with("/?\?/")) text.remove_prefix(4);
  return text;
}

std::string strip_nt_path_prefix(std::string_view path) {
  return std::string(nt_path_without_prefix(path));
}

}  // namespace pelmor::windows
