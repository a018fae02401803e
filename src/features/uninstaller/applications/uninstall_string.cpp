#include "features/uninstaller/applications/uninstall_string.hpp"

#include <array>

#include "core/base/unicode.hpp"
#include "core/base/utf.hpp"
#include "core/text/word_characters.hpp"
#include "core/windows/command_line.hpp"
#include "core/windows/path_text.hpp"

namespace pelmor::uninstaller {
namespace {

constexpr std::string_view kUninstallStringEmpty = "Empty uninstall string";
constexpr std::string_view kUninstallStringBadQuote =
    "Invalid quoted executable in uninstall string";
constexpr std::string_view kUninstallStringNoProgram = "Failed to parse quoted executable";

std::string_view uninstall_string_trim(std::string_view text) {
  return base::trim_white_space(text);
}

// The code point that ends just before `end`, or nothing at the start of the text.
std::optional<char32_t> uninstall_string_code_point_before(std::string_view text, std::size_t end) {
  if (end == 0) return std::nullopt;
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 &&
         (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  const base::Utf8Step step = base::decode_utf8(text.substr(start, end - start));
  if (step.length != end - start) return base::kReplacementCharacter;
  return step.code_point;
}

bool uninstall_string_word_before(std::string_view text, std::size_t at) {
  auto c = uninstall_string_code_point_before(text, at);
  return c && core::is_word_character(*c);
}

bool uninstall_string_word_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return false;
  return core::is_word_character(base::decode_utf8(text.substr(at)).code_point);
}

bool uninstall_string_has_at(std::string_view text, std::size_t at, std::string_view lower) {
  return at + lower.size() <= text.size() &&
         base::equals_ascii_lowered(text.substr(at, lower.size()), lower);
}

// "(?i)\bmsi(?:exec)?(?:\.exe)?\b": a word boundary, "msi", optional "exec", optional ".exe" and
// a boundary again; every combination the expression may backtrack to is tried.
bool uninstall_string_msiexec_at(std::string_view text, std::size_t at) {
  if (uninstall_string_word_before(text, at)) return false;
  static constexpr std::array<std::string_view, 4> kForms{"msiexec.exe", "msiexec", "msi.exe",
                                                         "msi"};
  for (std::string_view form : kForms) {
    if (uninstall_string_has_at(text, at, form) &&
        !uninstall_string_word_at(text, at + form.size())) {
      return true;
    }
  }
  return false;
}

// The program of a command line with its own quotes and surrounding white space taken off.
std::string_view uninstall_string_program_name(std::string_view program) {
  return windows::nt_path_without_prefix(program);
}

bool uninstall_string_is_file(windows::FileSystem& files, std::string_view path) {
  if (path.empty() || is_remote_or_device_path(path)) return false;
  auto metadata = files.metadata(path, windows::LinkMode::follow);
  return metadata && !metadata->is_directory();
}

// The path with its environment references expanded when that names something on disk, else as
// written.
std::string uninstall_string_expanded_if_present(windows::Environment& environment,
                                                 windows::FileSystem& files,
                                                 const std::string& path) {
  auto expanded = windows::expand_environment_strings(environment, path);
  if (!expanded || *expanded == path) return path;
  if (is_remote_or_device_path(*expanded)) return path;
  if (files.metadata(*expanded, windows::LinkMode::follow)) return std::move(*expanded);
  return path;
}

// The words of a text: runs of characters between runs of white space.
std::vector<std::string_view> uninstall_string_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = text.find_first_not_of(" \t\r\n\f\v", at);
    if (start == std::string_view::npos) break;
    std::size_t end = text.find_first_of(" \t\r\n\f\v", start);
    if (end == std::string_view::npos) end = text.size();
    words.push_back(text.substr(start, end - start));
    at = end;
  }
  return words;
}

}  // namespace

std::string resolve_uninstall_executable(std::string_view uninstall_string) {
  std::string_view trimmed = uninstall_string_trim(uninstall_string);
  if (trimmed.empty() || trimmed.front() == '"' || trimmed.front() == '\'') {
    return std::string(trimmed);
  }
  const std::string lowered = base::ascii_lowered(trimmed);
  const std::size_t exe = lowered.find(".exe");
  if (exe == std::string::npos) return std::string(trimmed);
  std::string_view program = trimmed.substr(0, exe + 4);
  const bool has_space = program.find(' ') != std::string_view::npos;
  const bool has_separator = program.find_first_of("\\:") != std::string_view::npos;
  if (!has_space || !has_separator) return std::string(trimmed);
  std::string_view rest = trimmed.substr(exe + 4);
  std::string quoted;
  quoted.reserve(program.size() + rest.size() + 3);
  quoted += '"';
  quoted += program;
  quoted += "\" ";
  const std::size_t first = rest.find_first_not_of(" \t\r\n\f\v");
  if (first != std::string_view::npos) quoted += rest.substr(first);
  return std::string(uninstall_string_trim(quoted));
}

base::Result<ParsedUninstallString, std::string> parse_quoted_executable(
    windows::Environment& environment, windows::FileSystem& files, std::string_view text) {
  text = uninstall_string_trim(text);
  if (text.empty()) return base::Unexpected(std::string(kUninstallStringNoProgram));
  if (text.front() == '"' || text.front() == '\'') {
    // The first quoted part, searched from every quote on: inside it a backslash takes the next
    // character with it, so the part ends at the first quote of its kind not so taken.
    for (std::size_t open = text.find_first_of("\"'"); open != std::string_view::npos;
         open = text.find_first_of("\"'", open + 1)) {
      const char quote = text[open];
      std::size_t at = open + 1;
      bool closed = false;
      while (at < text.size()) {
        if (text[at] == '\\') {
          if (at + 1 >= text.size()) break;
          at += 2;
          continue;
        }
        if (text[at] == quote) {
          closed = true;
          break;
        }
        ++at;
      }
      if (!closed) continue;
      const std::string program(text.substr(open + 1, at - open - 1));
      if (uninstall_string_trim(program).empty()) {
        return base::Unexpected(std::string(kUninstallStringNoProgram));
      }
      ParsedUninstallString parsed;
      parsed.executable = uninstall_string_expanded_if_present(environment, files, program);
      parsed.arguments = std::string(uninstall_string_trim(text.substr(at + 1)));
      return parsed;
    }
    return base::Unexpected(std::string(kUninstallStringBadQuote));
  }
  const std::vector<std::string_view> words = uninstall_string_words(text);
  for (std::size_t count = 1; count <= words.size(); ++count) {
    std::string candidate(words[0]);
    for (std::size_t i = 1; i < count; ++i) {
      candidate += ' ';
      candidate += words[i];
    }
    auto expanded = windows::expand_environment_strings(environment, candidate);
    const std::string path = expanded ? std::move(*expanded) : candidate;
    std::optional<std::string> found;
    if (uninstall_string_is_file(files, path)) {
      found = path;
    } else if (!base::equals_ascii_lowered(
                   std::string_view(path).substr(path.size() < 4 ? 0 : path.size() - 4), ".exe")) {
      if (uninstall_string_is_file(files, path + ".exe")) found = path + ".exe";
    }
    if (!found) continue;
    ParsedUninstallString parsed;
    parsed.executable = std::move(*found);
    for (std::size_t i = count; i < words.size(); ++i) {
      if (!parsed.arguments.empty()) parsed.arguments += ' ';
      parsed.arguments += words[i];
    }
    return parsed;
  }
  const std::size_t space = text.find_first_of(" \t\r\n\f\v");
  const std::string first(text.substr(0, space));
  auto expanded = windows::expand_environment_strings(environment, first);
  ParsedUninstallString parsed;
  parsed.executable = expanded ? std::move(*expanded) : first;
  if (space != std::string_view::npos) {
    parsed.arguments = std::string(uninstall_string_trim(text.substr(space)));
  }
  return parsed;
}

base::Result<ParsedUninstallString, std::string> parse_uninstall_string(
    windows::Environment& environment, windows::FileSystem& files,
    std::string_view uninstall_string) {
  const std::string resolved = resolve_uninstall_executable(uninstall_string);
  std::string_view text = uninstall_string_trim(resolved);
  if (text.empty()) return base::Unexpected(std::string(kUninstallStringEmpty));
  if (text.front() == '\'') return parse_quoted_executable(environment, files, text);
  windows::SplitCommandLine split = windows::split_command_line(environment, text);
  if (!split.executable.empty()) {
    return ParsedUninstallString{std::move(split.executable), split.arguments.value_or("")};
  }
  return parse_quoted_executable(environment, files, text);
}

bool matches_uninstaller_pattern(std::string_view text) {
  // Only an "m" can start "msi", only a "." can start ".msi".
  for (std::size_t at = text.find_first_of("mM");
       at != std::string_view::npos && at + 3 <= text.size();
       at = text.find_first_of("mM", at + 1)) {
    if (uninstall_string_has_at(text, at, "msi") && uninstall_string_msiexec_at(text, at)) {
      return true;
    }
  }
  for (std::size_t at = text.find('.'); at != std::string_view::npos && at + 4 <= text.size();
       at = text.find('.', at + 1)) {
    if (uninstall_string_has_at(text, at, ".msi") && !uninstall_string_word_at(text, at + 4)) {
      return true;
    }
  }
  return false;
}

bool is_windows_installer_command(windows::Environment& environment, windows::FileSystem& files,
                                  std::string_view uninstall_string) {
  auto parsed = parse_uninstall_string(environment, files, uninstall_string);
  return is_windows_installer_command(files, uninstall_string, parsed ? &*parsed : nullptr);
}

bool is_windows_installer_command(windows::FileSystem& files, std::string_view uninstall_string,
                                  const ParsedUninstallString* parsed) {
  if (parsed && is_windows_installer_program(parsed->executable)) return true;
  // A bare package path with a blank in it splits into words, none of them the package: the
  // whole unquoted string ending in ".msi" is the package, unless its first word is a program
  // on disk that takes the package as its argument.
  const std::string_view text = uninstall_string_trim(uninstall_string);
  if (text.size() <= 4 || text.front() == '"' || text.front() == '\'' ||
      !base::equals_ascii_lowered(text.substr(text.size() - 4), ".msi")) {
    return false;
  }
  return !parsed || !uninstall_string_is_file(files, parsed->executable);
}

bool is_windows_installer_program(std::string_view executable) {
  std::string_view program = uninstall_string_program_name(executable);
  auto name = windows::path_file_name(program);
  if (name && (base::equals_ascii_lowered(*name, "msiexec") ||
               base::equals_ascii_lowered(*name, "msiexec.exe"))) {
    return true;
  }
  auto extension = windows::path_extension(program);
  return extension && base::equals_ascii_lowered(*extension, "msi");
}

std::vector<std::string> split_msi_arguments(std::string_view arguments) {
  std::string_view text = uninstall_string_trim(arguments);
  if (auto split = windows::split_arguments(text); split && !split->empty()) {
    return std::move(*split);
  }
  std::vector<std::string> tokens;
  std::string token;
  bool quoted = false;
  bool any = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (!quoted && (c == ' ' || (c >= '\t' && c <= '\r'))) {
      if (any) tokens.push_back(std::move(token));
      token.clear();
      any = false;
    } else {
      token += c;
      any = true;
    }
  }
  if (any) tokens.push_back(std::move(token));
  return tokens;
}

bool is_remote_or_device_path(std::string_view path) {
  std::string_view text = uninstall_string_trim(path);
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  if (text.size() >= 2 && (text[0] == '\\' || text[0] == '/') &&
      (text[1] == '\\' || text[1] == '/')) {
    // Every form that starts with two separators except a verbatim disk path "\\?\C:\".
    return windows::path_prefix(text).kind != windows::PathPrefixKind::kVerbatimDisk;
  }
  return false;
}

bool contains_nullsoft_marker(windows::FileSystem& files, std::string_view program_path) {
  if (is_remote_or_device_path(program_path)) return false;
  static constexpr std::string_view kMarker = "Nullsoft";
  // Lines are read while the lengths of those before stay within the limit, so a marker that
  // starts past it is never needed: the read stops one marker's length beyond it.
  auto prefix = windows::read_file_prefix(files, program_path,
                                          kNullsoftSearchBytes + kMarker.size() - 1);
  if (!prefix) return false;
  std::string_view content = *prefix;
  std::size_t total = 0;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = content.size();
    std::string_view line = content.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find(kMarker) != std::string_view::npos) return true;
    total += line.size();
    if (total > kNullsoftSearchBytes || last) return false;
    start = end + 1;
  }
  return false;
}

InstallerKind detect_installer_kind(windows::Environment& environment, windows::FileSystem& files,
                                    std::string_view uninstall_string,
                                    bool windows_installer_flag) {
  if (windows_installer_flag) return InstallerKind::kWindowsInstaller;
  if (matches_uninstaller_pattern(uninstall_string)) return InstallerKind::kWindowsInstaller;
  const std::string lower = base::ascii_lowered(uninstall_string);
  if (lower.find("\\package cache\\{") != std::string::npos &&
      lower.find("}.exe") != std::string::npos) {
    return InstallerKind::kWindowsInstaller;
  }
  if (lower.find("sdbinst") != std::string::npos && lower.find(".sdb") != std::string::npos) {
    return InstallerKind::kShimDatabase;
  }
  if (lower.find("installshield installation information\\{") != std::string::npos) {
    return InstallerKind::kInstallShield;
  }
  if (lower.find("powershell.exe") != std::string::npos ||
      lower.find(".ps1") != std::string::npos) {
    return InstallerKind::kPowerShell;
  }
  auto parsed = parse_uninstall_string(environment, files, uninstall_string);
  if (!parsed) return InstallerKind::kOther;
  const std::string& program = parsed->executable;
  if (program.empty() || is_remote_or_device_path(program)) return InstallerKind::kOther;
  auto metadata = files.metadata(program, windows::LinkMode::follow);
  if (!metadata || metadata->is_directory()) return InstallerKind::kOther;
  if (auto stem = windows::path_stem(program); stem && base::is_valid_utf8(*stem)) {
    const std::string lowered_stem = base::ascii_lowered(*stem);
    for (std::size_t at = lowered_stem.find("unins"); at != std::string::npos;
         at = lowered_stem.find("unins", at + 1)) {
      const std::size_t digits = at + 5;
      if (digits + 3 > lowered_stem.size()) break;
      bool numbered = true;
      for (std::size_t i = digits; i < digits + 3; ++i) {
        numbered = numbered && lowered_stem[i] >= '0' && lowered_stem[i] <= '9';
      }
      if (!numbered) continue;
      const std::string companion = windows::path_with_extension(program, "dat");
      if (files.metadata(companion, windows::LinkMode::follow)) return InstallerKind::kInnoSetup;
      break;
    }
  }
  if (contains_nullsoft_marker(files, program)) return InstallerKind::kNullsoft;
  return InstallerKind::kOther;
}

}  // namespace pelmor::uninstaller
