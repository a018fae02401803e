// The data-file steps on the host build: POSIX files.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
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
bool still_named(int folder, const char* path, const struct stat& opened) {
  struct stat named {};
  return ::fstatat(folder, path, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

// Opens `path` without following a link there and without waiting on a FIFO or a device, then
// keeps it only when it is a plain file with no other name. `flags` adds the access mode and
// O_APPEND/O_CREAT. `check_name` also refuses a file whose name was taken from it meanwhile: a
// file that is written must be the one its name gives, while a read may meet a save's rename.
base::Result<int, std::error_code> open_plain_file_at(int folder, const char* path, int flags,
                                                      bool check_name) {
  const int fd = ::openat(folder, path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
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
  if (check_name && !still_named(folder, path, info)) {
    return base::Unexpected(make_error_code(DataFileError::kHardLink));
  }
  // Reads and writes of a plain file never wait anyway; the flag only kept the open from it.
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    return base::Unexpected(last_errno());
  }
  return file.release();
}

base::Result<int, std::error_code> open_plain_file(const std::filesystem::path& path, int flags,
                                                   bool check_name) {
  return open_plain_file_at(AT_FDCWD, path.c_str(), flags, check_name);
}

std::error_code replace_at(int folder, const char* target, const char* temp,
                           std::string_view bytes) {
  // Created new: an entry of that name, a link included, is never opened.
  Descriptor file(
      ::openat(folder, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (file.get() < 0) return last_errno();
  if (auto error = write_all(file.get(), bytes)) return error;
  if (::fsync(file.get()) != 0) return last_errno();
  if (auto error = file.close()) return error;
  if (::renameat(folder, temp, folder, target) != 0) return last_errno();
  return {};
}

// The descriptor of the lock file `path` of `folder`, locked; -1 when another holds it and
// `wait` is false.
base::Result<int, std::error_code> lock_at(int folder, const char* path, bool wait = true);

}  // namespace

std::error_code replace_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                             std::string_view bytes) {
  return replace_at(AT_FDCWD, target.c_str(), temp.c_str(), bytes);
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
  auto fd = lock_at(AT_FDCWD, lock_file.c_str());
  if (!fd) return base::Unexpected(fd.error());
  return FileLock(*fd);
}

namespace {

base::Result<int, std::error_code> lock_at(int folder, const char* path, bool wait) {
  auto fd = open_plain_file_at(folder, path, O_RDWR | O_CREAT, true);
  if (!fd) return base::Unexpected(fd.error());
  Descriptor file(*fd);
  while (::flock(file.get(), wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
    if (!wait && errno == EWOULDBLOCK) return -1;
    if (errno != EINTR) return base::Unexpected(last_errno());
  }
  return file.release();
}

}  // namespace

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

struct VerifiedFolder::Handle {
  explicit Handle(int descriptor) : fd(descriptor) {}
  ~Handle() { ::close(fd); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  int fd;
};

namespace {

// Opens the folder `name` of `folder` (AT_FDCWD: a path) as a real folder, never through a link.
base::Result<int, std::error_code> open_folder_at(int folder, const char* name) {
  const int fd = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return fd;
  const auto error = last_errno();
  // Linux answers a link with O_DIRECTORY as ENOTDIR, not ELOOP.
  struct stat info {};
  if (errno == ELOOP || (errno == ENOTDIR && ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                         S_ISLNK(info.st_mode))) {
    return base::Unexpected(make_error_code(DataFileError::kLink));
  }
  return base::Unexpected(error);
}

}  // namespace

VerifiedFolder::VerifiedFolder(std::shared_ptr<const Handle> handle, std::filesystem::path path)
    : handle_(std::move(handle)), path_(std::move(path)) {}

base::Result<VerifiedFolder, std::error_code> VerifiedFolder::open(
    const std::filesystem::path& folder, bool follow_link) {
  auto fd = follow_link
                ? base::Result<int, std::error_code>(
                      ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
                : open_folder_at(AT_FDCWD, folder.c_str());
  if (fd && *fd < 0) return base::Unexpected(last_errno());
  if (!fd) return base::Unexpected(fd.error());
  return VerifiedFolder(std::make_shared<const Handle>(*fd), folder);
}

base::Result<VerifiedFolder, std::error_code> VerifiedFolder::child(
    const std::filesystem::path& name, bool create) const {
  // mkdirat never follows a link at the name: one there is EEXIST, and the open refuses it.
  if (create && ::mkdirat(handle_->fd, name.c_str(), 0755) != 0 && errno != EEXIST) {
    return base::Unexpected(last_errno());
  }
  auto fd = open_folder_at(handle_->fd, name.c_str());
  if (!fd) return base::Unexpected(fd.error());
  return VerifiedFolder(std::make_shared<const Handle>(*fd), path_ / name);
}

const std::filesystem::path& VerifiedFolder::path() const { return path_; }

base::Result<SharedReadFile, std::error_code> VerifiedFolder::read(
    const std::filesystem::path& name) const {
  auto fd = open_plain_file_at(handle_->fd, name.c_str(), O_RDONLY, false);
  if (!fd) return base::Unexpected(fd.error());
  return SharedReadFile(*fd);
}

base::Result<AppendFile, std::error_code> VerifiedFolder::append(
    const std::filesystem::path& name) const {
  auto fd = open_plain_file_at(handle_->fd, name.c_str(), O_WRONLY | O_APPEND | O_CREAT, true);
  if (!fd) return base::Unexpected(fd.error());
  return AppendFile(*fd);
}

base::Result<FileLock, std::error_code> VerifiedFolder::lock(
    const std::filesystem::path& name) const {
  auto fd = lock_at(handle_->fd, name.c_str());
  if (!fd) return base::Unexpected(fd.error());
  return FileLock(*fd);
}

base::Result<std::optional<FileLock>, std::error_code> VerifiedFolder::try_lock(
    const std::filesystem::path& name) const {
  auto fd = lock_at(handle_->fd, name.c_str(), false);
  if (!fd) return base::Unexpected(fd.error());
  if (*fd < 0) return std::optional<FileLock>();
  return std::optional<FileLock>(FileLock(*fd));
}

std::error_code VerifiedFolder::replace(const std::filesystem::path& target,
                                        const std::filesystem::path& temp,
                                        std::string_view bytes) const {
  return replace_at(handle_->fd, target.c_str(), temp.c_str(), bytes);
}

base::Result<EntryKind, std::error_code> VerifiedFolder::kind(
    const std::filesystem::path& name) const {
  struct stat info {};
  if (::fstatat(handle_->fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return EntryKind::kMissing;
    return base::Unexpected(last_errno());
  }
  if (S_ISLNK(info.st_mode)) return EntryKind::kLink;
  return S_ISDIR(info.st_mode) ? EntryKind::kDirectory : EntryKind::kOther;
}

std::error_code VerifiedFolder::rename(const std::filesystem::path& from,
                                       const std::filesystem::path& to, bool replace) const {
  const int fd = handle_->fd;
  if (replace) {
    return ::renameat(fd, from.c_str(), fd, to.c_str()) == 0 ? std::error_code() : last_errno();
  }
  if (::renameat2(fd, from.c_str(), fd, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return last_errno();
  // A file system without the flag: a look first, the turn of the caller keeps writers away.
  auto there = kind(to);
  if (!there) return there.error();
  if (*there != EntryKind::kMissing) return std::make_error_code(std::errc::file_exists);
  return ::renameat(fd, from.c_str(), fd, to.c_str()) == 0 ? std::error_code() : last_errno();
}

std::error_code VerifiedFolder::remove(const std::filesystem::path& name) const {
  auto what = kind(name);
  if (!what) return what.error();
  if (*what == EntryKind::kMissing) return {};
  const int flags = *what == EntryKind::kDirectory ? AT_REMOVEDIR : 0;
  if (::unlinkat(handle_->fd, name.c_str(), flags) != 0 && errno != ENOENT) return last_errno();
  return {};
}

base::Result<std::vector<std::filesystem::path>, std::error_code> VerifiedFolder::list() const {
  // A descriptor of its own: the listing's position is not shared with the kept one.
  auto fd = open_folder_at(handle_->fd, ".");
  if (!fd) return base::Unexpected(fd.error());
  DIR* listing = ::fdopendir(*fd);
  if (listing == nullptr) {
    const auto error = last_errno();
    ::close(*fd);
    return base::Unexpected(error);
  }
  std::vector<std::filesystem::path> names;
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  const int failed = errno;
  ::closedir(listing);
  if (failed != 0) return base::Unexpected(std::error_code(failed, std::generic_category()));
  return names;
}

base::Result<std::uint64_t, std::error_code> VerifiedFolder::file_size(
    const std::filesystem::path& name) const {
  struct stat info {};
  if (::fstatat(handle_->fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return base::Unexpected(last_errno());
  }
  if (S_ISLNK(info.st_mode)) return base::Unexpected(make_error_code(DataFileError::kLink));
  return static_cast<std::uint64_t>(info.st_size);
}

std::intptr_t VerifiedFolder::native_handle() const { return handle_->fd; }

// No link was followed to reach it: its path is its real path.
const std::filesystem::path& VerifiedFolder::real_path() const { return path_; }

namespace {

// Per thread, as SQLite opens on the thread that asked; a path has a destructor, so not a plain
// thread_local (MinGW runs such destructors on freed memory at thread exit).
base::ThreadLocal<std::optional<RefusedOpen>> refused_sqlite_open;

// SQLite's "open": its flags and mode as given, with O_NOFOLLOW, so no link at the file (or at
// the folder it opens to flush) is followed, and relative to the file's verified folder, so a
// folder swapped for a link meanwhile is not followed either. A plain file with another name is
// closed again and refused as EPERM, which SQLite reports as a file it cannot open.
int open_for_sqlite(const char* path, int flags, int mode) {
  const std::filesystem::path file(path);
  auto folder = verified_folder(file.parent_path(), false);
  if (!folder) {
    if (folder.error() == DataFileError::kLink) {
      refused_sqlite_open.get() = RefusedOpen{file.parent_path(), folder.error()};
    }
    errno = folder.error().category() == std::generic_category() ? folder.error().value() : EPERM;
    return -1;
  }
  const int at = static_cast<int>(folder->native_handle());
  const std::string name = file.filename().string();
  const int fd = ::openat(at, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC,
                          static_cast<mode_t>(mode));
  if (fd < 0) {
    if (errno == ELOOP) {
      refused_sqlite_open.get() = RefusedOpen{path, make_error_code(DataFileError::kLink)};
    }
    return fd;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return fd;
  if (info.st_nlink > 1 || !still_named(at, name.c_str(), info)) {
    ::close(fd);
    refused_sqlite_open.get() = RefusedOpen{path, make_error_code(DataFileError::kHardLink)};
    errno = EPERM;
    return -1;
  }
  return fd;
}

}  // namespace

namespace {

// SQLite's "unlink", in the file's verified folder.
int unlink_for_sqlite(const char* path) {
  const std::filesystem::path file(path);
  auto folder = verified_folder(file.parent_path(), false);
  if (!folder) {
    errno = folder.error().category() == std::generic_category() ? folder.error().value() : EPERM;
    return -1;
  }
  return ::unlinkat(static_cast<int>(folder->native_handle()), file.filename().c_str(), 0);
}

}  // namespace

std::vector<SqliteSystemCall> sqlite_system_calls() {
  return {{"open", reinterpret_cast<void (*)()>(&open_for_sqlite)},
          {"unlink", reinterpret_cast<void (*)()>(&unlink_for_sqlite)}};
}

std::optional<RefusedOpen> take_refused_sqlite_open() {
  return std::exchange(refused_sqlite_open.get(), std::nullopt);
}

}  // namespace pelmor::windows
