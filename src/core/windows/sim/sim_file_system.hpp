#pragma once

#include <memory>
#include <string_view>

#include "core/windows/file_system.hpp"
#include "core/windows/sim/faults.hpp"
#include "core/windows/sim/sim_file_tree.hpp"

namespace pelmor::windows::sim {

// The file system over the machine's file tree: its listing order, short names, links, held
// files ("locked": 32 on opening for deletion), folders whose access list denies a listing or a
// deletion ("deny_list", "deny_delete": 5) and the tree's own refusals (145 for a folder that is
// not empty, 5 for a read-only entry deleted plainly).
//
// Fault calls (subject: the path as the caller wrote it; for the item's calls, the path it was
// opened with): file_system.list_directory, file_system.metadata, file_system.full_path,
// file_system.long_path, file_system.short_path, file_system.open_for_delete,
// file_system.final_path, file_system.delete, file_system.rename (subject: the source),
// file_system.create_directory, file_system.set_attributes, file_system.remove_directory,
// file_system.resolved_path, file_system.open_for_overwrite, and the overwritten file's
// file_system.write, file_system.flush and file_system.truncate (subject: the path it was opened
// with), file_system.open_read (subject: the path), the opened file's file_system.read (subject:
// the path it was opened with), file_system.replace (subject: the path), file_system.open_folder
// (subject: the path), an open folder's file_system.create_directory (subject: its path, a
// backslash and the new name) and file_system.set_attributes (subject: the path it was opened
// with), an item's file_system.move (subject: the path it was opened with), and the name count
// of an opened item or overwritten file, file_system.link_count (subject: the path it was opened
// with).
//
// A file opened for reading sees its content as it was when it was opened. An open item or folder
// is known by the path it was reached by: once a link lies on that way, moves, creates and
// attribute changes through it are refused with 4395 (Windows would act on the entry where it
// went; neither reaches what the link points to).
class SimFileSystem final : public FileSystem {
 public:
  static constexpr std::string_view kFaultCalls[] = {
      "file_system.create_directory", "file_system.delete",
      "file_system.final_path",       "file_system.flush",
      "file_system.full_path",        "file_system.link_count",
      "file_system.list_directory",   "file_system.long_path",
      "file_system.metadata",         "file_system.move",
      "file_system.open_folder",      "file_system.open_for_delete",
      "file_system.open_for_overwrite", "file_system.open_read",
      "file_system.read",             "file_system.remove_directory",
      "file_system.rename",           "file_system.replace",
      "file_system.resolved_path",    "file_system.set_attributes",
      "file_system.short_path",       "file_system.truncate",
      "file_system.write"};

  SimFileSystem(std::shared_ptr<Faults> faults, std::shared_ptr<SimFileTree> files)
      : faults_(std::move(faults)), files_(std::move(files)) {}

  base::Result<std::vector<DirectoryEntry>, WindowsError> list_directory(
      std::string_view path) override;
  base::Result<FileMetadata, WindowsError> metadata(std::string_view path, LinkMode links) override;
  base::Result<std::string, WindowsError> full_path(std::string_view path) override;
  base::Result<std::string, WindowsError> long_path(std::string_view path) override;
  base::Result<std::string, WindowsError> short_path(std::string_view path) override;
  base::Result<std::unique_ptr<DeletableItem>, WindowsError> open_for_delete(
      std::string_view path) override;
  base::Result<std::unique_ptr<OpenFolder>, WindowsError> open_folder(
      std::string_view path) override;
  base::Result<std::string, WindowsError> resolved_path(std::string_view path) override;
  base::Result<void, WindowsError> rename_no_replace(std::string_view from,
                                                     std::string_view to) override;
  base::Result<void, WindowsError> create_directory(std::string_view path) override;
  base::Result<void, WindowsError> set_attributes(std::string_view path,
                                                  std::uint32_t attributes) override;
  base::Result<void, WindowsError> remove_directory(std::string_view path) override;
  base::Result<std::unique_ptr<WritableFile>, WindowsError> open_for_overwrite(
      std::string_view path) override;
  base::Result<std::unique_ptr<ReadableFile>, WindowsError> open_for_read(std::string_view path,
                                                                          LinkMode links) override;
  base::Result<void, WindowsError> replace_file(std::string_view path,
                                                std::span<const std::uint8_t> bytes) override;

 private:
  base::Result<std::string, WindowsError> joined_forms(std::string_view path, bool short_form);

  std::shared_ptr<Faults> faults_;
  std::shared_ptr<SimFileTree> files_;
};

}  // namespace pelmor::windows::sim
