#include "core/windows/tree_removal.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "core/base/unicode.hpp"
#include "core/windows/destructive_paths.hpp"

namespace pelmor::windows {
namespace {

// A folder of the removal: listed once, removed once everything below it is gone.
struct TreeRemovalFrame {
  std::string path;
  bool listed = false;
};

void tree_removal_note(std::optional<WindowsError>& first, WindowsError error) {
  if (!first) first = std::move(error);
}

}  // namespace

base::Result<void, WindowsError> check_final_path(FileSystem& files, const std::string& path,
                                                  std::string final_path) {
  auto full = files.full_path(path);
  if (!full) return base::Unexpected(std::move(full.error()));
  auto expected = files.long_path(*full);
  if (!expected) return base::Unexpected(std::move(expected.error()));
  if (base::case_fold(without_extended_prefix(std::move(final_path))) !=
      base::case_fold(without_extended_prefix(std::move(*expected)))) {
    return base::Unexpected(windows_error(kErrorReparsePointEncountered));
  }
  return {};
}

namespace {

// check_final_path of an open entry's answer.
base::Result<void, WindowsError> check_reached_directly(
    FileSystem& files, const std::string& path,
    base::Result<std::string, WindowsError> final_path) {
  if (!final_path) return base::Unexpected(std::move(final_path.error()));
  return check_final_path(files, path, std::move(*final_path));
}

}  // namespace

base::Result<std::unique_ptr<DeletableItem>, WindowsError> open_for_delete_checked(
    FileSystem& files, const std::string& path) {
  auto item = files.open_for_delete(path);
  if (!item) return base::Unexpected(std::move(item.error()));
  if (auto checked = check_reached_directly(files, path, (*item)->final_path()); !checked) {
    return base::Unexpected(std::move(checked.error()));
  }
  return std::move(*item);
}

base::Result<std::unique_ptr<OpenFolder>, WindowsError> open_folder_checked(
    FileSystem& files, const std::string& path) {
  auto folder = files.open_folder(path);
  if (!folder) return base::Unexpected(std::move(folder.error()));
  if (auto checked = check_reached_directly(files, path, (*folder)->final_path()); !checked) {
    return base::Unexpected(std::move(checked.error()));
  }
  return std::move(*folder);
}

base::Result<void, WindowsError> move_checked(FileSystem& files, const std::string& from,
                                              const std::string& folder, std::string_view name) {
  auto item = open_for_delete_checked(files, from);
  if (!item) return base::Unexpected(std::move(item.error()));
  auto into = open_folder_checked(files, folder);
  if (!into) return base::Unexpected(std::move(into.error()));
  return (*item)->move_into(**into, name);
}

base::Result<void, WindowsError> delete_opened_item(DeletableItem& item) {
  base::Result<void, WindowsError> removed = item.remove(DeleteMode::plain);
  if (!removed && removed.error().win32_code() == kErrorAccessDenied) {
    // The second way, on the same handle: a read-only file goes too. When it fails as well,
    // the first refusal is the one reported.
    if (item.remove(DeleteMode::ignore_read_only)) removed = {};
  }
  return removed;
}

base::Result<void, WindowsError> delete_file_checked(FileSystem& files, const std::string& path) {
  auto opened = open_for_delete_checked(files, path);
  if (!opened) return base::Unexpected(std::move(opened.error()));
  return delete_opened_item(**opened);
}

base::Result<void, WindowsError> remove_tree(FileSystem& files, const std::string& path) {
  auto top = files.metadata(path, LinkMode::no_follow);
  if (!top) return base::Unexpected(std::move(top.error()));
  if (top->is_reparse_point() || !top->is_directory()) {
    if (!top->is_reparse_point()) return base::Unexpected(windows_error(kErrorDirectoryExpected));
    return delete_file_checked(files, path);
  }
  std::optional<WindowsError> first;
  std::vector<TreeRemovalFrame> stack;
  stack.push_back({path});
  while (!stack.empty()) {
    if (stack.back().listed) {
      const std::string folder = std::move(stack.back().path);
      stack.pop_back();
      if (auto removed = delete_file_checked(files, folder); !removed) {
        tree_removal_note(first, std::move(removed.error()));
      }
      continue;
    }
    stack.back().listed = true;
    const std::string folder = stack.back().path;
    // The folder must be itself before it is listed: a listing follows a link at its path.
    if (auto checked = open_for_delete_checked(files, folder); !checked) {
      tree_removal_note(first, std::move(checked.error()));
      stack.pop_back();
      continue;
    }
    auto here = files.metadata(folder, LinkMode::no_follow);
    if (!here || here->is_reparse_point()) {
      tree_removal_note(first, here ? windows_error(kErrorReparsePointEncountered)
                                    : std::move(here.error()));
      stack.pop_back();
      continue;
    }
    auto entries = files.list_directory(folder);
    if (!entries) {
      tree_removal_note(first, std::move(entries.error()));
      continue;  // still tried: an empty folder that cannot be listed may yet go
    }
    for (const DirectoryEntry& entry : *entries) {
      if (entry.name_replaced) {
        // The name as text names no file: it cannot be reached, so the folder stays.
        tree_removal_note(first, windows_error(kErrorInvalidName));
        continue;
      }
      std::string child = folder;
      if (child.empty() || (child.back() != '\\' && child.back() != '/')) child += '\\';
      child += entry.name;
      if (entry.is_directory() && !entry.is_name_surrogate()) {
        stack.push_back({std::move(child)});
      } else if (auto removed = delete_file_checked(files, child); !removed) {
        tree_removal_note(first, std::move(removed.error()));
      }
    }
  }
  if (first) return base::Unexpected(std::move(*first));
  return {};
}

}  // namespace pelmor::windows
