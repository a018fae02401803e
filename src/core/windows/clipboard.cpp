/*
 * Refuses text with a zero byte, since NUL-terminated clipboard text would end at the first one.
 */
#include "core/windows/clipboard.hpp"

namespace pelmor::windows {

std::optional<WindowsError> clipboard_text_error(std::string_view text) {
  if (text.find('\0') == std::string_view::npos) return std::nullopt;
  return layer_error(kEInvalidArg, "Clipboard text cannot contain embedded NUL characters");
}

}  // namespace pelmor::windows
