#include <windows.h>

#include "core/base/uuid.hpp"
#include "core/windows/win32/unique_handle.hpp"
#include "core/windows/win32/wide.hpp"
#include "core/windows/win32/win32_facilities.hpp"

namespace pelmor::windows::win32 {
namespace {

using base::Unexpected;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::string join(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
  path += name;
  return path;
}

class Win32FileProbes final : public FileProbes {
 public:
  base::Result<void, WindowsError> open_for_write(std::string_view path) override {
    auto wide = to_wide(path);
    if (!wide) return Unexpected(wide.error());
    UniqueHandle file(
        CreateFileW(wide->c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) return Unexpected(last_error());
    return {};
  }

  bool is_directory(std::string_view path) override {
    auto wide = to_wide(path);
    if (!wide) return false;
    DWORD attributes = GetFileAttributesW(wide->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }
    // A link: ask about its target.
    UniqueHandle target(CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!target) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileInformationByHandle(target.get(), &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }

  base::Result<void, WindowsError> create_probe_file(std::string_view directory) override {
    // A fresh name with CREATE_NEW: a file that is already there, or a link planted under the
    // name, is never opened, truncated or deleted.
    auto suffix = base::try_new_uuid();
    if (!suffix) return Unexpected(layer_error(kEFail, "No random name for the probe file"));
    const std::string name = std::string(kProbeFilePrefix) + "-" + *suffix;
    auto wide = to_wide(join(directory, name));
    if (!wide) return Unexpected(wide.error());
    UniqueHandle file(CreateFileW(wide->c_str(), GENERIC_WRITE | DELETE, kShareAll, nullptr,
                                  CREATE_NEW,
                                  FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY |
                                      FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT,
                                  nullptr));
    if (!file) return Unexpected(last_error());
    file.reset();  // deletes it
    return {};
  }
};

}  // namespace

std::unique_ptr<FileProbes> make_file_probes() { return std::make_unique<Win32FileProbes>(); }

}  // namespace pelmor::windows::win32
