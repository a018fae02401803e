/*
 * Serves the FileSystem interface from a host folder that stands in for one Windows drive,
 * translating errno values, times and mode bits into their Windows counterparts. A path passes
 * through the shared Mapping before the disk is touched, and calls that report a location turn the
 * host path back into the drive's form. The objects handed out by the open calls keep their own
 * reference to that Mapping where they need it, so they can outlive the file system that made
 * them. Failures come back as WindowsError values, picked from errno and, for a missing entry,
 * from whether its parent folder exists.
 */
#include "core/windows/host/host_folder_file_system.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "core/windows/sim/sim_file_tree.hpp"

namespace pelmor::windows::host {
namespace {

using base::Unexpected;

constexpr std::uint32_t kAttributeNormal = 0x80;
constexpr std::uint32_t kErrorIoDevice = 1117;
constexpr std::uint32_t kErrorDirectory = 267;
constexpr std::uint64_t kEpochDifferenceSeconds = 11644473600ULL;  // 1601-01-01 to 1970-01-01

// FILETIME counts 100 ns ticks from 1601, so the seconds are shifted first and then scaled. With
// tv_sec 1 and tv_nsec 500 the result is 11644473601 * 10000000 + 5 = 116444736010000005. A time
// before 1970 becomes 0, which keeps the cast to unsigned from wrapping.
std::uint64_t filetime(const timespec& time) {
  if (time.tv_sec < 0) return 0;
  return (static_cast<std::uint64_t>(time.tv_sec) + kEpochDifferenceSeconds) * 10000000ULL +
         static_cast<std::uint64_t>(time.tv_nsec) / 100;
}

// `last_component` matters for ENOENT alone: Windows tells a missing entry from a missing folder
// on the way, while errno has one value for both. Callers that cannot tell which it was go through
// missing_or_error.
WindowsError from_errno(int error, bool last_component) {
  switch (error) {
    case ENOENT:
      return windows_error(last_component ? kErrorFileNotFound : kErrorPathNotFound);
    case ENOTDIR:
      return windows_error(kErrorPathNotFound);
    case EACCES:
    case EPERM:
    case EROFS:
      return windows_error(kErrorAccessDenied);
    case ENOTEMPTY:
    case EEXIST:
      return windows_error(kErrorDirNotEmpty);
    case ENAMETOOLONG:
      return windows_error(kErrorInvalidName);
    case ELOOP:
      return windows_error(sim::kErrorCantResolveFilename);
    default:
      return windows_error(kErrorIoDevice);
  }
}

// ENOENT for the entry itself or for a folder on its way.
WindowsError missing_or_error(int error, const std::string& host_path) {
  // The error arrives as a value because the stat below may overwrite errno. For "/r/a/b", an
  // existing "/r/a" gives file not found and a missing one gives path not found. stat follows
  // links, so a parent that is a link to a folder counts as a folder.
  if (error != ENOENT) return from_errno(error, true);
  const std::string parent = host_path.substr(0, host_path.rfind('/'));
  struct stat info {};
  const bool parent_is_folder = ::stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  return from_errno(error, parent_is_folder);
}

// A link to a folder carries both the directory and the reparse point bit, as on Windows.
// Read-only follows the owner's write bit and is not derived for links, whose own mode says
// nothing about access. The normal attribute stands alone: it is returned just when no other bit
// is set.
std::uint32_t attributes_of(const struct stat& info, bool points_to_folder) {
  std::uint32_t bits = 0;
  if (S_ISDIR(info.st_mode) || points_to_folder) bits |= kAttributeDirectory;
  if (S_ISLNK(info.st_mode)) bits |= kAttributeReparsePoint;
  if ((info.st_mode & S_IWUSR) == 0 && !S_ISLNK(info.st_mode)) bits |= kAttributeReadOnly;
  return bits == 0 ? kAttributeNormal : bits;
}

// Folders and links report size 0, since their st_size describes host storage and not content.
// struct stat has no portable birth time, so `created` carries the inode change time, which a
// chmod moves too.
FileMetadata metadata_of(const struct stat& info, bool points_to_folder) {
  const bool plain_file = S_ISREG(info.st_mode);
  return {.attributes = attributes_of(info, points_to_folder),
          .size = plain_file ? static_cast<std::uint64_t>(info.st_size) : 0,
          .created = filetime(info.st_ctim),
          .accessed = filetime(info.st_atim),
          .modified = filetime(info.st_mtim)};
}

// Translates between the drive's paths and host paths by text alone, without looking at the disk
// after construction. It is immutable, so the file system and its open items can share one
// instance.
class Mapping {
 public:
  // The root is resolved once, here, because drive_path compares it as text with paths that
  // realpath has already freed of links. A trailing slash is dropped so that appending "/a" does
  // not double the separator.
  Mapping(std::filesystem::path root, char drive)
      : root_(std::filesystem::weakly_canonical(std::move(root)).string()),
        drive_(static_cast<char>(std::toupper(static_cast<unsigned char>(drive)))) {
    while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
  }

  // "X:\a\b" as "X:\a\b" (normalised) and its host path.
  base::Result<std::pair<std::string, std::string>, WindowsError> map(std::string_view path) const {
    auto normal = sim::SimFileTree::normalize(path);
    if (!normal) return Unexpected(normal.error());
    // The letter is compared in upper case, so "c:" and "C:" reach the same drive. Another drive
    // is reported as a path that does not exist.
    if (normal->size() < 2 || std::toupper(static_cast<unsigned char>((*normal)[0])) != drive_ ||
        (*normal)[1] != ':') {
      return Unexpected(windows_error(kErrorPathNotFound));
    }
    std::string rest = normal->substr(2);
    // The drive's root must become the bare host root. With root "/srv/c", "C:\" leaves "\", which
    // is cleared to give "/srv/c", while "C:\a\b" gives "/srv/c/a/b".
    if (rest == "\\") rest.clear();
    for (char& c : rest) {
      if (c == '\\') c = '/';
    }
    return std::pair{*normal, root_ + rest};
  }

  // A host path inside the root in the drive's form.
  std::optional<std::string> drive_path(const std::string& host_path) const {
    // The slash belongs to the prefix test: with root "/srv/c", a sibling "/srv/cd" would
    // otherwise pass as inside. The path must already be resolved, since links are not followed
    // here.
    if (host_path != root_ && !host_path.starts_with(root_ + "/")) return std::nullopt;
    std::string rest = host_path.substr(root_.size());
    for (char& c : rest) {
      if (c == '/') c = '\\';
    }
    return std::string{drive_, ':'} + (rest.empty() ? "\\" : rest);
  }

 private:
  std::string root_;
  char drive_;
};

// The item's path with the folders on the way followed (the item itself is not), in the
// drive's extended form.
base::Result<std::string, WindowsError> final_drive_path(const Mapping& mapping,
                                                         const std::string& host_path) {
  struct stat info {};
  // Confirms that the item itself exists, a dangling link included, because the realpath below
  // looks at the parent only.
  if (::lstat(host_path.c_str(), &info) != 0) return Unexpected(from_errno(errno, true));
  const std::size_t slash = host_path.rfind('/');
  char resolved[PATH_MAX];
  const std::string parent = slash == 0 ? "/" : host_path.substr(0, slash);
  // Resolving the parent and adding the last name back keeps a link item from being replaced by
  // its target. If "l" links to folder "d", "/srv/c/l/x" becomes "\\?\C:\d\x". A parent that
  // resolves to somewhere outside the root fails in drive_path.
  if (!::realpath(parent.c_str(), resolved)) return Unexpected(from_errno(errno, false));
  std::string full = resolved;
  if (full != "/") full += "/";
  full += host_path.substr(slash + 1);
  auto drive = mapping.drive_path(full);
  if (!drive) return Unexpected(windows_error(kErrorPathNotFound));
  return "\\\\?\\" + *drive;
}

// Owns the descriptor and closes it on destruction. Writing, flushing and counting links use the
// descriptor; final_path looks the stored host path up again.
class HostWritableFile final : public WritableFile {
 public:
  HostWritableFile(std::shared_ptr<const Mapping> mapping, std::string host_path, int fd)
      : mapping_(std::move(mapping)), host_path_(std::move(host_path)), fd_(fd) {}
  ~HostWritableFile() override { ::close(fd_); }
  HostWritableFile(const HostWritableFile&) = delete;
  HostWritableFile& operator=(const HostWritableFile&) = delete;

  base::Result<std::string, WindowsError> final_path() override {
    return final_drive_path(*mapping_, host_path_);
  }

  base::Result<void, WindowsError> write(std::span<const std::uint8_t> bytes) override {
    // write may accept fewer bytes than offered, so the span shrinks by what was taken until it is
    // empty. After an error, the bytes already accepted stay in the file.
    while (!bytes.empty()) {
      const ssize_t done = ::write(fd_, bytes.data(), bytes.size());
      if (done < 0) {
        if (errno == EINTR) continue;
        return Unexpected(from_errno(errno, true));
      }
      bytes = bytes.subspan(static_cast<std::size_t>(done));
    }
    return {};
  }

  base::Result<void, WindowsError> flush() override {
    if (::fsync(fd_) != 0) return Unexpected(from_errno(errno, true));
    return {};
  }

  base::Result<void, WindowsError> truncate(std::uint64_t size) override {
    // ftruncate leaves the file position where it was. Without the seek, a write after truncate(0)
    // would start at the old position and leave a gap of zeros before it.
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0 ||
        ::lseek(fd_, static_cast<off_t>(size), SEEK_SET) < 0) {
      return Unexpected(from_errno(errno, true));
    }
    return {};
  }

  base::Result<std::uint32_t, WindowsError> link_count() override {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return Unexpected(from_errno(errno, true));
    return static_cast<std::uint32_t>(info.st_nlink);
  }

 private:
  std::shared_ptr<const Mapping> mapping_;
  std::string host_path_;
  int fd_;
};

// Owns the descriptor. The size is the one seen at open and does not follow later changes to the
// file.
class HostReadableFile final : public ReadableFile {
 public:
  HostReadableFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~HostReadableFile() override { ::close(fd_); }
  HostReadableFile(const HostReadableFile&) = delete;
  HostReadableFile& operator=(const HostReadableFile&) = delete;

  std::uint64_t size() const override { return size_; }

  // pread takes its offset with the call, so reads share no position and may come in any order.
  // The count can be smaller than the buffer, and 0 means the offset is at or past the end.
  base::Result<std::size_t, WindowsError> read_at(std::uint64_t offset,
                                                  std::span<std::uint8_t> buffer) override {
    for (;;) {
      const ssize_t done = ::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
      if (done >= 0) return static_cast<std::size_t>(done);
      if (errno != EINTR) return Unexpected(from_errno(errno, true));
    }
  }

 private:
  int fd_;
  std::uint64_t size_;
};

// Holds a path and no descriptor, so each call looks the item up anew and reports an error if it
// has gone since.
class HostDeletableItem final : public DeletableItem {
 public:
  HostDeletableItem(std::shared_ptr<const Mapping> mapping, std::string host_path)
      : mapping_(std::move(mapping)), host_path_(std::move(host_path)) {}

  base::Result<std::string, WindowsError> final_path() override {
    return final_drive_path(*mapping_, host_path_);
  }

  base::Result<void, WindowsError> remove(DeleteMode mode) override {
    struct stat info {};
    if (::lstat(host_path_.c_str(), &info) != 0) return Unexpected(from_errno(errno, true));
    // POSIX asks for write permission on the containing folder, not on the file, so unlink would
    // remove a read-only file. This test supplies the Windows refusal for the plain mode.
    if (mode == DeleteMode::plain && !S_ISLNK(info.st_mode) && (info.st_mode & S_IWUSR) == 0) {
      return Unexpected(windows_error(kErrorAccessDenied));
    }
    // The type comes from lstat, so a link to a folder is unlinked and its target stays. rmdir
    // refuses a folder that still has entries, which from_errno reports as not empty.
    const int done =
        S_ISDIR(info.st_mode) ? ::rmdir(host_path_.c_str()) : ::unlink(host_path_.c_str());
    if (done != 0) return Unexpected(from_errno(errno, true));
    return {};
  }

  // A folder counts its own entries in st_nlink; Windows gives a folder one name.
  base::Result<std::uint32_t, WindowsError> link_count() override {
    struct stat info {};
    if (::lstat(host_path_.c_str(), &info) != 0) return Unexpected(from_errno(errno, true));
    if (S_ISDIR(info.st_mode)) return std::uint32_t{1};
    return static_cast<std::uint32_t>(info.st_nlink);
  }

 private:
  std::shared_ptr<const Mapping> mapping_;
  std::string host_path_;
};

class HostFolderFileSystem final : public FileSystem {
 public:
  HostFolderFileSystem(std::filesystem::path root, char drive)
      : mapping_(std::make_shared<const Mapping>(std::move(root), drive)) {}

  base::Result<std::vector<DirectoryEntry>, WindowsError> list_directory(
      std::string_view path) override {
    auto mapped = mapping_->map(path);
    if (!mapped) return Unexpected(mapped.error());
    const std::string& host = mapped->second;
    DIR* folder = ::opendir(host.c_str());
    if (!folder) {
      const int error = errno;
      // from_errno would call this a missing path, but here the path exists and is not a folder,
      // which has an error of its own.
      if (error == ENOTDIR) return Unexpected(windows_error(kErrorDirectory));
      return Unexpected(from_errno(error, false));
    }
    std::vector<DirectoryEntry> entries;
    const int fd = ::dirfd(folder);
    while (const dirent* item = ::readdir(folder)) {
      const std::string_view name(item->d_name);
      if (name == "." || name == "..") continue;
      struct stat info {};
      // An entry may be removed between readdir and this look; it is left out and does not fail
      // the listing.
      if (::fstatat(fd, item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone
      bool points_to_folder = false;
      if (S_ISLNK(info.st_mode)) {
        struct stat target {};
        // Flags 0 follow the link, unlike the look above. A dangling link fails here and is listed
        // as a link that does not point to a folder.
        points_to_folder = ::fstatat(fd, item->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
      }
      const FileMetadata data = metadata_of(info, points_to_folder);
      entries.push_back({.name = std::string(name),
                         .attributes = data.attributes,
                         .reparse_tag = S_ISLNK(info.st_mode) ? kReparseTagSymlink : 0,
                         .size = data.size,
                         .created = data.created,
                         .accessed = data.accessed,
                         .modified = data.modified,
                         .short_name = {}});
    }
    ::closedir(folder);
    return entries;
  }

  base::Result<FileMetadata, WindowsError> metadata(std::string_view path,
                                                    LinkMode links) override {
    auto mapped = mapping_->map(path);
    if (!mapped) return Unexpected(mapped.error());
    const std::string& host = mapped->second;
    struct stat info {};
    const int done =
        links == LinkMode::follow ? ::stat(host.c_str(), &info) : ::lstat(host.c_str(), &info);
    if (done != 0) return Unexpected(missing_or_error(errno, host));
    bool points_to_folder = false;
    // True only when links are not followed, since stat has already replaced a link with its
    // target.
    if (S_ISLNK(info.st_mode)) {
      struct stat target {};
      points_to_folder = ::stat(host.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
    }
    return metadata_of(info, points_to_folder);
  }

  // Works on the path without the Mapping, so its drive check is not applied, and this method does
  // not test whether the entry exists.
  base::Result<std::string, WindowsError> full_path(std::string_view path) override {
    return sim::SimFileTree::normalize(path);
  }

  base::Result<std::string, WindowsError> long_path(std::string_view path) override {
    return existing_form(path);
  }

  base::Result<std::string, WindowsError> short_path(std::string_view path) override {
    return existing_form(path);
  }

  base::Result<std::unique_ptr<DeletableItem>, WindowsError> open_for_delete(
      std::string_view path) override {
    auto mapped = mapping_->map(path);
    if (!mapped) return Unexpected(mapped.error());
    struct stat info {};
    if (::lstat(mapped->second.c_str(), &info) != 0) {
      return Unexpected(missing_or_error(errno, mapped->second));
    }
    return std::unique_ptr<DeletableItem>(
        std::make_unique<HostDeletableItem>(mapping_, mapped->second));
  }

  base::Result<void, WindowsError> rename_no_replace(std::string_view from,
                                                     std::string_view to) override {
    auto source = mapping_->map(from);
    if (!source) return Unexpected(source.error());
    auto target = mapping_->map(to);
    if (!target) return Unexpected(target.error());
    // The kernel checks and renames in one step, so a target that appears at the last moment is
    // still not replaced. EEXIST is handled before the general translation, which would turn it
    // into a folder that is not empty.
    if (::renameat2(AT_FDCWD, source->second.c_str(), AT_FDCWD, target->second.c_str(),
                    RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST) return Unexpected(windows_error(kErrorAlreadyExists));
      return Unexpected(missing_or_error(errno, source->second));
    }
    return {};
  }

  base::Result<std::unique_ptr<ReadableFile>, WindowsError> open_for_read(std::string_view path,
                                                                          LinkMode links) override {
    auto mapped = mapping_->map(path);
    if (!mapped) return Unexpected(mapped.error());
    // O_NONBLOCK lets the open of a FIFO without a writer return at once, so that the fstat below
    // can refuse it.
    const int flags =
        O_RDONLY | O_CLOEXEC | O_NONBLOCK | (links == LinkMode::no_follow ? O_NOFOLLOW : 0);
    const int fd = ::open(mapped->second.c_str(), flags);
    if (fd < 0) {
      const int error = errno;
      // With O_NOFOLLOW, ELOOP marks a link at the last step. When links are followed it means a
      // chain that cannot be resolved, which from_errno reports differently.
      if (error == ELOOP && links == LinkMode::no_follow) {
        return Unexpected(windows_error(sim::kErrorReparsePointEncountered));
      }
      return Unexpected(missing_or_error(error, mapped->second));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      ::close(fd);
      // A folder, and anything else that is not a plain file (a FIFO is never waited on).
      return Unexpected(windows_error(kErrorAccessDenied));
    }
    return std::unique_ptr<ReadableFile>(
        std::make_unique<HostReadableFile>(fd, static_cast<std::uint64_t>(info.st_size)));
  }

  // Writes a temporary file, flushes it and renames it over the target, so a reader finds either
  // the old content or the new, not a part of it. A link at the target is replaced itself, because
  // rename does not follow it.
  base::Result<void, WindowsError> replace_file(std::string_view path,
                                                std::span<const std::uint8_t> bytes) override {
    auto mapped = mapping_->map(path);
    if (!mapped) return Unexpected(mapped.error());
    const std::string& host = mapped->second;
    struct stat existing {};
    // rename ignores the target's own write bit, so a read-only file has to be refused here. A
    // missing target is fine and is created by the rename.
    if (::lstat(host.c_str(), &existing) == 0 && !S_ISLNK(existing.st_mode) &&
        (S_ISDIR(existing.st_mode) || (existing.st_mode & S_IWUSR) == 0)) {
      return Unexpected(windows_error(kErrorAccessDenied));
    }
    std::string temporary;
    int fd = -1;
    // O_EXCL makes the open fail on a name that is already taken, and only that failure leads to
    // another name. After eight taken names the call gives up; other errors end it at once.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
      auto name = temporary_name_beside(host);
      if (!name) return Unexpected(name.error());
      temporary = std::move(*name);
      fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd < 0 && errno != EEXIST) return Unexpected(missing_or_error(errno, temporary));
    }
    if (fd < 0) return Unexpected(windows_error(kErrorAlreadyExists));
    // Takes over the descriptor, so it is closed on return whether or not the steps below succeed.
    HostWritableFile staged(mapping_, temporary, fd);
    auto written = staged.write(bytes);
    // The flush comes before the rename so that the target's name does not reach a file whose
    // bytes are not yet on disk. Each step runs only if the one before it succeeded.
    if (written) written = staged.flush();
    if (written && ::rename(temporary.c_str(), host.c_str()) != 0) {
      written = Unexpected(missing_or_error(errno, host));
    }
    if (!written) ::unlink(temporary.c_str());
    return written;
  }

  // Follows a link at the last step too, unlike final_drive_path, so a dangling link is an error.
  // A target outside the root has no drive form and is reported as path not found.
  base::Result<std::string, WindowsError> resolved_path(std::string_view path) override {
    auto mapped = mapping_->map(path);
    if (!mapped) return Unexpected(mapped.error());
    char resolved[PATH_MAX];
    if (!::realpath(mapped->second.c_str(), resolved)) {
      return Unexpected(missing_or_error(errno, mapped->second));
    }
    auto drive = mapping_->drive_path(resolved);
    if (!drive) return Unexpected(windows_error(kErrorPathNotFound));
    return "\\\\?\\" + *drive;
  }

  base::Result<std::unique_ptr<WritableFile>, WindowsError> open_for_overwrite(
      std::string_view path) override {
    auto mapped = mapping_->map(path);
    if (!mapped) return Unexpected(mapped.error());
    // Without O_CREAT the file must already exist, and without O_TRUNC its content stays until the
    // caller writes or truncates.
    const int fd = ::open(mapped->second.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      if (error == ELOOP) return Unexpected(windows_error(sim::kErrorReparsePointEncountered));
      if (error == EISDIR) return Unexpected(windows_error(kErrorAccessDenied));
      return Unexpected(missing_or_error(error, mapped->second));
    }
    return std::unique_ptr<WritableFile>(
        std::make_unique<HostWritableFile>(mapping_, mapped->second, fd));
  }

 private:
  // Serves both long_path and short_path: the host has no short names, so the two forms are the
  // same normalised path. lstat only proves that the entry exists, so a dangling link passes, and
  // the spelling stored on disk is not looked up.
  base::Result<std::string, WindowsError> existing_form(std::string_view path) {
    auto mapped = mapping_->map(path);
    if (!mapped) return Unexpected(mapped.error());
    struct stat info {};
    if (::lstat(mapped->second.c_str(), &info) != 0) {
      return Unexpected(missing_or_error(errno, mapped->second));
    }
    return mapped->first;
  }

  std::shared_ptr<const Mapping> mapping_;
};

}  // namespace

std::unique_ptr<FileSystem> make_host_folder_file_system(std::filesystem::path root, char drive) {
  return std::make_unique<HostFolderFileSystem>(std::move(root), drive);
}

}  // namespace pelmor::windows::host
