#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/windows/environment.hpp"
#include "core/windows/known_folders.hpp"

namespace pelmor::windows {
class Machine;
}

namespace pelmor::cleaner {

// Token ("%LocalAppData%", percent signs included, exact case) to its value on this machine.
using PathVariableMap = std::unordered_map<std::string, std::string>;

// The rules' path variables, from the known folders and the environment: %SystemDrive% (a bare
// drive, else the Windows folder's drive, else "C:"), the known folders (a folder Windows cannot
// name is left out), %Temp% from TEMP, else TMP, else the system's temporary directory with its
// trailing backslash. Environment values are read strictly (one that is not valid Unicode is
// unusable). A value from the user (%Temp% and the user's own known folders: %AppData%,
// %LocalAppData%, %LocalLowAppData%, %Documents%, %Music%, %Pictures%, %Video%, %UserProfile%)
// that windows::user_folder_refusal refuses where it really lies (the machine's file system, its
// system folders and profile list) is left out, with a WARN naming it; one written with 8.3 names
// is used in its long form.
PathVariableMap resolve_windows_path_variables(windows::Machine& machine);

// The path variables of one machine, resolved once, at the first use, then kept: a folder moved
// or a variable changed later is not seen, except USERNAME, read afresh by every expansion.
// Concurrent first users wait for the one resolution. Callable from any thread.
class PathVariables {
 public:
  explicit PathVariables(windows::Machine& machine);

  // The (token, value) pairs, longest token first, so "%LocalLowAppData%" is replaced before
  // any shorter token could match inside it.
  const std::vector<std::pair<std::string, std::string>>& sorted();

  windows::Environment& environment() { return environment_; }

  // USERNAME, read now, when it is set, valid Unicode and a plain name (no separator, no colon,
  // not "." or ".."); a refused value is logged at WARN once.
  std::optional<std::string> user_name();

 private:
  windows::Machine& machine_;
  windows::Environment& environment_;
  std::once_flag once_;
  std::vector<std::pair<std::string, std::string>> sorted_;
  std::mutex user_name_mutex_;
  std::string refused_user_name_;
};

// `path` with every known token replaced wherever it occurs (exact case, left to right), then
// "%UserName%" by PathVariables::user_name. Unknown tokens, tokens in other case and lone percent
// signs stay as written. Never fails.
std::string replace_path_variables(PathVariables& variables, std::string_view path);

// The text with A-Z lowered and every other byte as it is.
std::string ascii_lowered(std::string_view text);

// The path without trailing "\" or "/", a drive's root ("C:\") kept whole.
std::string without_trailing_separators(std::string path);

// Whether `path` is `folder` or lies below it; both in one case, without trailing separators.
bool is_or_inside(std::string_view path, std::string_view folder);

}  // namespace pelmor::cleaner
