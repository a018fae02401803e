#include "features/booster/startup_apps/utils.hpp"

#include <array>
#include <vector>

#include "core/base/unicode.hpp"
#include "core/log/log.hpp"
#include "core/windows/command_line.hpp"
#include "core/windows/machine.hpp"
#include "core/windows/shortcut_targets.hpp"
#include "core/windows/shortcuts.hpp"

namespace pelmor::booster {
namespace {

constexpr std::string_view kStartupUtilsTarget = "pelmor::features::booster::startup_apps";

std::string_view unquote(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

std::string trimmed_unquoted(std::string_view text) {
  return std::string(unquote(base::trim_white_space(text)));
}

// The last component of a path, "" when there is none.
std::string_view file_name_of(std::string_view path) {
  const std::size_t slash = last_path_separator(path);
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == ".." || name == ".") return {};
  if (slash == std::string_view::npos && name.size() == 2 && name[1] == ':') return {};
  return name;
}

bool is_shortcut_path(std::string_view path) {
  const std::string_view name = file_name_of(path);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.size() - dot - 1 == 3 && base::equals_ascii_lowered(name.substr(dot + 1), "lnk");
}

// Splits at runs of Unicode white space.
std::vector<std::string_view> white_space_tokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t start = std::string_view::npos;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t here = at;
    char32_t c = 0;
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (at + length > text.size()) length = text.size() - at;
    if (length == 1) {
      c = lead;
    } else {
      c = lead & (0xFF >> (length + 1));
      for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (text[at + i] & 0x3F);
    }
    at += length;
    if (base::is_white_space(c)) {
      if (start != std::string_view::npos) tokens.push_back(text.substr(start, here - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = here;
    }
  }
  if (start != std::string_view::npos) tokens.push_back(text.substr(start));
  return tokens;
}

bool is_launcher_word(std::string_view stem, bool bare) {
  static constexpr std::array<std::string_view, 6> kLaunchers = {
      "cmd", "powershell", "pwsh", "wscript", "cscript", "explorer"};
  for (std::string_view word : kLaunchers) {
    if (stem == word) return true;
  }
  return bare && stem == "start";
}

}  // namespace

std::size_t last_path_separator(std::string_view path) {
  for (std::size_t at = path.size(); at > 0; --at) {
    if (path[at - 1] == '\\' || path[at - 1] == '/') return at - 1;
  }
  return std::string_view::npos;
}

std::string expand_or_keep(windows::Machine& machine, std::string_view text) {
  if (text.find('%') == std::string_view::npos) return std::string(text);
  auto expanded = windows::expand_environment_strings(machine.environment(), text);
  return expanded ? std::move(*expanded) : std::string(text);
}

bool has_executable_extension(std::string_view text) {
  const std::string_view trimmed = base::trim_white_space(text);
  if (trimmed.size() < 4) return false;
  static constexpr std::array<std::string_view, 7> kExtensions = {".exe", ".com", ".bat", ".cmd",
                                                                  ".lnk", ".msi", ".ps1"};
  const std::string_view tail = trimmed.substr(trimmed.size() - 4);
  for (std::string_view extension : kExtensions) {
    if (base::equals_ascii_lowered(tail, extension)) return true;
  }
  return false;
}

bool is_absolute_windows_path(std::string_view path) {
  if (path.size() >= 3 &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
      path[1] == ':' && (path[2] == '\\' || path[2] == '/')) {
    return true;
  }
  return path.starts_with("\\\\") || path.starts_with("//");
}

std::string display_name_from_path(std::string_view path) {
  const std::string_view name = file_name_of(path);
  if (name.empty()) return std::string(path);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

bool compare_install_candidates(std::string_view a, std::string_view b) {
  const std::string_view na = file_name_of(a);
  const std::string_view nb = file_name_of(b);
  const bool ca = base::equals_ascii_lowered(na, "current");
  const bool cb = base::equals_ascii_lowered(nb, "current");
  if (ca || cb) return ca && !cb;
  const bool pa = base::to_simple_lowercase(na).starts_with("app-");
  const bool pb = base::to_simple_lowercase(nb).starts_with("app-");
  if (pa != pb) return pa;
  if (pa) return na > nb;
  return na < nb;
}

std::optional<std::string> find_launcher_target(windows::Machine& machine,
                                                std::string_view command) {
  auto arguments = windows::split_arguments(command);
  if (!arguments || arguments->size() < 2) return std::nullopt;
  for (std::size_t i = 1; i < arguments->size(); ++i) {
    const std::string candidate =
        expand_or_keep(machine, windows::strip_nt_path_prefix(trimmed_unquoted((*arguments)[i])));
    if (has_executable_extension(candidate) && is_absolute_windows_path(candidate)) {
      return candidate;
    }
  }
  return std::nullopt;
}

std::optional<std::string> find_executable_in_tokens(windows::Machine& machine,
                                                     std::string_view command) {
  const std::string stripped = windows::strip_nt_path_prefix(command);
  std::string accumulated;
  for (std::string_view token : white_space_tokens(stripped)) {
    if (token.starts_with('-') || token.starts_with('/')) return std::nullopt;
    if (!accumulated.empty()) accumulated += ' ';
    accumulated += unquote(token);
    const std::string candidate =
        expand_or_keep(machine, windows::strip_nt_path_prefix(trimmed_unquoted(accumulated)));
    if (has_executable_extension(candidate)) return candidate;
  }
  return std::nullopt;
}

void ShortcutTargets::read_all(windows::Machine& machine, std::span<const std::string> paths) {
  windows::PendingShortcutTargets read(machine,
                                       std::vector<std::string>(paths.begin(), paths.end()));
  take_all(read);
}

void ShortcutTargets::take_all(windows::PendingShortcutTargets& read) {
  std::vector<std::optional<std::string>> targets = read.take();
  const std::vector<std::string>& paths = read.paths();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    known_.insert_or_assign(paths[i], std::move(targets[i]));
  }
}

std::optional<std::string> ShortcutTargets::resolve(windows::Machine& machine,
                                                    std::string_view path) {
  const std::string key(path);
  if (auto found = known_.find(key); found != known_.end()) return found->second;
  auto target = windows::resolve_shortcut_target(machine, key);
  known_.emplace(key, target);
  return target;
}

std::string resolve_command_executable(windows::Machine& machine, std::string_view command,
                                       ShortcutTargets* targets) {
  return resolve_command_executable(
      machine, command, windows::command_line_to_argv(machine.environment(), command), targets);
}

std::string resolve_command_executable(
    windows::Machine& machine, std::string_view command,
    const base::Result<windows::ProgramAndArguments, std::string>& parsed,
    ShortcutTargets* targets) {
  // split_command_line's executable: the parsed program, else its own reading of the text.
  std::string split_program;
  if (!parsed)
    split_program = windows::split_command_line(machine.environment(), command).executable;
  const std::string& program = parsed ? parsed->program : split_program;
  std::string chosen;
  if (base::trim_white_space(program).empty()) {
    if (auto target = find_launcher_target(machine, command)) {
      chosen = std::move(*target);
    } else if (auto tokens = find_executable_in_tokens(machine, command)) {
      chosen = std::move(*tokens);
    }
  } else {
    const std::string_view bare = unquote(base::trim_white_space(program));
    const bool is_bare = last_path_separator(bare) == std::string_view::npos;
    const std::string stem = base::ascii_lowered(display_name_from_path(bare));
    if (is_launcher_word(stem, is_bare)) {
      chosen = find_launcher_target(machine, command).value_or(program);
    } else if (has_executable_extension(program)) {
      chosen = program;
    } else {
      chosen = find_executable_in_tokens(machine, command).value_or(program);
    }
  }
  if (chosen.empty()) return chosen;
  if (is_shortcut_path(chosen)) {
    const std::string expanded = expand_or_keep(machine, chosen);
    auto target = targets != nullptr ? targets->resolve(machine, expanded)
                                     : windows::resolve_shortcut_target(machine, expanded);
    if (target) {
      PELMOR_LOG_DEBUG(kStartupUtilsTarget, "Resolved shortcut to target executable",
                       log::field("shortcut", chosen), log::field("target", *target));
      return std::move(*target);
    }
  }
  PELMOR_LOG_DEBUG(kStartupUtilsTarget, "Extracted path from command '{}': {}",
                   std::string(command), chosen);
  return chosen;
}

}  // namespace pelmor::booster
