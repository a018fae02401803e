#pragma once

// The desktop shell: the program's windows by label, each window's web view, the message loop
// that owns the main thread, the notification-area icon and toasts.
//
// Window and tray operations run on the main thread only: the thread that runs the loop (or,
// before any loop has run, the thread that made the first window). Called from another thread,
// an operation is carried to the main thread and the caller waits for it, so every operation may
// be called from any thread; a caller on another thread needs the loop to be running.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/windows/windows_error.hpp"

namespace pelmor::windows {

using ShellResult = base::Result<void, WindowsError>;

// What the shell needs to make a window; sizes in logical pixels (96 DPI), scaled by the DPI of
// the monitor the window opens on.
struct ShellWindowSpec {
  std::string label;
  std::string title;
  std::uint32_t width = 0, height = 0;
  std::uint32_t min_width = 0, min_height = 0;  // 0: no minimum
  bool center = true;
  bool visible = false;
  bool decorations = true;  // false: no native frame or title bar, but the system shadow
  bool resizable = true;
  std::uint8_t background[3] = {255, 255, 255};  // shown until the content paints
};

enum class WindowEventKind { kMoved, kResized, kScaleFactorChanged, kCloseRequested, kDestroyed };

struct WindowEvent {
  std::string label;
  WindowEventKind kind = WindowEventKind::kMoved;
  std::int32_t x = 0, y = 0;            // kMoved: the outer position, physical pixels
  std::uint32_t width = 0, height = 0;  // kResized: the client size, physical pixels
  double scale_factor = 1.0;            // kScaleFactorChanged
  // kCloseRequested: a handler that sets it keeps the window.
  bool prevent_close = false;
};

// Called on the main thread.
using WindowEventHandler = std::function<void(WindowEvent&)>;

struct WindowState {
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool focused = false;
  std::int32_t x = 0, y = 0;                                // outer position, physical pixels
  std::uint32_t client_width = 0, client_height = 0;        // physical pixels
  std::uint32_t min_track_width = 0, min_track_height = 0;  // outer, physical pixels
  std::uint32_t dpi = 96;
  bool decorations = true;
  std::string title;
  friend bool operator==(const WindowState&, const WindowState&) = default;
};

// A window's web view as the back end drives it: scripts, its settings and events.
struct WebViewSettings {
  bool default_context_menus = true;
  bool dev_tools = true;
  bool zoom_control = true;
  bool status_bar = true;
  friend bool operator==(const WebViewSettings&, const WebViewSettings&) = default;
};

class WebViewHost {
 public:
  virtual ~WebViewHost() = default;
  virtual ShellResult evaluate_script(std::string_view script) = 0;
  // Runs `job` on the web view's settings.
  virtual ShellResult with_settings(const std::function<void(WebViewSettings&)>& job) = 0;
  // Hands the front end an event: its name and JSON payload.
  virtual ShellResult deliver_event(std::string_view name, std::string_view payload) = 0;
};

// Makes the web view of a window the shell has just made, given the window's label and its native
// handle (the HWND on Windows); called on the main thread. nullptr leaves the window with a web
// view that only records what it is asked.
using WebViewFactory =
    std::function<std::unique_ptr<WebViewHost>(std::string_view label, void* native_window)>;

enum class TrayItemKind { kPlain, kCheck, kSeparator };

struct TrayMenuItem {
  TrayItemKind kind = TrayItemKind::kPlain;
  std::string id;  // the text id the menu handler receives; empty for a separator
  std::string text;
  bool checked = false;
  bool enabled = true;
  friend bool operator==(const TrayMenuItem&, const TrayMenuItem&) = default;
};

struct TrayIconSpec {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // four bytes a pixel, rows top to bottom
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
};

enum class MouseButton { kLeft, kRight, kMiddle };
enum class ButtonState { kDown, kUp };

// A click on the icon: a left press and its release each arrive as one.
struct TrayIconEvent {
  MouseButton button = MouseButton::kLeft;
  ButtonState state = ButtonState::kUp;
  friend bool operator==(const TrayIconEvent&, const TrayIconEvent&) = default;
};

// Both called on the main thread.
using TrayMenuHandler = std::function<void(std::string_view id)>;
using TrayIconHandler = std::function<void(const TrayIconEvent&)>;

// One toast as the shell hands it to the system.
struct ToastRequest {
  std::string xml;
  std::string app_user_model_id;
  friend bool operator==(const ToastRequest&, const ToastRequest&) = default;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Windows. A label no window carries fails with ERROR_INVALID_WINDOW_HANDLE (1400).
  virtual ShellResult create_window(const ShellWindowSpec& spec) = 0;
  virtual std::vector<std::string> window_labels() = 0;
  bool has_window(std::string_view label);
  virtual ShellResult show(std::string_view label) = 0;
  virtual ShellResult hide(std::string_view label) = 0;
  virtual ShellResult focus(std::string_view label) = 0;
  virtual ShellResult minimize(std::string_view label) = 0;
  virtual ShellResult maximize(std::string_view label) = 0;
  // Restores a maximized or minimized window.
  virtual ShellResult unmaximize(std::string_view label) = 0;
  virtual base::Result<bool, WindowsError> is_maximized(std::string_view label) = 0;
  // Asks the window to close as its close button would: the window-event handler sees the
  // request and may keep the window. When the last window goes the loop ends with code 0.
  virtual ShellResult request_close(std::string_view label) = 0;
  // Starts moving the window with the mouse, as a press on a title bar would.
  virtual ShellResult start_dragging(std::string_view label) = 0;
  virtual base::Result<WindowState, WindowsError> window_state(std::string_view label) = 0;
  // The window's web view; nullptr for a label no window carries.
  virtual WebViewHost* web_view(std::string_view label) = 0;
  // Windows made from now on get their web views from `factory`. The simulated shell has no
  // native windows and keeps its recording web views.
  virtual void set_web_view_factory(WebViewFactory factory) = 0;
  // Every window's web view receives the event.
  virtual ShellResult emit_to_all(std::string_view name, std::string_view payload) = 0;
  virtual void set_window_event_handler(WindowEventHandler handler) = 0;

  // The main thread. run_on_main runs `job` there and returns when it has run; on the main
  // thread itself it runs at once.
  virtual ShellResult run_on_main(std::function<void()> job) = 0;
  // Runs the loop on the calling thread until an exit is requested or the last window has gone,
  // and returns the exit code.
  virtual int run() = 0;
  virtual void request_exit(int code) = 0;

  // The notification-area icon, one at most: set replaces it, remove takes it away.
  virtual ShellResult set_tray(const TrayIconSpec& spec) = 0;
  virtual ShellResult remove_tray() = 0;
  // The menu as the icon has it now, read back; empty without an icon.
  virtual base::Result<std::vector<TrayMenuItem>, WindowsError> tray_menu() = 0;
  // May be called from any thread. An id no check item carries fails with
  // ERROR_INVALID_PARAMETER (87).
  virtual ShellResult set_tray_item_checked(std::string_view id, bool checked) = 0;
  virtual void set_tray_handlers(TrayMenuHandler menu, TrayIconHandler icon) = 0;

  // Hands one toast to the system's notifier.
  virtual ShellResult show_toast(const ToastRequest& request) = 0;

  // The folder of the program's resource files: the executable's own folder.
  virtual std::string resource_dir() = 0;
};

// ERROR_INVALID_WINDOW_HANDLE
inline constexpr std::uint32_t kErrorInvalidWindowHandle = 1400;

inline bool Shell::has_window(std::string_view label) {
  for (const std::string& known : window_labels()) {
    if (known == label) return true;
  }
  return false;
}

}  // namespace pelmor::windows
