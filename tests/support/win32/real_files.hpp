#pragma once

// Small helpers of the tests that work on real files in the Wine prefix.
#include <windows.h>

#include <filesystem>
#include <string>

#include "core/base/utf.hpp"

namespace pelmor::testing {

// A path as the commands take it: UTF-8.
inline std::string utf8(const std::filesystem::path& path) {
  const std::wstring wide = path.wstring();
  return base::utf16_to_utf8_lossy(std::u16string(wide.begin(), wide.end()));
}

// A file held open for reading without delete or write sharing, as another program holds one.
class HeldFile {
 public:
  explicit HeldFile(const std::filesystem::path& path)
      : handle_(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~HeldFile() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  bool held() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

}  // namespace pelmor::testing
