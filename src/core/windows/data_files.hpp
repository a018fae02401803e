#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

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

// SQLite's OS layer opens the history database and its "-wal" and "-shm" files itself, the last
// one whenever a connection first maps it, and truncates it then. Its table of system calls
// takes this open in the place of the platform's own (the call named `name`: "open" on POSIX,
// "CreateFileW" on Windows, with their signatures): it never follows a link at the file and
// refuses a plain file with more than one hard link, as the opens above do, failing the way a
// missing permission fails. The refusal is noted for the thread that asked.
struct SqliteOpenCall {
  const char* name;
  void (*call)();
};
SqliteOpenCall sqlite_open_call();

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
