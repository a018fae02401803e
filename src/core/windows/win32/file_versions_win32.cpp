#include <windows.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/windows/win32/wide.hpp"
#include "core/windows/win32/win32_facilities.hpp"

namespace pelmor::windows::win32 {
namespace {

using base::Unexpected;

class Win32VersionResource final : public VersionResource {
 public:
  explicit Win32VersionResource(std::vector<std::byte> data) : data_(std::move(data)) {}

  std::optional<VersionTranslation> first_translation() const override {
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data_.data(), L"\\VarFileInfo\\Translation", &value, &length) ||
        value == nullptr || length < 4) {
      return std::nullopt;
    }
    WORD words[2];
    std::memcpy(words, value, sizeof words);
    return VersionTranslation{words[0], words[1]};
  }

  std::string query_string(VersionTranslation translation, std::string_view name) const override {
    auto block = to_wide(version_string_block(translation, name));
    if (!block) return {};
    void* value = nullptr;
    UINT length = 0;  // characters, the NUL included
    if (!VerQueryValueW(data_.data(), block->c_str(), &value, &length) || value == nullptr ||
        length == 0) {
      return {};
    }
    return from_wide_buffer(static_cast<const wchar_t*>(value), length);
  }

 private:
  std::vector<std::byte> data_;
};

class Win32FileVersions final : public FileVersions {
 public:
  base::Result<std::unique_ptr<VersionResource>, WindowsError> read_version_resource(
      std::string_view path) override {
    auto wide = to_wide(path);
    if (!wide) return Unexpected(wide.error());
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(wide->c_str(), &ignored);
    if (size == 0) return std::unique_ptr<VersionResource>();
    std::vector<std::byte> data(size);
    if (!GetFileVersionInfoW(wide->c_str(), 0, size, data.data())) {
      return Unexpected(last_error());
    }
    return std::unique_ptr<VersionResource>(
        std::make_unique<Win32VersionResource>(std::move(data)));
  }
};

}  // namespace

std::unique_ptr<FileVersions> make_file_versions() { return std::make_unique<Win32FileVersions>(); }

}  // namespace pelmor::windows::win32
