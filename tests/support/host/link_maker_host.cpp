/*
 * Makes links and undeletable files through std::filesystem and Linux system calls, handing
 * failures back as error codes. make_undeletable and make_deletable share set_immutable, which
 * flips one inode flag, so the flag stays on the file until it is cleared.
 */
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "support/link_maker.hpp"

namespace pelmor::testing {

namespace fs = std::filesystem;

std::error_code make_directory_symlink(const fs::path& target, const fs::path& link) {
  std::error_code error;
  fs::create_directory_symlink(target, link, error);
  return error;
}

std::error_code make_file_symlink(const fs::path& target, const fs::path& link) {
  std::error_code error;
  fs::create_symlink(target, link, error);
  return error;
}

std::error_code make_hard_link(const fs::path& target, const fs::path& link) {
  return ::link(target.c_str(), link.c_str()) == 0 ? std::error_code()
                                                   : std::error_code(errno, std::generic_category());
}

std::error_code make_junction(const fs::path& target, const fs::path& link) {
  return make_directory_symlink(target, link);
}

namespace {

// Sets or clears the immutable flag, which stops even root from deleting the file.
std::error_code set_immutable(const fs::path& path, bool on) {
  // Read-only, because an immutable file refuses to be opened for writing and clearing the flag
  // must still work.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {errno, std::generic_category()};
  int flags = 0;
  std::error_code error;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
    error = {errno, std::generic_category()};
  } else {
    // FS_IOC_SETFLAGS replaces the whole set, so the flags just read are kept and one bit changes.
    // Setting it needs a privilege; without it the call fails and the error is returned.
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) error = {errno, std::generic_category()};
  }
  ::close(fd);
  return error;
}

}  // namespace

std::error_code make_undeletable(const fs::path& path) { return set_immutable(path, true); }

// The result is dropped because UndeletableFile calls this from its destructor, even when
// make_undeletable failed.
void make_deletable(const fs::path& path) { (void)set_immutable(path, false); }

}  // namespace pelmor::testing
