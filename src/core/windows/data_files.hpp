#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/base/result.hpp"

// The program's own data folder (settings, state, cache, logs) is plain files on both builds,
// reached with std::filesystem. These are the few steps std::filesystem cannot do safely on
// Windows: a write that reaches the disk before the file is swapped in, and telling a link or
// junction apart from the folder it points to.
namespace pelmor::windows {

// Why a data file was refused where the platform itself has no code for it. Every open below
// looks at the entry itself and never follows a link there: a link planted at a data file's name
// must not let a write (or a read) reach a file outside the data folder.
enum class DataFileError {
  kLink = 1,        // the entry is a symbolic link or a junction
  kNotRegularFile,  // a folder, FIFO, device or socket where a plain file belongs
  kHardLink,        // a plain file that has another name too, which may lie outside the folder
};

const std::error_category& data_file_category();
std::error_code make_error_code(DataFileError error);

// Whether `error` is one of the refusals above.
bool is_refused_data_file(const std::error_code& error);

// Writes `bytes` to `temp`, flushes them to the disk, then moves `temp` over `target` in one
// step, replacing it. `temp` is created new: when anything already has its name (a file, or a link
// whatever it points to) nothing is opened and the error is std::errc::file_exists. Until the
// move, `target` keeps its old content; a crash at any moment leaves the old file or the new one,
// never neither. `temp` must lie in the folder of `target`. On failure `temp` may be left behind;
// `target` is untouched.
std::error_code replace_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                             std::string_view bytes);

// A file opened for reading that lets others read, write, delete and rename it meanwhile: a save
// that moves a new file over it while it is read is not refused (Windows refuses to replace a
// file that a reader holds without delete sharing). The reader keeps the old content.
class SharedReadFile {
 public:
  // A missing file, or a missing folder on the way to it, is
  // std::errc::no_such_file_or_directory. A link at `path` is DataFileError::kLink, and anything
  // but a plain file is DataFileError::kNotRegularFile; the check never blocks (a FIFO is refused,
  // not waited on).
  static base::Result<SharedReadFile, std::error_code> open(const std::filesystem::path& path);

  // Everything from the current position to the end.
  base::Result<std::string, std::error_code> read_all();

  SharedReadFile(SharedReadFile&& other) noexcept;
  SharedReadFile& operator=(SharedReadFile&& other) noexcept;
  ~SharedReadFile();

 private:
  friend class VerifiedFolder;
  explicit SharedReadFile(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;  // the descriptor or handle; -1 when closed
};

// A plain file opened for appending (a log), created when missing, that others may read, rename
// and delete while it is open. Refuses a link or a file that is not plain as SharedReadFile does,
// and a file whose name no longer names what was opened (a hard link removed after the open).
class AppendFile {
 public:
  static base::Result<AppendFile, std::error_code> open(const std::filesystem::path& path);

  // Appends all of `bytes` at the end of the file.
  std::error_code write(std::string_view bytes);
  // The size of the file now.
  base::Result<std::uint64_t, std::error_code> size() const;

  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  ~AppendFile();

 private:
  friend class VerifiedFolder;
  explicit AppendFile(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;  // the descriptor or handle; -1 when closed
};

// A lock shared between processes, held on a lock file (flock on the host, LockFileEx on
// Windows) from acquire until the object goes. The lock file is created when missing and is
// never written; a link in its place is refused. Threads of one process take separate turns as
// well, but the caller should order them itself: this blocks the whole thread.
class FileLock {
 public:
  // Waits until the lock is held. A missing folder is std::errc::no_such_file_or_directory.
  static base::Result<FileLock, std::error_code> acquire(const std::filesystem::path& lock_file);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  ~FileLock();

 private:
  friend class VerifiedFolder;
  explicit FileLock(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;  // the descriptor or handle; -1 when released
};

// What is at a path, without following it when it is a link.
enum class EntryKind : std::uint8_t {
  kMissing,
  kLink,       // a symbolic link or a junction (any reparse point that names another place)
  kDirectory,  // a real folder
  kOther,      // a file, or anything else that is not a folder
};

base::Result<EntryKind, std::error_code> entry_kind(const std::filesystem::path& path);

// Removes one entry: a file, an empty folder, or a link or junction itself (its target is never
// touched). A missing entry is no error.
std::error_code remove_entry(const std::filesystem::path& path);

// A folder of the data folder as it was checked when it was reached: a real folder, no link nor
// junction, reached one step at a time from the data folder's top (see trust_data_folder), with
// a handle kept on it (a descriptor opened O_DIRECTORY|O_NOFOLLOW on the host; on Windows a
// handle opened with backup semantics that does not follow a reparse point, and the folder's real
// path). Every step below acts on a name in this folder through that handle: on the host relative
// to the descriptor (openat, renameat, unlinkat); on Windows the opened file's final path is
// compared with the folder's real path (a file created beyond a swapped folder is deleted again
// through its handle, and nothing else was touched) and renames and deletions go through the
// handles. So a folder swapped for a link or a junction while the program runs changes nothing
// outside the data folder: the steps are refused, or still reach the folder that was checked.
// A `name` is one entry name, never a path with separators.
class VerifiedFolder {
 public:
  // `folder` itself as a real folder (not a link: DataFileError::kLink), however the way to it
  // goes; with `follow_link` a link at `folder` is followed too, and the folder it leads to is
  // the one kept. For the data folder's top, and for folders that are no part of a data folder.
  static base::Result<VerifiedFolder, std::error_code> open(const std::filesystem::path& folder,
                                                            bool follow_link = false);

  // The folder `name` of this one, made when missing and `create`. A link there is
  // DataFileError::kLink, a file std::errc::not_a_directory, nothing there (and no `create`)
  // std::errc::no_such_file_or_directory.
  base::Result<VerifiedFolder, std::error_code> child(const std::filesystem::path& name,
                                                      bool create) const;

  // The path the folder was reached by.
  const std::filesystem::path& path() const;
  // The kept descriptor or handle, for the platform's own calls in this facility.
  std::intptr_t native_handle() const;
  // The folder's real path as it was checked (on Windows its final path, every link resolved).
  const std::filesystem::path& real_path() const;

  // The steps above on the file `name` of this folder, with their refusals.
  base::Result<SharedReadFile, std::error_code> read(const std::filesystem::path& name) const;
  base::Result<AppendFile, std::error_code> append(const std::filesystem::path& name) const;
  base::Result<FileLock, std::error_code> lock(const std::filesystem::path& name) const;
  // As lock, without waiting: nothing when another holder has the lock now.
  base::Result<std::optional<FileLock>, std::error_code> try_lock(
      const std::filesystem::path& name) const;
  std::error_code replace(const std::filesystem::path& target, const std::filesystem::path& temp,
                          std::string_view bytes) const;
  base::Result<EntryKind, std::error_code> kind(const std::filesystem::path& name) const;
  // Moves the entry `from` (a link itself, never what it points to) to `to`, replacing a file
  // there when `replace`; without it an entry at `to` is std::errc::file_exists.
  std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to,
                         bool replace) const;
  // As remove_entry.
  std::error_code remove(const std::filesystem::path& name) const;
  // The names of the folder's entries.
  base::Result<std::vector<std::filesystem::path>, std::error_code> list() const;
  // The size of the file `name` (no link followed).
  base::Result<std::uint64_t, std::error_code> file_size(const std::filesystem::path& name) const;

  struct Handle;

 private:
  VerifiedFolder(std::shared_ptr<const Handle> handle, std::filesystem::path path);
  std::shared_ptr<const Handle> handle_;
  std::filesystem::path path_;
};

// Makes `root` (already checked by VerifiedFolder::open) a data folder's top: while the
// returned token lives, verified_folder reaches every folder under it from this kept handle, one
// step at a time, each step refusing a link.
std::shared_ptr<const void> trust_data_folder(const VerifiedFolder& root);

// The folder `folder`, made with the folders on the way when missing and `create`: under a
// trusted data folder reached from its top as above; anywhere else (tests, and folders outside
// the data folder) opened as it comes, links followed, as a path would be.
base::Result<VerifiedFolder, std::error_code> verified_folder(const std::filesystem::path& folder,
                                                              bool create);

// SQLite's OS layer opens the history database and its "-wal" and "-shm" files itself, the last
// one whenever a connection first maps it, and truncates it then; it deletes the "-wal" by path.
// Its table of system calls takes these calls in the place of the platform's own (each named
// `name`, with the platform call's signature: "open" and "unlink" on POSIX, "CreateFileW" and
// "DeleteFileW" on Windows). They act in the file's verified folder (verified_folder), never
// follow a link at the file and refuse a plain file with more than one hard link, as the opens
// above do, failing the way a missing permission fails. A refusal is noted for the thread that
// asked.
struct SqliteSystemCall {
  const char* name;
  void (*call)();
};
std::vector<SqliteSystemCall> sqlite_system_calls();

// The file and the reason of the last open that call refused on this thread since the last
// take; nothing when none was refused.
struct RefusedOpen {
  std::filesystem::path path;
  std::error_code error;
};
std::optional<RefusedOpen> take_refused_sqlite_open();

}  // namespace pelmor::windows

template <>
struct std::is_error_code_enum<pelmor::windows::DataFileError> : std::true_type {};
