#pragma once

#include "commands/managed_state.hpp"
#include "core/windows/shell.hpp"

// Whether the main window is visible: the start-up decision, the close request (hide to the tray
// or quit) and the event that tells the front end.
namespace pelmor::app {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kVisibilityEvent = "app-visibility-changed-event";
// Moves and resizes pause the metrics this long.
inline constexpr std::chrono::nanoseconds kWindowInteractionPause = std::chrono::milliseconds(350);

// The shell of the managed machine, or null when no machine is managed.
windows::Shell* app_shell(const commands::AppHandle& app);

// Emits "app-visibility-changed-event" with the JSON boolean; a failure is a WARN.
void emit_app_visibility_changed(const commands::AppHandle& app, bool visible);

// Shows "main", unless this is an autostart launch and minimize_to_tray is not off.
void apply_startup_window_state(const commands::AppHandle& app);

// The close branch: hide to the tray (first-hide notice) and keep the window, or let it close.
void handle_close_requested(const commands::AppHandle& app, windows::WindowEvent& event);

// The shell's window-event listener.
void handle_main_window_event(const commands::AppHandle& app, windows::WindowEvent& event);

}  // namespace pelmor::app
