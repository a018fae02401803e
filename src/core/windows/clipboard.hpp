#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/windows/windows_error.hpp"

namespace pelmor::windows {

// The clipboard of the logon session. The program has no clipboard window: it opens the clipboard
// without an owner, fills it and closes it within one call.
class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // Replaces the whole clipboard with `text` as CF_UNICODETEXT (NUL-terminated UTF-16). Text with
  // a NUL byte is refused before the clipboard is opened (clipboard_text_error). No retries: when
  // another program holds the clipboard open, the call fails at once.
  virtual base::Result<void, WindowsError> set_text(std::string_view text) = 0;
  // The Unicode text on the clipboard; nullopt when it holds none.
  virtual base::Result<std::optional<std::string>, WindowsError> text() = 0;
};

// E_INVALIDARG "Clipboard text cannot contain embedded NUL characters" for text with a zero byte,
// nullopt for text the clipboard may take. Both machines check it first.
std::optional<WindowsError> clipboard_text_error(std::string_view text);

inline base::Result<void, WindowsError> set_clipboard_text(Clipboard& clipboard,
                                                           std::string_view text) {
  return clipboard.set_text(text);
}

}  // namespace pelmor::windows
