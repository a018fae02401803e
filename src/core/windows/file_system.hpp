#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/windows/windows_error.hpp"

namespace pelmor::windows {

inline constexpr std::uint32_t kAttributeReadOnly = 0x1;
inline constexpr std::uint32_t kAttributeHidden = 0x2;
inline constexpr std::uint32_t kAttributeNormal = 0x80;
inline constexpr std::uint32_t kAttributeDirectory = 0x10;
inline constexpr std::uint32_t kAttributeReparsePoint = 0x400;
// Reparse tags: junctions and mount points, symbolic links, and the bit every name surrogate
// (a tag that points somewhere else) carries.
inline constexpr std::uint32_t kReparseTagMountPoint = 0xA0000003;
inline constexpr std::uint32_t kReparseTagSymlink = 0xA000000C;
inline constexpr std::uint32_t kReparseTagNameSurrogate = 0x20000000;

// Paths of this many UTF-16 units or more are handed to Windows in the extended-length form.
inline constexpr std::size_t kLongPathUnits = 247;

// One entry of a folder listing, as FindFirstFileExW reports it.
struct DirectoryEntry {
  // The name; UTF-16 that is not valid (a lone surrogate) comes with U+FFFD in its place and
  // `name_replaced` set, so the name names no file.
  std::string name;
  bool name_replaced = false;
  std::uint32_t attributes = 0;
  // The reparse tag when `attributes` has the reparse-point bit, otherwise 0.
  std::uint32_t reparse_tag = 0;
  std::uint64_t size = 0;
  // FILETIME values: 100-nanosecond intervals since 1601-01-01 UTC.
  std::uint64_t created = 0;
  std::uint64_t accessed = 0;
  std::uint64_t modified = 0;
  // The 8.3 name, "" when the entry has none (or its name is already one).
  std::string short_name;

  bool is_directory() const { return (attributes & kAttributeDirectory) != 0; }
  // A symbolic link, junction or mount point: an entry that points somewhere else.
  bool is_name_surrogate() const {
    return (attributes & kAttributeReparsePoint) != 0 &&
           (reparse_tag & kReparseTagNameSurrogate) != 0;
  }
  friend bool operator==(const DirectoryEntry&, const DirectoryEntry&) = default;
};

struct FileMetadata {
  std::uint32_t attributes = 0;
  std::uint64_t size = 0;
  std::uint64_t created = 0;
  std::uint64_t accessed = 0;
  std::uint64_t modified = 0;

  bool is_directory() const { return (attributes & kAttributeDirectory) != 0; }
  bool is_reparse_point() const { return (attributes & kAttributeReparsePoint) != 0; }
  friend bool operator==(const FileMetadata&, const FileMetadata&) = default;
};

enum class LinkMode : std::uint8_t {
  // A link or junction at the path is reported as itself.
  no_follow,
  // The entry it points to is reported.
  follow,
};

enum class DeleteMode : std::uint8_t {
  // As DeleteFileW and RemoveDirectoryW: a read-only entry is refused (5).
  plain,
  // FileDispositionInfoEx with delete, POSIX semantics and ignore-read-only (0x13).
  ignore_read_only,
};

class ReadableFile;

// A folder opened as itself (a link or junction at its path is refused, never entered), so that
// entries are made in it and moved into it through its handle: whatever its path leads to later,
// they land in this folder. Closed when dropped.
class OpenFolder {
 public:
  virtual ~OpenFolder() = default;
  // As DeletableItem::final_path.
  virtual base::Result<std::string, WindowsError> final_path() = 0;
  // Makes the folder `name` (one path component) inside this one, relative to the handle, and
  // opens it as open_folder does: 183 when the name is taken, 123 for a name that is not one
  // component.
  virtual base::Result<std::unique_ptr<OpenFolder>, WindowsError> create_folder(
      std::string_view name) = 0;
  // The folder's own read-only, hidden, system and archive bits through the handle, as
  // SetFileAttributesW sets them (kAttributeNormal clears them).
  virtual base::Result<void, WindowsError> set_attributes(std::uint32_t attributes) = 0;
  // Opens the file `name` (one path component) of this folder for reading, relative to the
  // handle, as open_for_read with LinkMode::no_follow opens a path: a link or junction at the
  // name is refused (4395), 2 when missing, 5 for a folder, 123 for a name that is not one
  // component.
  virtual base::Result<std::unique_ptr<ReadableFile>, WindowsError> open_file_for_read(
      std::string_view name) = 0;
  // Replaces the file `name` (one path component) of this folder in one step, as
  // FileSystem::replace_file does, every step relative to the handle: the new bytes go to a file
  // of a random name ("name.<16 hexadecimal digits>.tmp") created new in this folder, are
  // flushed, and that file is renamed over the name through the folder's handle
  // (FileRenameInformation with it as the root, replacing). So both land in this folder whatever
  // its path leads to by then. A link at the name is replaced as itself, never written through;
  // a missing file is made. 5 for a read-only file or a folder at the name, 32 when another
  // program holds it, 123 for a name that is not one component. On failure the new file is
  // deleted through its own handle and the old content stays.
  virtual base::Result<void, WindowsError> replace_file(std::string_view name,
                                                        std::span<const std::uint8_t> bytes) = 0;
};

// A file or folder opened for deletion. The link or junction at its path is the item itself: it
// is never followed. Closed when dropped.
class DeletableItem {
 public:
  virtual ~DeletableItem() = default;
  // The item's path once every link on the way is followed, as GetFinalPathNameByHandleW gives it
  // (normalised, DOS volume name): "\\?\C:\Windows\Temp\x.tmp", "\\?\UNC\server\share\x".
  virtual base::Result<std::string, WindowsError> final_path() = 0;
  // Deletes the item through the handle. A folder must be empty (145).
  virtual base::Result<void, WindowsError> remove(DeleteMode mode) = 0;
  // Moves the item through its handle into `folder` as `name` (one path component), the name
  // taken relative to the folder's handle (FileRenameInformation with it as the root): what
  // moves is the entry this handle holds, and it lands in the folder that handle holds. A taken
  // name is 183 and is never replaced; a name that is not one component 123; a folder of another
  // file system 87. ERROR_NOT_SUPPORTED (50) unless an implementation gives it.
  virtual base::Result<void, WindowsError> move_into(OpenFolder& folder, std::string_view name);
  // How many names (hard links) the item this handle holds has, as GetFileInformationByHandle
  // gives it: 1 for a file with one name. ERROR_NOT_SUPPORTED (50) unless an implementation
  // gives it.
  virtual base::Result<std::uint32_t, WindowsError> link_count();
};

// A file opened to have its contents written over, with no sharing: nobody else reads or writes
// it while it is open. Closed when dropped.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // As DeletableItem::final_path.
  virtual base::Result<std::string, WindowsError> final_path() = 0;
  // Writes every byte at the current position (starting at 0) and moves past them.
  virtual base::Result<void, WindowsError> write(std::span<const std::uint8_t> bytes) = 0;
  // FlushFileBuffers: what was written reaches the disk before this returns.
  virtual base::Result<void, WindowsError> flush() = 0;
  // SetEndOfFile at `size`; the position moves there.
  virtual base::Result<void, WindowsError> truncate(std::uint64_t size) = 0;
  // As DeletableItem::link_count, of the file this handle writes: every other name of it sees
  // what is written here.
  virtual base::Result<std::uint32_t, WindowsError> link_count();
};

// A file opened for reading with read, write and delete sharing, so an open reader stands in
// no writer's way. Closed when dropped.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // The file's length when it was opened.
  virtual std::uint64_t size() const = 0;
  // ReadFile at `offset` into `buffer`: the number of bytes read, 0 at or past the end.
  virtual base::Result<std::size_t, WindowsError> read_at(std::uint64_t offset,
                                                          std::span<std::uint8_t> buffer) = 0;
  // As DeletableItem::final_path, of the file this handle reads: where the bytes come from,
  // whatever links the path went through. ERROR_NOT_SUPPORTED (50) unless an implementation
  // gives it.
  virtual base::Result<std::string, WindowsError> final_path();
};

// ERROR_FILE_TOO_LARGE: what read_file answers for a file longer than its cap.
inline constexpr std::uint32_t kErrorFileTooLarge = 223;

// The machine's own files that features scan and delete (not the program's data folder). Paths
// are UTF-8; a path of kLongPathUnits UTF-16 units or more reaches Windows with "\\?\" (or
// "\\?\UNC\" for a share) in front, so long paths work without the system-wide opt-in.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The entries of a folder in the file system's order (NTFS: by upper-cased name), without "."
  // and "..". A link or junction at the path is followed. 267 for a file, 5 when the folder's
  // access list refuses the listing.
  virtual base::Result<std::vector<DirectoryEntry>, WindowsError> list_directory(
      std::string_view path) = 0;
  virtual base::Result<FileMetadata, WindowsError> metadata(std::string_view path,
                                                            LinkMode links) = 0;
  // GetFullPathNameW: absolute, "/" made "\", "." and ".." applied; the entry need not exist.
  virtual base::Result<std::string, WindowsError> full_path(std::string_view path) = 0;
  // GetLongPathNameW and GetShortPathNameW: every component in its long or its 8.3 form (a
  // component without a short name stays as it is). The path must exist.
  virtual base::Result<std::string, WindowsError> long_path(std::string_view path) = 0;
  virtual base::Result<std::string, WindowsError> short_path(std::string_view path) = 0;
  // Opens for deletion with every sharing mode, the item's own link not followed: 2 or 3 when
  // missing, 32 when another program holds it without delete sharing, 5 when its access list
  // refuses deletion.
  virtual base::Result<std::unique_ptr<DeletableItem>, WindowsError> open_for_delete(
      std::string_view path) = 0;
  // GetFinalPathNameByHandleW of the entry opened with every link followed, its own included:
  // where it really lies, in its long form and with the "\\?\" prefix the system gives it. 2 or 3
  // when it is missing.
  virtual base::Result<std::string, WindowsError> resolved_path(std::string_view path);
  // The changing calls below answer ERROR_NOT_SUPPORTED (50) unless an implementation gives them.
  // MoveFileExW without MOVEFILE_REPLACE_EXISTING: a taken destination is 183 (or 80) and is
  // never replaced; a link at `from` moves as itself.
  virtual base::Result<void, WindowsError> rename_no_replace(std::string_view from,
                                                             std::string_view to);
  // Opens a folder as OpenFolder describes, with every sharing mode, to add entries and set its
  // attributes: 4395 (ERROR_REPARSE_POINT_ENCOUNTERED) for a link or junction at the path, 267
  // for a file, 2 or 3 when missing.
  virtual base::Result<std::unique_ptr<OpenFolder>, WindowsError> open_folder(
      std::string_view path);
  // CreateDirectoryW of one folder: 183 when the name is taken, 3 when its parent is missing.
  virtual base::Result<void, WindowsError> create_directory(std::string_view path);
  // SetFileAttributesW.
  virtual base::Result<void, WindowsError> set_attributes(std::string_view path,
                                                          std::uint32_t attributes);
  // RemoveDirectoryW: the folder must be empty (145); a junction or folder link goes as itself.
  virtual base::Result<void, WindowsError> remove_directory(std::string_view path);
  // Opens an existing file for writing without sharing and without following a link at the path:
  // 32 when another program holds it, 5 for a read-only file or one its access list keeps from
  // us, 4395 (ERROR_REPARSE_POINT_ENCOUNTERED) for a link or junction, 5 for a folder.
  virtual base::Result<std::unique_ptr<WritableFile>, WindowsError> open_for_overwrite(
      std::string_view path);
  // Opens a file for reading. With LinkMode::follow a link at the path leads to its target; with
  // no_follow a link or junction at the path is refused with 4395. 2 or 3 when missing, 5 for a
  // folder (or an access list that refuses reading), 32 when another program holds it without
  // read sharing.
  virtual base::Result<std::unique_ptr<ReadableFile>, WindowsError> open_for_read(
      std::string_view path, LinkMode links);
  // Replaces a file's whole content in one step: the bytes go to a new file of a random name
  // beside it ("name.<16 hexadecimal digits>.tmp", created new), are flushed, and that file is
  // moved over the name with MoveFileExW (MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH).
  // A link at the name is replaced as itself, never written through; a missing file is made. 5
  // for a read-only file or a folder at the name, 32 when another program holds it. On failure
  // the temporary file is removed and the old content stays.
  virtual base::Result<void, WindowsError> replace_file(std::string_view path,
                                                        std::span<const std::uint8_t> bytes);
};

// Whether a name that a create or move through a folder's handle takes is one component: not
// empty, "." or "..", without separators, a stream's ':', wildcards or control characters.
bool is_single_path_component(std::string_view name);

// "name.<16 random hexadecimal digits>.tmp" beside `path`: the new file of a replace in one step.
base::Result<std::string, WindowsError> temporary_name_beside(std::string_view path);

// The whole content of a file opened with open_for_read, at most `max_bytes` of it: a longer file
// is refused with 223 (kErrorFileTooLarge) before anything is read, and so is one that grows past
// the cap while it is read.
base::Result<std::string, WindowsError> read_file(FileSystem& files, std::string_view path,
                                                  std::uint64_t max_bytes,
                                                  LinkMode links = LinkMode::follow);

// The same through a file already open: what one handle checked is what is read.
base::Result<std::string, WindowsError> read_open_file(ReadableFile& file, std::uint64_t max_bytes);

// At most the first `max_bytes` of a file opened with open_for_read, however long the file is:
// never more is read.
base::Result<std::string, WindowsError> read_file_prefix(FileSystem& files, std::string_view path,
                                                         std::size_t max_bytes,
                                                         LinkMode links = LinkMode::follow);

}  // namespace pelmor::windows
