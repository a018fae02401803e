#pragma once

// What the Win32 shell shares with its toasts and its tests.
#include <windows.h>

#include "core/windows/shell.hpp"

namespace pelmor::windows::win32 {

// The class of the shell's hidden window, which owns the notification-area icon and carries
// work to the main thread.
inline constexpr wchar_t kShellHostClass[] = L"pelmor-shell-host";
// The menu command of the tray menu's item at position i is kFirstTrayCommand + i.
inline constexpr UINT kFirstTrayCommand = 1000;

// The message the icon's mouse events reach the hidden window with; the icon's id.
inline constexpr UINT kTrayCallbackMessage = WM_APP + 1;
inline constexpr UINT kTrayIconId = 1;

// Hands the toast to the system's notifier (toast_win32.cpp).
ShellResult show_windows_toast(const ToastRequest& request);

}  // namespace pelmor::windows::win32
