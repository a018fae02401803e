#include <windows.h>
// msi.h after windows.h: it needs the base types.
#include <msi.h>

#include <algorithm>
#include <vector>

#include "core/windows/win32/wide.hpp"
#include "core/windows/win32/win32_facilities.hpp"

namespace pelmor::windows::win32 {
namespace {

using base::Unexpected;

class Win32WindowsInstaller final : public WindowsInstaller {
 public:
  base::Result<std::string, WindowsError> product_info(std::string_view product_code,
                                                       std::string_view property) override {
    auto code = to_wide(product_code);
    if (!code) return Unexpected(code.error());
    auto name = to_wide(property);
    if (!name) return Unexpected(name.error());
    // The length first (without the NUL), then the text into a buffer one unit longer. A value
    // that grew in between answers ERROR_MORE_DATA with its new length: ask again.
    DWORD length = 0;
    UINT status = MsiGetProductInfoW(code->c_str(), name->c_str(), nullptr, &length);
    if (status != ERROR_SUCCESS) return Unexpected(windows_error(status));
    for (int attempt = 0; attempt < 4; ++attempt) {
      if (length == 0) return std::string();
      std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1, L'\0');
      DWORD size = length + 1;
      status = MsiGetProductInfoW(code->c_str(), name->c_str(), buffer.data(), &size);
      if (status == ERROR_MORE_DATA) {
        length = size;
        continue;
      }
      if (status != ERROR_SUCCESS) return Unexpected(windows_error(status));
      std::size_t units = std::min<std::size_t>(size, buffer.size());
      while (units > 0 && buffer[units - 1] == L'\0') --units;
      return from_wide_buffer(buffer.data(), units);
    }
    return Unexpected(windows_error(ERROR_MORE_DATA));
  }
};

}  // namespace

std::unique_ptr<WindowsInstaller> make_windows_installer() {
  return std::make_unique<Win32WindowsInstaller>();
}

}  // namespace pelmor::windows::win32
