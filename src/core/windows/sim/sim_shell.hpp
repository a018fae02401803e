#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/windows/recording_web_view.hpp"
#include "core/windows/shell.hpp"
#include "core/windows/sim/faults.hpp"

namespace pelmor::windows::sim {

// The headless shell: windows, tray and toasts in memory, every operation recorded.
//
// By default the machine has the main window as the program's configuration makes it: "main",
// hidden, restored, 1080 x 660 at 96 DPI with a minimum of 792 x 480, without a native frame.
// The image section "shell" replaces that set:
//   "shell": {"windows": {"main": {"visible": false, "state": "restored", "focused": false}},
//             "failures": {"shell.maximize": 5}}
// ("state": "restored", "maximized" or "minimized"; "windows": {} for a machine without windows;
// each failure makes every call of that name fail with the code, a Win32 code or an HRESULT.)
//
// The loop is the caller's: run() on some thread makes it the main thread, and operations from
// other threads are carried there as the real shell carries them. Without a running loop an
// operation runs at once on the calling thread.
//
// Fault calls (subject: the window label; "" for the tray and toasts): shell.create_window,
// shell.show, shell.hide, shell.focus, shell.minimize, shell.maximize, shell.unmaximize,
// shell.is_maximized, shell.close, shell.start_dragging, shell.set_tray, shell.set_tray_check,
// shell.toast.
class SimShell final : public Shell {
 public:
  static constexpr std::string_view kFaultCalls[] = {
      "shell.close",          "shell.create_window", "shell.focus",          "shell.hide",
      "shell.is_maximized",   "shell.maximize",      "shell.minimize",       "shell.set_tray",
      "shell.set_tray_check", "shell.show",          "shell.start_dragging", "shell.toast",
      "shell.unmaximize"};

  // The main window as the configuration creates it.
  static ShellWindowSpec default_main_window();

  explicit SimShell(std::shared_ptr<Faults> faults);

  // Until run() has started its loop. Without a loop, calls from any thread run at once on the
  // calling thread, so a thread that means to reach the loop waits for it first.
  void wait_for_loop();

  ShellResult create_window(const ShellWindowSpec& spec) override;
  std::vector<std::string> window_labels() override;
  ShellResult show(std::string_view label) override;
  ShellResult hide(std::string_view label) override;
  ShellResult focus(std::string_view label) override;
  ShellResult minimize(std::string_view label) override;
  ShellResult maximize(std::string_view label) override;
  ShellResult unmaximize(std::string_view label) override;
  base::Result<bool, WindowsError> is_maximized(std::string_view label) override;
  ShellResult request_close(std::string_view label) override;
  ShellResult start_dragging(std::string_view label) override;
  base::Result<WindowState, WindowsError> window_state(std::string_view label) override;
  WebViewHost* web_view(std::string_view label) override;
  // No native windows here: the windows keep their recording web views.
  void set_web_view_factory(WebViewFactory) override {}
  ShellResult emit_to_all(std::string_view name, std::string_view payload) override;
  void set_window_event_handler(WindowEventHandler handler) override;

  ShellResult run_on_main(std::function<void()> job) override;
  int run() override;
  void request_exit(int code) override;

  ShellResult set_tray(const TrayIconSpec& spec) override;
  ShellResult remove_tray() override;
  base::Result<std::vector<TrayMenuItem>, WindowsError> tray_menu() override;
  ShellResult set_tray_item_checked(std::string_view id, bool checked) override;
  void set_tray_handlers(TrayMenuHandler menu, TrayIconHandler icon) override;

  ShellResult show_toast(const ToastRequest& request) override;
  std::string resource_dir() override;

  // What the simulation adds for its tests and image.
  // Each operation as "<operation> <label>" ("set_tray", "toast"), in order.
  std::vector<std::string> operations() const;
  std::vector<ToastRequest> toasts() const;
  std::optional<TrayIconSpec> tray() const;
  // The user: picks a menu item, clicks the icon, moves or resizes a window. Each reaches its
  // handler on the main thread.
  void choose_tray_item(std::string_view id);
  void click_tray(TrayIconEvent event);
  void send_window_event(WindowEvent event);
  // A window's recording web view; nullptr for a label no window carries.
  RecordingWebView* recording_web_view(std::string_view label);
  void set_resource_dir(std::string dir);
  // Each window's label and state, in the order they were made.
  std::vector<std::pair<std::string, WindowState>> window_states() const;
  // Removes every window without events (an image that has none).
  void clear_windows();
  // Sets a window's state as an image says: visible, maximized, minimized, focused.
  ShellResult set_state(std::string_view label, bool visible, bool maximized, bool minimized,
                        bool focused);
  // Every call named `call` fails with `code` from now on.
  base::Result<void, std::string> fail_always(std::string call, std::uint32_t code);

 private:
  struct Window {
    ShellWindowSpec spec;
    WindowState state;
    std::unique_ptr<RecordingWebView> web_view;
  };

  // Runs `job` on the main thread (at once without a running loop) and returns its result.
  template <class F>
  auto on_main(F job) -> decltype(job());
  Window* find(std::string_view label);
  // A fault of `call`, or ERROR_INVALID_WINDOW_HANDLE for a label no window carries.
  std::optional<WindowsError> refusal(std::string_view call, std::string_view label);
  void record(std::string_view operation, std::string_view label);
  void raise(WindowEvent& event);

  std::shared_ptr<Faults> faults_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::optional<std::thread::id> main_thread_;
  bool loop_running_ = false;
  std::optional<int> exit_code_;

  std::vector<Window> windows_;
  std::vector<std::string> operations_;
  std::vector<ToastRequest> toasts_;
  std::optional<TrayIconSpec> tray_;
  std::string resource_dir_ = "C:\\Program Files\\pelmor";
  WindowEventHandler window_handler_;
  TrayMenuHandler menu_handler_;
  TrayIconHandler icon_handler_;
};

}  // namespace pelmor::windows::sim
