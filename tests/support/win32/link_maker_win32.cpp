#include <windows.h>
#include <winioctl.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "support/link_maker.hpp"

namespace pelmor::testing {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

// Some systems (Wine 8) report success without making anything: a link counts only once it is
// there as a reparse point.
std::error_code made(const fs::path& link) {
  const DWORD attributes = GetFileAttributesW(link.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return {};
  }
  return std::make_error_code(std::errc::function_not_supported);
}

std::error_code symlink(const fs::path& target, const fs::path& link, DWORD flags) {
  const DWORD unprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  if (CreateSymbolicLinkW(link.c_str(), target.c_str(), flags | unprivileged)) return made(link);
  if (CreateSymbolicLinkW(link.c_str(), target.c_str(), flags)) return made(link);
  return last_error();
}

}  // namespace

std::error_code make_directory_symlink(const fs::path& target, const fs::path& link) {
  return symlink(target, link, SYMBOLIC_LINK_FLAG_DIRECTORY);
}

std::error_code make_file_symlink(const fs::path& target, const fs::path& link) {
  return symlink(target, link, 0);
}

std::error_code make_hard_link(const fs::path& target, const fs::path& link) {
  return CreateHardLinkW(link.c_str(), target.c_str(), nullptr) ? std::error_code() : last_error();
}

std::error_code make_junction(const fs::path& target, const fs::path& link) {
  std::error_code error;
  const fs::path absolute = fs::absolute(target, error);
  if (error) return error;
  if (!CreateDirectoryW(link.c_str(), nullptr)) return last_error();
  // The mount-point reparse buffer: tag, sizes, then the substitute name ("\??\C:\...") and the
  // print name, each ended by a NUL that the lengths leave out.
  const std::wstring substitute = L"\\??\\" + absolute.wstring();
  const std::wstring print = absolute.wstring();
  const std::size_t names_bytes = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
  constexpr std::size_t kHeader = 8;       // tag, data length, reserved
  constexpr std::size_t kMountHeader = 8;  // four name offsets and lengths
  std::vector<std::byte> buffer(kHeader + kMountHeader + names_bytes);
  auto put16 = [&buffer](std::size_t at, std::size_t value) {
    const auto v = static_cast<USHORT>(value);
    std::memcpy(buffer.data() + at, &v, sizeof(v));
  };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buffer.data(), &tag, sizeof(tag));
  put16(4, kMountHeader + names_bytes);
  put16(8, 0);
  put16(10, substitute.size() * sizeof(wchar_t));
  put16(12, (substitute.size() + 1) * sizeof(wchar_t));
  put16(14, print.size() * sizeof(wchar_t));
  std::memcpy(buffer.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
  std::memcpy(buffer.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), print.c_str(),
              (print.size() + 1) * sizeof(wchar_t));

  const HANDLE handle =
      CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const auto open_error = last_error();
    RemoveDirectoryW(link.c_str());
    return open_error;
  }
  DWORD returned = 0;
  const BOOL set =
      DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer.data(),
                      static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
  const auto set_error = last_error();
  CloseHandle(handle);
  if (!set) {
    RemoveDirectoryW(link.c_str());
    return set_error;
  }
  return made(link);
}

std::error_code make_undeletable(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return last_error();
  if (!SetFileAttributesW(path.c_str(), attributes | FILE_ATTRIBUTE_READONLY)) return last_error();
  return {};
}

void make_deletable(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  }
}

}  // namespace pelmor::testing
