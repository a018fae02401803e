#include "core/windows/task_scheduler.hpp"

#include "core/base/unicode.hpp"

namespace pelmor::windows {

using base::Unexpected;

bool is_task_not_found(const WindowsError& error) {
  return error.code() == hresult_from_win32(kErrorFileNotFound) ||
         error.code() == hresult_from_win32(kErrorPathNotFound);
}

std::pair<std::string_view, std::string_view> split_task_path(std::string_view path) {
  while (path.ends_with('\\')) path.remove_suffix(1);
  const bool rooted = path.starts_with('\\');
  const std::size_t from = rooted ? 1 : 0;
  const std::size_t last = path.size() > from ? path.rfind('\\') : std::string_view::npos;
  if (last == std::string_view::npos || last < from) return {"\\", path.substr(from)};
  return {path.substr(0, last), path.substr(last + 1)};
}

namespace {

std::string normalize_folder_path(std::string_view path) {
  if (base::trim_white_space(path).empty() || path == "\\") return "\\";
  while (path.starts_with('\\')) path.remove_prefix(1);
  while (path.ends_with('\\')) path.remove_suffix(1);
  // Appended rather than "\\" + std::string(path): g++ 12 at -O3 reports a false -Wrestrict
  // overlap in that inlined operator+.
  std::string out(1, '\\');
  out += path;
  return out;
}

}  // namespace

base::Result<std::unique_ptr<TaskFolder>, WindowsError> ensure_task_folder(TaskService& service,
                                                                           std::string_view path) {
  const std::string normalized = normalize_folder_path(path);
  auto folder = service.get_folder(normalized);
  if (folder || !is_task_not_found(folder.error())) return folder;
  if (normalized == "\\") return service.get_folder("\\");
  const auto [parent_path, name] = split_task_path(normalized);
  auto parent = ensure_task_folder(service, parent_path);
  if (!parent) return parent;
  return (*parent)->create_folder(name);
}

base::Result<FolderAndTask, WindowsError> get_folder_and_task(TaskService& service,
                                                              std::string_view folder,
                                                              std::string_view name) {
  auto opened = service.get_folder(folder);
  if (!opened) return Unexpected(std::move(opened.error()));
  auto task = (*opened)->get_task(name);
  if (!task) return Unexpected(std::move(task.error()));
  return FolderAndTask{std::move(*opened), std::move(*task)};
}

base::Result<std::optional<bool>, WindowsError> task_enabled(TaskService& service,
                                                             std::string_view task_path) {
  const auto [folder, name] = split_task_path(task_path);
  auto found = get_folder_and_task(service, folder, name);
  if (!found) {
    if (is_task_not_found(found.error())) return std::optional<bool>();
    return Unexpected(std::move(found.error()));
  }
  auto enabled = found->task->enabled();
  if (!enabled) return Unexpected(std::move(enabled.error()));
  return std::optional<bool>(*enabled);
}

base::Result<bool, WindowsError> set_task_enabled(TaskService& service, std::string_view task_path,
                                                  bool enabled) {
  const auto [folder, name] = split_task_path(task_path);
  auto found = get_folder_and_task(service, folder, name);
  if (!found) {
    if (is_task_not_found(found.error())) return false;
    return Unexpected(std::move(found.error()));
  }
  auto written = found->task->set_enabled(enabled);
  if (!written) return Unexpected(std::move(written.error()));
  return true;
}

}  // namespace pelmor::windows
