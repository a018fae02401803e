#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace pelmor::windows {

// Win32 error codes the layer and its callers name. They travel inside a WindowsError as HRESULTs
// (see hresult_from_win32); compare with WindowsError::win32_code().
inline constexpr std::uint32_t kErrorSuccess = 0;
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorPathNotFound = 3;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorInvalidHandle = 6;
inline constexpr std::uint32_t kErrorNotEnoughMemory = 8;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;
inline constexpr std::uint32_t kErrorInvalidName = 123;
inline constexpr std::uint32_t kErrorBadPathname = 161;
inline constexpr std::uint32_t kErrorAlreadyExists = 183;
inline constexpr std::uint32_t kErrorEnvvarNotFound = 203;
inline constexpr std::uint32_t kErrorMoreData = 234;
inline constexpr std::uint32_t kErrorWaitTimeout = 258;
inline constexpr std::uint32_t kErrorNoMoreItems = 259;
inline constexpr std::uint32_t kErrorElevationRequired = 740;
inline constexpr std::uint32_t kErrorDirNotEmpty = 145;
inline constexpr std::uint32_t kErrorKeyDeleted = 1018;
inline constexpr std::uint32_t kErrorServiceAlreadyRunning = 1056;
inline constexpr std::uint32_t kErrorServiceDisabled = 1058;
inline constexpr std::uint32_t kErrorServiceDoesNotExist = 1060;
inline constexpr std::uint32_t kErrorServiceNotActive = 1062;
inline constexpr std::uint32_t kErrorNoUnicodeTranslation = 1113;

// HRESULTs of the layer's own checks.
inline constexpr std::uint32_t kEFail = 0x80004005;
inline constexpr std::uint32_t kEInvalidArg = 0x80070057;

// HRESULT_FROM_WIN32: 0x8007 followed by the low 16 bits; 0 stays 0, and a value that is already a
// failure HRESULT (high bit set) passes through unchanged, so either form may be handed in.
constexpr std::uint32_t hresult_from_win32(std::uint32_t code) {
  if (code == 0 || (code & 0x80000000u) != 0) return code;
  return 0x80070000u | (code & 0xFFFFu);
}

// The error every facility of the Windows layer returns: an HRESULT and the message the system (or
// the layer's own check) gave for it.
class WindowsError {
 public:
  // The empty error: a call that reported success but handed back nothing.
  WindowsError() = default;
  WindowsError(std::uint32_t code, std::string message)
      : code_(code), message_(std::move(message)) {}

  std::uint32_t code() const { return code_; }
  const std::string& message() const { return message_; }

  // The Win32 error code inside a FACILITY_WIN32 HRESULT (0x8007xxxx), 0 for the empty error, and
  // the HRESULT itself for anything else, so `win32_code() == 5` reads naturally.
  std::uint32_t win32_code() const;

  // "{message} (0x{CODE:08X})", or "0x{CODE:08X}" alone when there is no message.
  std::string display() const;

  friend bool operator==(const WindowsError&, const WindowsError&) = default;
  // Test frameworks show the display text.
  friend void PrintTo(const WindowsError& error, std::ostream* out);

 private:
  std::uint32_t code_ = 0;
  std::string message_;
};

// The message text the running system has for `code` (a Win32 code or an HRESULT), with trailing
// white space removed; empty when the system has none. The Windows build asks FormatMessageW; the
// host build answers from the standard English table of the simulated machine.
std::string system_message(std::uint32_t code);

// A WindowsError for a Win32 code or HRESULT, with the system's message.
WindowsError windows_error(std::uint32_t code);

// Text handed to the layer that is not UTF-8 never reaches Windows mangled: both machines refuse it
// with this error.
WindowsError invalid_text_error();

// A WindowsError of the layer's own making (E_FAIL, E_INVALIDARG...) with its own message.
inline WindowsError layer_error(std::uint32_t hresult, std::string message) {
  return WindowsError(hresult, std::move(message));
}

}  // namespace pelmor::windows
