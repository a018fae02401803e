/*
 * Removes one cleanup item, or tells beforehand whether its removal would go through. Both entry
 * points turn the item's path into text once and work under the platform layer's link check.
 * Removal branches on the item's own is_directory flag, and both branches share one failure exit
 * that hands back the path. The removal leaves the reason for a failure in the log, while the
 * check returns it as an error. No state is kept between calls.
 */
#include "features/cleaner/cleanup/file_cleaner.hpp"

#include <string>
#include <utility>

#include "core/base/unicode.hpp"
#include "core/log/log.hpp"
#include "core/windows/destructive_paths.hpp"
#include "core/windows/tree_removal.hpp"
#include "features/cleaner/scanner/scan_findings.hpp"

namespace pelmor::cleaner {
namespace {

using windows::WindowsError;

constexpr std::string_view kFileCleanerTarget = "pelmor::features::cleaner::cleanup::file_cleaner";

// Opens the item and checks that it is the one the path names with no link on the way.
base::Result<std::unique_ptr<windows::DeletableItem>, WindowsError> open_checked(
    windows::FileSystem& files, const std::string& path) {
  auto item = windows::open_for_delete_checked(files, path);
  // Only this error gets a message of its own here; the caller still receives it like any other
  // failed open.
  if (!item && item.error().win32_code() == kErrorReparsePointEncountered) {
    PELMOR_LOG_WARN(kFileCleanerTarget, "Cleanup target is reached through a link",
                    log::field("path", path));
  }
  return item;
}

// The shared end of both failing branches. Returning the path instead of the item selects the
// variant's second alternative, which is how a caller tells failure from success.
ItemRemoval failed(ScanResult item, const std::string& path) {
  PELMOR_LOG_WARN(kFileCleanerTarget, "Failed to delete item", log::field("path", path),
                  log::field("is_directory", item.is_directory));
  return std::move(item.path);
}

ItemRemoval remove_directory(windows::FileSystem& files, ScanResult item, const std::string& path) {
  PELMOR_LOG_TRACE(kFileCleanerTarget, "Attempting to remove directory", log::field("path", path));
  auto opened = open_checked(files, path);
  // Deletes through the handle that was just checked, so the path is not resolved a second time
  // between check and removal. A failed open is turned into the same result type, so both kinds of
  // failure go through the code below.
  auto removed = opened ? (*opened)->remove(windows::DeleteMode::plain)
                        : base::Result<void, WindowsError>(base::Unexpected(opened.error()));
  if (removed) {
    PELMOR_LOG_DEBUG(kFileCleanerTarget, "Successfully removed empty directory",
                     log::field("path", path));
    return item;
  }
  // Removal is never recursive: a folder still holding one file the scan did not select stays,
  // with that file. This is an expected outcome and logged at trace level, yet the item still
  // counts as failed.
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

base::Result<void, WindowsError> check_cleanup_item(windows::FileSystem& files,
                                                    const ScanResult& item) {
  const std::string path = scan_path_text(item.path);
  auto opened = open_checked(files, path);
  if (!opened) return base::Unexpected(std::move(opened.error()));
  // For a file the successful open is the whole answer; the handle closes on return with nothing
  // deleted.
  if (!item.is_directory) return {};
  // A folder with contents can be opened for deletion and would only fail at the removal itself,
  // so its emptiness has to be read separately.
  auto entries = files.list_directory(path);
  if (!entries) return base::Unexpected(std::move(entries.error()));
  if (!entries->empty()) {
    return base::Unexpected(windows::windows_error(windows::kErrorDirNotEmpty));
  }
  return {};
}

ItemRemoval remove_cleanup_item(windows::FileSystem& files, ScanResult item) {
  // Made before the item is moved into a helper; the helpers borrow this text for the whole call.
  const std::string path = scan_path_text(item.path);
  if (item.is_directory) return remove_directory(files, std::move(item), path);
  return remove_file(files, std::move(item), path);
}

}  // namespace pelmor::cleaner
