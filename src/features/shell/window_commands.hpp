#pragma once

#include "commands/command_table.hpp"
#include "commands/registrar.hpp"
#include "core/base/result.hpp"
#include "core/error.hpp"
#include "core/windows/shell.hpp"

namespace pelmor::shell {

// The front end's title bar drives the one window, "main", through these. Each looks the window
// up first ("Main window not found") and turns the shell's error into an Operation error.
base::Result<void, core::AppError> minimize_window(windows::Shell& shell);
base::Result<void, core::AppError> maximize_window(windows::Shell& shell);
base::Result<void, core::AppError> unmaximize_window(windows::Shell& shell);
// True when the window is maximized afterwards; a state that cannot be read changes nothing.
base::Result<bool, core::AppError> toggle_maximize_window(windows::Shell& shell);
base::Result<bool, core::AppError> is_window_maximized(windows::Shell& shell);
// A close request, as the window's own close button makes: the close handler decides whether
// the window hides to the tray or the program ends.
base::Result<void, core::AppError> close_window(windows::Shell& shell);

// minimize_window, maximize_window, unmaximize_window, toggle_maximize_window,
// is_window_maximized and close_window over the managed machine's shell.
void add_window_commands(commands::Registrar& commands);

}  // namespace pelmor::shell
