#include "features/shell/opener.hpp"

#include <optional>
#include <string>

#include "core/base/unicode.hpp"
#include "core/log/log.hpp"
#include "core/log/span.hpp"
#include "core/system/restart.hpp"

namespace pelmor::shell {
namespace {

using core::AppError;

constexpr std::string_view kOpenerTarget = "pelmor::core::opener";

bool is_separator(char c) { return c == '\\' || c == '/'; }

base::Unexpected<AppError> operation(std::string message) {
  return base::Unexpected(AppError::operation(std::move(message)));
}

enum class PathKind { kMissing, kFile, kFolder };

// Links are followed: a link to a folder is a folder.
PathKind kind_of(windows::FileSystem& files, std::string_view path) {
  auto metadata = files.metadata(path, windows::LinkMode::follow);
  if (!metadata) return PathKind::kMissing;
  return metadata->is_directory() ? PathKind::kFolder : PathKind::kFile;
}

// A root keeps its separator ("C:\"); any other path loses its trailing ones, so the closing
// quote of Explorer's argument never follows a backslash it could be read together with.
std::string without_trailing_separators(std::string path) {
  while (path.size() > 1 && is_separator(path.back())) {
    if (path.size() == 3 && path[1] == ':') break;
    path.pop_back();
  }
  return path;
}

}  // namespace

bool is_absolute_path(std::string_view path) {
  if (path.size() >= 3 && path[1] == ':' && is_separator(path[2])) {
    const char drive = path[0];
    return (drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z');
  }
  return path.size() >= 3 && is_separator(path[0]) && is_separator(path[1]) &&
         !is_separator(path[2]);
}

std::optional<std::string> parent_folder(std::string_view path) {
  std::size_t end = path.size();
  while (end > 0 && is_separator(path[end - 1])) --end;
  const std::string_view trimmed = path.substr(0, end);
  if (trimmed.size() <= 2 && trimmed.ends_with(':')) return std::nullopt;  // "C:" or "C:\"
  const std::size_t cut = trimmed.find_last_of("\\/");
  if (cut == std::string_view::npos) return std::nullopt;
  std::string_view parent = trimmed.substr(0, cut);
  if (parent.size() == 2 && parent[1] == ':') return std::string(parent) + '\\';
  // "\\server\share" is the root of a UNC path: nothing above it is a folder.
  if (parent.empty() || (parent.size() >= 2 && is_separator(parent[0]) && is_separator(parent[1]) &&
                         parent.find_first_of("\\/", 2) == std::string_view::npos)) {
    return std::nullopt;
  }
  return std::string(parent);
}

std::string explorer_arguments(std::string_view full_path, bool select_file) {
  std::string text = select_file ? "/select,\"" : "\"";
  text += full_path;
  text += '"';
  return text;
}

base::Result<void, AppError> open_path(windows::Machine& machine, std::string_view path) {
  const auto span =
      PELMOR_SPAN_INFO(kOpenerTarget, "open_path", log::field("app_handle", "AppHandle"),
                       log::field("path", std::string(path)));
  const std::string_view trimmed = base::trim_white_space(path);
  if (trimmed.empty()) return operation("Path cannot be empty");
  // An expansion that fails leaves the path as it was typed.
  auto expanded = windows::expand_environment_strings(machine.environment(), trimmed);
  const std::string target = expanded ? std::move(*expanded) : std::string(trimmed);

  windows::FileSystem& files = machine.file_system();
  std::string shown = target;
  PathKind kind = kind_of(files, target);
  if (kind == PathKind::kMissing) {
    std::optional<std::string> fallback;
    if (is_absolute_path(target)) {
      for (std::optional<std::string> candidate = parent_folder(target); candidate;
           candidate = parent_folder(*candidate)) {
        if (kind_of(files, *candidate) == PathKind::kFolder) {
          fallback = std::move(candidate);
          break;
        }
      }
    }
    if (!fallback) return operation("Path does not exist: " + target);
    PELMOR_LOG_WARN(kOpenerTarget,
                    "Open path target missing; falling back to nearest existing directory",
                    log::field("original", target), log::field("fallback", *fallback));
    shown = std::move(*fallback);
    kind = PathKind::kFolder;
  }
  // Explorer is handed the full path: a relative one would be read against Explorer's own
  // working folder.
  auto full = files.full_path(shown);
  if (!full) return operation("Path does not exist: " + target);
  const std::string full_path = without_trailing_separators(std::move(*full));
  // No file name holds a quote; one here would end Explorer's argument early.
  if (full_path.find('"') != std::string::npos) return operation("Path does not exist: " + target);

  const core::RestartTools tools = core::restart_tools(machine);
  auto failed_start = [](const windows::WindowsError& error) {
    return operation("Failed to open path in Explorer: " + error.display());
  };
  auto explorer = tools.resolve("explorer.exe");
  if (!explorer) return failed_start(explorer.error());
  // The program runs elevated; Explorer gets the signed-in user's own token, as after a restart
  // of the shell.
  auto token = tools.children->shell_user_token();
  if (!token) return failed_start(token.error());
  if (auto started = tools.children->start_detached_verbatim(
          *explorer, explorer_arguments(full_path, kind == PathKind::kFile), token->get());
      !started) {
    return failed_start(started.error());
  }
  return {};
}

}  // namespace pelmor::shell
