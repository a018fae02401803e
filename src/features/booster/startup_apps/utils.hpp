#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/windows/command_line.hpp"
#include "core/windows/shortcut_targets.hpp"

namespace pelmor::windows {
class Machine;
}

// From a startup entry's command line to the one executable it starts, and the entry's name.
namespace pelmor::booster {

// Where the last '\\' or '/' of a path is; npos when it has none. One pass from the end, where
// find_last_of("\\/") searches the pair again at every character.
std::size_t last_path_separator(std::string_view path);

// The text with %NAME% references expanded by the machine; unchanged when that fails.
std::string expand_or_keep(windows::Machine& machine, std::string_view text);

// Trimmed and ASCII-lower-cased, the text ends in .exe, .com, .bat, .cmd, .lnk, .msi or .ps1.
bool has_executable_extension(std::string_view text);

// A drive path ("C:\"), a share or a verbatim or device path.
bool is_absolute_windows_path(std::string_view path);

// The file stem of the path; the whole text when it has no file name.
std::string display_name_from_path(std::string_view path);

// The order in which an install folder's entries are searched: "current" first, then "app-*"
// names in descending byte order, then the rest ascending.
bool compare_install_candidates(std::string_view a, std::string_view b);

// The first absolute argument with an executable extension of a launcher's command line.
std::optional<std::string> find_launcher_target(windows::Machine& machine,
                                                std::string_view command);

// An unquoted path with blanks: tokens joined until they end in an executable extension, up to
// the first option.
std::optional<std::string> find_executable_in_tokens(windows::Machine& machine,
                                                     std::string_view command);

// The targets of the shortcuts one listing has read, by the path as asked, so that a shortcut
// named by an entry's icon and by its executable is read once.
class ShortcutTargets {
 public:
  // Reads these shortcuts in one hop to the shell-link worker and keeps their targets.
  void read_all(windows::Machine& machine, std::span<const std::string> paths);
  // Keeps the targets of a read handed to the worker earlier, waiting for it.
  void take_all(windows::PendingShortcutTargets& read);
  // The kept target, else windows::resolve_shortcut_target of the path, kept.
  std::optional<std::string> resolve(windows::Machine& machine, std::string_view path);

 private:
  std::unordered_map<std::string, std::optional<std::string>> known_;
};

// The executable a command line starts, a shortcut followed to its target (through `targets`
// when given). Never fails; may be empty. Blocks while a shortcut is read.
std::string resolve_command_executable(windows::Machine& machine, std::string_view command,
                                       ShortcutTargets* targets = nullptr);
// The same with windows::command_line_to_argv of the command already done.
std::string resolve_command_executable(
    windows::Machine& machine, std::string_view command,
    const base::Result<windows::ProgramAndArguments, std::string>& parsed,
    ShortcutTargets* targets);

}  // namespace pelmor::booster
