#include <windows.h>

#include "core/base/unicode.hpp"
#include "core/windows/win32/wide.hpp"
#include "core/windows/windows_error.hpp"

namespace pelmor::windows {
namespace {

std::string format_message(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = length == 0 ? "" : win32::from_wide(std::wstring_view(buffer, length));
  LocalFree(buffer);
  std::string_view trimmed = base::trim_white_space_end(text);
  return std::string(trimmed);
}

}  // namespace

std::string system_message(std::uint32_t code) {
  std::string text = format_message(code);
  // Not every system lists FACILITY_WIN32 HRESULTs in its message table; their text is the Win32
  // code's.
  if (text.empty() && (code & 0xFFFF0000u) == 0x80070000u) text = format_message(code & 0xFFFFu);
  return text;
}

}  // namespace pelmor::windows
