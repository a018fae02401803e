/*
 * Puts UTF-8 text on the Windows clipboard as UTF-16 and reads it back. Writing fills a global
 * memory block before opening the clipboard, so conversion or allocation trouble leaves the old
 * contents alone. Each call opens and closes the clipboard itself, and no state is kept between
 * calls.
 */
#include <windows.h>

#include <cstring>

#include "core/windows/win32/wide.hpp"
#include "core/windows/win32/win32_facilities.hpp"

namespace pelmor::windows::win32 {
namespace {

using base::Unexpected;

class Win32Clipboard final : public Clipboard {
 public:
  base::Result<void, WindowsError> set_text(std::string_view text) override {
    if (auto refused = clipboard_text_error(text)) return Unexpected(*refused);
    HGLOBAL block = nullptr;
    {
      // The UTF-16 copy lives only until the block holds it.
      std::u16string units = base::utf8_to_utf16_lossy(text);
      // The terminator is part of CF_UNICODETEXT and counts in the size: "ab" takes 3 units, 6
      // bytes.
      units.push_back(u'\0');
      const std::size_t bytes = units.size() * sizeof(char16_t);
      block = GlobalAlloc(GMEM_MOVEABLE, bytes);
      if (block == nullptr) return Unexpected(last_error());
      void* locked = GlobalLock(block);
      if (locked == nullptr) {
        WindowsError error = last_error();
        GlobalFree(block);
        return Unexpected(std::move(error));
      }
      std::memcpy(locked, units.data(), bytes);
      // Clears a stale error that the check below would take for a failed unlock.
      SetLastError(ERROR_SUCCESS);
      // Zero with no error is the normal release of the last lock.
      if (!GlobalUnlock(block) && GetLastError() != ERROR_SUCCESS) {
        WindowsError error = last_error();
        GlobalFree(block);
        return Unexpected(std::move(error));
      }
    }
    if (!OpenClipboard(nullptr)) {
      WindowsError error = last_error();
      GlobalFree(block);
      return Unexpected(std::move(error));
    }
    if (!EmptyClipboard()) {
      // Read before the cleanup calls, which may overwrite the thread's last error.
      WindowsError error = last_error();
      CloseClipboard();
      GlobalFree(block);
      return Unexpected(std::move(error));
    }
    // Ownership passes only on success, so the failure path still frees the block.
    if (SetClipboardData(CF_UNICODETEXT, block) == nullptr) {
      WindowsError error = last_error();
      CloseClipboard();
      GlobalFree(block);
      return Unexpected(std::move(error));
    }
    // The system owns the block now, and the text is on the clipboard whatever this answers.
    CloseClipboard();
    return {};
  }

  base::Result<std::optional<std::string>, WindowsError> text() override {
    if (!OpenClipboard(nullptr)) return Unexpected(last_error());
    // Stays empty when the clipboard has no text or its block cannot be locked; only a failed open
    // is an error.
    std::optional<std::string> result;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT); data != nullptr) {
      if (const auto* units = static_cast<const wchar_t*>(GlobalLock(data)); units != nullptr) {
        // The block's size bounds the read, and may exceed the text's length. The copy must
        // precede the unlock.
        result = from_wide_buffer(units, GlobalSize(data) / sizeof(wchar_t));
        GlobalUnlock(data);
      }
    }
    CloseClipboard();
    return result;
  }
};

}  // namespace

std::unique_ptr<Clipboard> make_clipboard() { return std::make_unique<Win32Clipboard>(); }

}  // namespace pelmor::windows::win32
