// The data-file steps on the host build: POSIX files.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/base/thread_local.hpp"
#include "core/windows/data_files.hpp"

namespace pelmor::windows {
namespace {

std::error_code last_errno() { return {errno, std::generic_category()}; }

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  std::error_code close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? std::error_code() : last_errno();
  }

 private:
  int fd_;
};

std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return last_errno();
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Whether `path` still names the file `opened` describes. A hard link removed right after the
// open leaves the other file with one link, and only its name shows that it is not ours.
bool still_named(const char* path, const struct stat& opened) {
  struct stat named {};
  return ::fstatat(AT_FDCWD, path, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

// Opens `path` without following a link there and without waiting on a FIFO or a device, then
// keeps it only when it is a plain file with no other name. `flags` adds the access mode and
// O_APPEND/O_CREAT. `check_name` also refuses a file whose name was taken from it meanwhile: a
// file that is written must be the one its name gives, while a read may meet a save's rename.
base::Result<int, std::error_code> open_plain_file(const std::filesystem::path& path, int flags,
                                                   bool check_name) {
  const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) {
    // O_NOFOLLOW answers a link at the last step with ELOOP.
    if (errno == ELOOP) return base::Unexpected(make_error_code(DataFileError::kLink));
    if (errno == ENXIO || errno == EISDIR) {
      return base::Unexpected(make_error_code(DataFileError::kNotRegularFile));
    }
    return base::Unexpected(last_errno());
  }
  Descriptor file(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return base::Unexpected(last_errno());
  if (!S_ISREG(info.st_mode)) {
    return base::Unexpected(make_error_code(DataFileError::kNotRegularFile));
  }
  if (info.st_nlink > 1) return base::Unexpected(make_error_code(DataFileError::kHardLink));
  if (check_name && !still_named(path.c_str(), info)) {
    return base::Unexpected(make_error_code(DataFileError::kHardLink));
  }
  // Reads and writes of a plain file never wait anyway; the flag only kept the open from it.
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    return base::Unexpected(last_errno());
  }
  return file.release();
}

}  // namespace

std::error_code replace_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                             std::string_view bytes) {
  // Created new: an entry of that name, a link included, is never opened.
  Descriptor file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (file.get() < 0) return last_errno();
  if (auto error = write_all(file.get(), bytes)) return error;
  if (::fsync(file.get()) != 0) return last_errno();
  if (auto error = file.close()) return error;
  if (::rename(temp.c_str(), target.c_str()) != 0) return last_errno();
  return {};
}

base::Result<SharedReadFile, std::error_code> SharedReadFile::open(
    const std::filesystem::path& path) {
  // POSIX never refuses a rename over an open file.
  auto fd = open_plain_file(path, O_RDONLY, false);
  if (!fd) return base::Unexpected(fd.error());
  return SharedReadFile(*fd);
}

base::Result<std::string, std::error_code> SharedReadFile::read_all() {
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(static_cast<int>(handle_), buffer, sizeof(buffer));
    if (got < 0) {
      if (errno == EINTR) continue;
      return base::Unexpected(last_errno());
    }
    if (got == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

SharedReadFile::SharedReadFile(SharedReadFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)) {}

SharedReadFile& SharedReadFile::operator=(SharedReadFile&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

SharedReadFile::~SharedReadFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

base::Result<AppendFile, std::error_code> AppendFile::open(const std::filesystem::path& path) {
  auto fd = open_plain_file(path, O_WRONLY | O_APPEND | O_CREAT, true);
  if (!fd) return base::Unexpected(fd.error());
  return AppendFile(*fd);
}

std::error_code AppendFile::write(std::string_view bytes) {
  return write_all(static_cast<int>(handle_), bytes);
}

base::Result<std::uint64_t, std::error_code> AppendFile::size() const {
  struct stat info {};
  if (::fstat(static_cast<int>(handle_), &info) != 0) return base::Unexpected(last_errno());
  return static_cast<std::uint64_t>(info.st_size);
}

AppendFile::AppendFile(AppendFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

AppendFile::~AppendFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

base::Result<FileLock, std::error_code> FileLock::acquire(const std::filesystem::path& lock_file) {
  auto fd = open_plain_file(lock_file, O_RDWR | O_CREAT, true);
  if (!fd) return base::Unexpected(fd.error());
  Descriptor file(*fd);
  while (::flock(file.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return base::Unexpected(last_errno());
  }
  return FileLock(file.release());
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  // Closing the descriptor lets go of the lock.
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

base::Result<EntryKind, std::error_code> entry_kind(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  if (status.type() == std::filesystem::file_type::not_found) return EntryKind::kMissing;
  if (error) return base::Unexpected(error);
  switch (status.type()) {
    case std::filesystem::file_type::symlink:
      return EntryKind::kLink;
    case std::filesystem::file_type::directory:
      return EntryKind::kDirectory;
    default:
      return EntryKind::kOther;
  }
}

std::error_code remove_entry(const std::filesystem::path& path) {
  // remove() on a symbolic link removes the link, on Linux as everywhere.
  std::error_code error;
  std::filesystem::remove(path, error);
  return error;
}

namespace {

// Per thread, as SQLite opens on the thread that asked; a path has a destructor, so not a plain
// thread_local (MinGW runs such destructors on freed memory at thread exit).
base::ThreadLocal<std::optional<RefusedOpen>> refused_sqlite_open;

// SQLite's "open": its flags and mode as given, with O_NOFOLLOW, so no link at the file (or at
// the folder it opens to flush) is followed. A plain file with another name is closed again and
// refused as EPERM, which SQLite reports as a file it cannot open.
int open_for_sqlite(const char* path, int flags, int mode) {
  const int fd = ::open(path, flags | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) {
    if (errno == ELOOP) {
      refused_sqlite_open.get() = RefusedOpen{path, make_error_code(DataFileError::kLink)};
    }
    return fd;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return fd;
  if (info.st_nlink > 1 || !still_named(path, info)) {
    ::close(fd);
    refused_sqlite_open.get() = RefusedOpen{path, make_error_code(DataFileError::kHardLink)};
    errno = EPERM;
    return -1;
  }
  return fd;
}

}  // namespace

SqliteOpenCall sqlite_open_call() {
  return {"open", reinterpret_cast<void (*)()>(&open_for_sqlite)};
}

std::optional<RefusedOpen> take_refused_sqlite_open() {
  return std::exchange(refused_sqlite_open.get(), std::nullopt);
}

}  // namespace pelmor::windows
