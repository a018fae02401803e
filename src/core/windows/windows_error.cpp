#include "core/windows/windows_error.hpp"

#include <cstdio>
#include <ostream>

namespace pelmor::windows {

std::uint32_t WindowsError::win32_code() const {
  if ((code_ & 0xFFFF0000u) == 0x80070000u) return code_ & 0xFFFFu;
  return code_;
}

std::string WindowsError::display() const {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code_));
  if (message_.empty()) return hex;
  return message_ + " (" + hex + ")";
}

void PrintTo(const WindowsError& error, std::ostream* out) { *out << error.display(); }

WindowsError invalid_text_error() { return WindowsError(kEInvalidArg, "Text is not valid UTF-8"); }

WindowsError windows_error(std::uint32_t code) {
  std::uint32_t hresult = hresult_from_win32(code);
  return WindowsError(hresult, system_message(hresult));
}

}  // namespace pelmor::windows
