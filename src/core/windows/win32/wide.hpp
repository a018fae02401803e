#pragma once

// UTF-8 in the layer's interfaces, UTF-16 at the Win32 boundary.
#include <windows.h>

#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/base/utf.hpp"
#include "core/windows/windows_error.hpp"

namespace pelmor::windows::win32 {

// NUL-terminated UTF-16 for a Win32 call; text that is not UTF-8 is refused with E_INVALIDARG
// rather than sent to Windows mangled.
inline base::Result<std::wstring, WindowsError> to_wide(std::string_view text) {
  auto wide = base::utf8_to_utf16(text);
  if (!wide) return base::Unexpected(invalid_text_error());
  return std::wstring(wide->begin(), wide->end());
}

// Text Windows handed back; unpaired surrogates become U+FFFD.
inline std::string from_wide(std::wstring_view text) {
  std::u16string units(text.begin(), text.end());
  return base::utf16_to_utf8_lossy(units);
}

// The text up to the first NUL within `size` units.
inline std::string from_wide_buffer(const wchar_t* buffer, std::size_t size) {
  std::wstring_view text(buffer, size);
  return from_wide(text.substr(0, text.find(L'\0')));
}

inline WindowsError last_error() { return windows_error(GetLastError()); }

}  // namespace pelmor::windows::win32
