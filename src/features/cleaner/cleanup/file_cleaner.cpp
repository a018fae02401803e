#include "features/cleaner/cleanup/file_cleaner.hpp"

#include <string>
#include <utility>

#include "core/base/unicode.hpp"
#include "core/log/log.hpp"
#include "core/windows/destructive_paths.hpp"
#include "features/cleaner/scanner/scan_findings.hpp"

namespace pelmor::cleaner {
namespace {

using windows::WindowsError;

constexpr std::string_view kFileCleanerTarget = "pelmor::features::cleaner::cleanup::file_cleaner";

// Opens the item and checks that it is the one the path names with no link on the way.
base::Result<std::unique_ptr<windows::DeletableItem>, WindowsError> open_checked(
    windows::FileSystem& files, const std::string& path) {
  auto item = files.open_for_delete(path);
  if (!item) return base::Unexpected(std::move(item.error()));
  auto final_path = (*item)->final_path();
  if (!final_path) return base::Unexpected(std::move(final_path.error()));
  auto full = files.full_path(path);
  if (!full) return base::Unexpected(std::move(full.error()));
  auto expected = files.long_path(*full);
  if (!expected) return base::Unexpected(std::move(expected.error()));
  const std::string reached = windows::without_extended_prefix(std::move(*final_path));
  if (base::case_fold(reached) != base::case_fold(windows::without_extended_prefix(std::move(*expected)))) {
    PELMOR_LOG_WARN(kFileCleanerTarget, "Cleanup target is reached through a link",
                    log::field("path", path), log::field("final_path", reached));
    return base::Unexpected(windows::windows_error(kErrorReparsePointEncountered));
  }
  return std::move(*item);
}

ItemRemoval failed(ScanResult item, const std::string& path) {
  PELMOR_LOG_WARN(kFileCleanerTarget, "Failed to delete item", log::field("path", path),
                  log::field("is_directory", item.is_directory));
  return std::move(item.path);
}

ItemRemoval remove_directory(windows::FileSystem& files, ScanResult item, const std::string& path) {
  PELMOR_LOG_TRACE(kFileCleanerTarget, "Attempting to remove directory", log::field("path", path));
  auto opened = open_checked(files, path);
  auto removed = opened ? (*opened)->remove(windows::DeleteMode::plain)
                        : base::Result<void, WindowsError>(base::Unexpected(opened.error()));
  if (removed) {
    PELMOR_LOG_DEBUG(kFileCleanerTarget, "Successfully removed empty directory",
                     log::field("path", path));
    return item;
  }
  if (removed.error().win32_code() == windows::kErrorDirNotEmpty) {
    PELMOR_LOG_TRACE(kFileCleanerTarget,
                     "Directory not empty, skipping removal to preserve non-targeted contents",
                     log::field("path", path));
  } else {
    PELMOR_LOG_WARN(kFileCleanerTarget, "Failed to remove directory", log::field("path", path),
                    log::field("error", removed.error().display()));
  }
  return failed(std::move(item), path);
}

ItemRemoval remove_file(windows::FileSystem& files, ScanResult item, const std::string& path) {
  PELMOR_LOG_TRACE(kFileCleanerTarget, "Attempting to remove file", log::field("path", path));
  const base::Result<void, WindowsError> removed = delete_file_checked(files, path);
  if (removed) {
    PELMOR_LOG_DEBUG(kFileCleanerTarget, "Successfully removed file", log::field("path", path));
    return item;
  }
  PELMOR_LOG_WARN(kFileCleanerTarget, "Failed to remove file", log::field("path", path),
                  log::field("error", removed.error().display()));
  return failed(std::move(item), path);
}

}  // namespace

base::Result<void, WindowsError> delete_file_checked(windows::FileSystem& files,
                                                     const std::string& path) {
  auto opened = open_checked(files, path);
  if (!opened) return base::Unexpected(std::move(opened.error()));
  base::Result<void, WindowsError> removed = (*opened)->remove(windows::DeleteMode::plain);
  if (!removed && removed.error().win32_code() == windows::kErrorAccessDenied) {
    // The second way, on the same handle: a read-only file goes too. When it fails as well,
    // the first refusal is the one reported.
    if ((*opened)->remove(windows::DeleteMode::ignore_read_only)) removed = {};
  }
  return removed;
}

base::Result<void, WindowsError> check_cleanup_item(windows::FileSystem& files,
                                                    const ScanResult& item) {
  const std::string path = scan_path_text(item.path);
  auto opened = open_checked(files, path);
  if (!opened) return base::Unexpected(std::move(opened.error()));
  if (!item.is_directory) return {};
  auto entries = files.list_directory(path);
  if (!entries) return base::Unexpected(std::move(entries.error()));
  if (!entries->empty()) {
    return base::Unexpected(windows::windows_error(windows::kErrorDirNotEmpty));
  }
  return {};
}

ItemRemoval remove_cleanup_item(windows::FileSystem& files, ScanResult item) {
  const std::string path = scan_path_text(item.path);
  if (item.is_directory) return remove_directory(files, std::move(item), path);
  return remove_file(files, std::move(item), path);
}

}  // namespace pelmor::cleaner
