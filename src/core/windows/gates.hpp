#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pelmor::windows {

// The fatal box of the start-up gates (Windows build, administrator rights, COM apartment). They
// run on the main thread before logging or any window exists, so the box is all they can show.
inline constexpr std::string_view kStartupErrorTitle = "pelmor startup error";
// MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST: an error icon and one OK button, in front of and
// above every other window.
inline constexpr std::uint32_t kStartupErrorStyle = 0x00050010;

struct StartupErrorBox {
  std::u16string title;
  std::u16string text;  // line breaks kept as written
  std::uint32_t style = kStartupErrorStyle;
  friend bool operator==(const StartupErrorBox&, const StartupErrorBox&) = default;
};

// The box for `message` (invalid UTF-8 shows as U+FFFD).
StartupErrorBox startup_error_box(std::string_view message);

// Shows the box without an owner window and returns when the user has closed it; the caller then
// exits with code 1. A box that cannot be shown returns at once. The host build, which has no
// message boxes, writes the title and the message to standard error.
void show_startup_error(std::string_view message);

// MB_YESNO | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST: the start-up error box that asks.
inline constexpr std::uint32_t kStartupQuestionStyle = 0x00050014;
// Shows the start-up error box with Yes and No and answers true for Yes. A box that cannot be
// shown answers No; the host build writes the title and the message to standard error and answers
// No.
bool ask_startup_error_question(std::string_view message);
// Ends the process at once, with no clean-up and nothing unwound: a Windows fail-fast request
// with FAST_FAIL_FATAL_APP_EXIT (7). The host build aborts.
[[noreturn]] void fail_fast();

}  // namespace pelmor::windows
