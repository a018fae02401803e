/*
 * Stands in for the desktop shell, with windows, tray and toasts kept as data that can be read
 * back. Calls that go through on_main run on the thread inside run(), or on the spot when no loop
 * is running. A window operation asks refusal for a fault or a missing window, logs itself with
 * record, then edits the window's state. mutex_ guards the shared state but is released before
 * handlers are called, so these may call the shell again. The loop ends once an exit code is set.
 */
#include "core/windows/sim/sim_shell.hpp"

#include <algorithm>
#include <future>
#include <type_traits>
#include <utility>

#include "core/windows/sim/standard_messages.hpp"

namespace pelmor::windows::sim {
namespace {

// The simulated monitor: 1920 x 1080 at 96 DPI with a taskbar of 40 pixels at the bottom.
constexpr std::uint32_t kWorkWidth = 1920;
constexpr std::uint32_t kWorkHeight = 1040;

}  // namespace

ShellWindowSpec SimShell::default_main_window() {
  ShellWindowSpec spec;
  spec.label = "main";
  spec.title = "pelmor";
  spec.width = 1080;
  spec.height = 660;
  spec.min_width = 792;
  spec.min_height = 480;
  spec.center = true;
  spec.visible = false;
  spec.decorations = false;
  spec.resizable = true;
  spec.background[0] = 17;
  spec.background[1] = 17;
  spec.background[2] = 19;
  return spec;
}

// Adds the main window directly, past the fault rules and the log. Its 1080 x 660 are centred in
// the work area: x = (1920 - 1080) / 2 = 420, y = (1040 - 660) / 2 = 190.
SimShell::SimShell(std::shared_ptr<Faults> faults) : faults_(std::move(faults)) {
  Window main;
  main.spec = default_main_window();
  main.web_view = std::make_unique<RecordingWebView>();
  main.state.client_width = main.spec.width;
  main.state.client_height = main.spec.height;
  main.state.min_track_width = main.spec.min_width;
  main.state.min_track_height = main.spec.min_height;
  main.state.x = static_cast<std::int32_t>((kWorkWidth - main.spec.width) / 2);
  main.state.y = static_cast<std::int32_t>((kWorkHeight - main.spec.height) / 2);
  main.state.decorations = false;
  main.state.title = main.spec.title;
  windows_.push_back(std::move(main));
}

// Runs the job on the loop's thread and blocks the caller until its result is there. On the loop's
// thread itself the job runs directly, because queueing it and waiting would block the one thread
// that could run it.
template <class F>
auto SimShell::on_main(F job) -> decltype(job()) {
  using R = decltype(job());
  std::promise<R> done;
  std::future<R> result = done.get_future();
  {
    std::unique_lock lock(mutex_);
    if (!loop_running_ || std::this_thread::get_id() == *main_thread_) {
      lock.unlock();
      return job();
    }
    // Captured by reference: both live in this frame, which result.get() below keeps in place
    // until the promise is set.
    jobs_.push_back([&job, &done] {
      if constexpr (std::is_void_v<R>) {
        job();
        done.set_value();
      } else {
        done.set_value(job());
      }
    });
  }
  wake_.notify_all();
  return result.get();
}

SimShell::Window* SimShell::find(std::string_view label) {
  std::lock_guard lock(mutex_);
  for (Window& window : windows_) {
    if (window.spec.label == label) return &window;
  }
  return nullptr;
}

// The fault comes first, so a rule can fail a call even for a label that has no window.
std::optional<WindowsError> SimShell::refusal(std::string_view call, std::string_view label) {
  if (auto fault = faults_->take(call, label)) return fault;
  if (!label.empty() && find(label) == nullptr) return sim_error(kErrorInvalidWindowHandle);
  return std::nullopt;
}

// Writes "show main" with a label and "set_tray" without one. It takes mutex_ itself, so call it
// before locking.
void SimShell::record(std::string_view operation, std::string_view label) {
  std::lock_guard lock(mutex_);
  std::string entry(operation);
  if (!label.empty()) {
    entry.push_back(' ');
    entry.append(label);
  }
  operations_.push_back(std::move(entry));
}

// Calls a copy of the handler with the lock released, so the handler may install another. The
// event goes by reference because request_close reads prevent_close back from it.
void SimShell::raise(WindowEvent& event) {
  WindowEventHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = window_handler_;
  }
  if (handler) handler(event);
}

ShellResult SimShell::create_window(const ShellWindowSpec& spec) {
  {
    std::lock_guard lock(mutex_);
    if (!main_thread_) main_thread_ = std::this_thread::get_id();
  }
  return on_main([&]() -> ShellResult {
    if (auto fault = faults_->take("shell.create_window", spec.label)) {
      return base::Unexpected(*fault);
    }
    if (find(spec.label) != nullptr) return base::Unexpected(sim_error(kErrorAlreadyExists));
    Window window;
    window.spec = spec;
    window.web_view = std::make_unique<RecordingWebView>();
    WindowState& state = window.state;
    state.visible = spec.visible;
    state.client_width = spec.width;
    state.client_height = spec.height;
    state.min_track_width = spec.min_width;
    state.min_track_height = spec.min_height;
    // Clamped since the subtraction is unsigned: a width of 2500 gives 1920 - 1920 = 0 and so x =
    // 0, where 1920 - 2500 would wrap. client_width keeps the 2500.
    state.x = static_cast<std::int32_t>((kWorkWidth - std::min(spec.width, kWorkWidth)) / 2);
    state.y = static_cast<std::int32_t>((kWorkHeight - std::min(spec.height, kWorkHeight)) / 2);
    state.decorations = spec.decorations;
    state.title = spec.title;
    record("create_window", spec.label);
    std::lock_guard lock(mutex_);
    windows_.push_back(std::move(window));
    return {};
  });
}

std::vector<std::string> SimShell::window_labels() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  for (const Window& window : windows_) labels.push_back(window.spec.label);
  return labels;
}

// Defines one window call. `change` runs under the lock and sees `state`, `window` and windows_; a
// comma in it must stand inside parentheses, as braces do not stop the preprocessor from splitting
// the argument there. find and record come before the lock since they take it themselves.
#define PELMOR_SIM_WINDOW_OP(method, call, change)                                \
  ShellResult SimShell::method(std::string_view label) {                          \
    return on_main([&]() -> ShellResult {                                         \
      if (auto refused = refusal(call, label)) return base::Unexpected(*refused); \
      record(#method, label);                                                     \
      Window* window = find(label);                                               \
      std::lock_guard lock(mutex_);                                               \
      WindowState& state = window->state;                                         \
      change;                                                                     \
      return {};                                                                  \
    });                                                                           \
  }

// Focusing a hidden window takes the focus from all windows and gives it to none. unmaximize
// returns to the size in the spec, centred, not to the place held before maximize: the default
// main window goes back to 1080 x 660 at 420, 190.
PELMOR_SIM_WINDOW_OP(show, "shell.show", state.visible = true)
PELMOR_SIM_WINDOW_OP(hide, "shell.hide", (state.visible = false, state.focused = false))
PELMOR_SIM_WINDOW_OP(focus, "shell.focus", {
  for (Window& other : windows_) other.state.focused = false;
  state.focused = state.visible;
})
PELMOR_SIM_WINDOW_OP(minimize, "shell.minimize",
                     (state.visible = true, state.minimized = true, state.maximized = false,
                      state.focused = false))
PELMOR_SIM_WINDOW_OP(maximize, "shell.maximize", {
  state.visible = true;
  state.minimized = false;
  state.maximized = true;
  state.x = 0;
  state.y = 0;
  state.client_width = kWorkWidth;
  state.client_height = kWorkHeight;
})
PELMOR_SIM_WINDOW_OP(unmaximize, "shell.unmaximize", {
  state.visible = true;
  state.minimized = false;
  state.maximized = false;
  state.client_width = window->spec.width;
  state.client_height = window->spec.height;
  state.x = static_cast<std::int32_t>((kWorkWidth - window->spec.width) / 2);
  state.y = static_cast<std::int32_t>((kWorkHeight - window->spec.height) / 2);
})
PELMOR_SIM_WINDOW_OP(start_dragging, "shell.start_dragging", (void)state)
#undef PELMOR_SIM_WINDOW_OP

base::Result<bool, WindowsError> SimShell::is_maximized(std::string_view label) {
  return on_main([&]() -> base::Result<bool, WindowsError> {
    if (auto refused = refusal("shell.is_maximized", label)) return base::Unexpected(*refused);
    record("is_maximized", label);
    Window* window = find(label);
    std::lock_guard lock(mutex_);
    return window->state.maximized;
  });
}

// A veto through prevent_close still returns success, and the window stays. Otherwise the window
// is removed before kDestroyed is raised, so a handler that lists the windows no longer finds it.
ShellResult SimShell::request_close(std::string_view label) {
  return on_main([&]() -> ShellResult {
    if (auto refused = refusal("shell.close", label)) return base::Unexpected(*refused);
    record("request_close", label);
    WindowEvent request{.label = std::string(label), .kind = WindowEventKind::kCloseRequested};
    raise(request);
    if (request.prevent_close) return {};
    bool last = false;
    {
      std::lock_guard lock(mutex_);
      std::erase_if(windows_, [&](const Window& window) { return window.spec.label == label; });
      // Noted before the second event, so a window opened by its handler does not call off the
      // exit.
      last = windows_.empty();
    }
    WindowEvent destroyed{.label = std::string(label), .kind = WindowEventKind::kDestroyed};
    raise(destroyed);
    if (last) {
      std::lock_guard lock(mutex_);
      // A code already set, say by a handler calling request_exit(3), is kept.
      if (!exit_code_) exit_code_ = 0;
    }
    wake_.notify_all();
    return {};
  });
}

base::Result<WindowState, WindowsError> SimShell::window_state(std::string_view label) {
  return on_main([&]() -> base::Result<WindowState, WindowsError> {
    Window* window = find(label);
    if (window == nullptr) return base::Unexpected(sim_error(kErrorInvalidWindowHandle));
    std::lock_guard lock(mutex_);
    return window->state;
  });
}

WebViewHost* SimShell::web_view(std::string_view label) { return recording_web_view(label); }

RecordingWebView* SimShell::recording_web_view(std::string_view label) {
  Window* window = find(label);
  return window == nullptr ? nullptr : window->web_view.get();
}

ShellResult SimShell::emit_to_all(std::string_view name, std::string_view payload) {
  return on_main([&]() -> ShellResult {
    std::vector<RecordingWebView*> views;
    {
      std::lock_guard lock(mutex_);
      for (Window& window : windows_) views.push_back(window.web_view.get());
    }
    // Stops at the first view that fails: with three windows and a failure in the second, the
    // first has the event and the third does not get it.
    for (RecordingWebView* view : views) {
      if (auto delivered = view->deliver_event(name, payload); !delivered) return delivered;
    }
    return {};
  });
}

void SimShell::set_window_event_handler(WindowEventHandler handler) {
  std::lock_guard lock(mutex_);
  window_handler_ = std::move(handler);
}

ShellResult SimShell::run_on_main(std::function<void()> job) {
  on_main([&job] { job(); });
  return {};
}

// Call it from another thread than the one that is to call run, which it would block.
void SimShell::wait_for_loop() {
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [this] { return loop_running_; });
}

// Queued jobs go before the exit code, so waiting callers get their answers before the loop ends.
// With request_exit(3) made beforehand and an empty queue, run returns 3 without waiting.
int SimShell::run() {
  std::unique_lock lock(mutex_);
  main_thread_ = std::this_thread::get_id();
  loop_running_ = true;
  wake_.notify_all();
  while (true) {
    if (!jobs_.empty()) {
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
      continue;
    }
    if (exit_code_) break;
    wake_.wait(lock);
  }
  // In the same turn as the last look at the queue, so no job is left waiting for a loop.
  loop_running_ = false;
  const int code = *exit_code_;
  // Cleared so that a later run does not end at once.
  exit_code_.reset();
  return code;
}

void SimShell::request_exit(int code) {
  {
    std::lock_guard lock(mutex_);
    exit_code_ = code;
  }
  wake_.notify_all();
}

ShellResult SimShell::set_tray(const TrayIconSpec& spec) {
  return on_main([&]() -> ShellResult {
    if (auto fault = faults_->take("shell.set_tray", "")) return base::Unexpected(*fault);
    record("set_tray", "");
    std::lock_guard lock(mutex_);
    tray_ = spec;
    return {};
  });
}

ShellResult SimShell::remove_tray() {
  return on_main([&]() -> ShellResult {
    record("remove_tray", "");
    std::lock_guard lock(mutex_);
    tray_.reset();
    return {};
  });
}

base::Result<std::vector<TrayMenuItem>, WindowsError> SimShell::tray_menu() {
  return on_main([&]() -> base::Result<std::vector<TrayMenuItem>, WindowsError> {
    std::lock_guard lock(mutex_);
    if (!tray_) return std::vector<TrayMenuItem>{};
    return tray_->menu;
  });
}

// Changes the mark inside tray_, so tray() and tray_menu() show it. No tray, an unknown id and an
// item of another kind give the same error.
ShellResult SimShell::set_tray_item_checked(std::string_view id, bool checked) {
  return on_main([&]() -> ShellResult {
    if (auto fault = faults_->take("shell.set_tray_check", "")) return base::Unexpected(*fault);
    std::lock_guard lock(mutex_);
    if (tray_) {
      for (TrayMenuItem& item : tray_->menu) {
        if (item.kind == TrayItemKind::kCheck && item.id == id) {
          item.checked = checked;
          return {};
        }
      }
    }
    return base::Unexpected(sim_error(kErrorInvalidParameter));
  });
}

void SimShell::set_tray_handlers(TrayMenuHandler menu, TrayIconHandler icon) {
  std::lock_guard lock(mutex_);
  menu_handler_ = std::move(menu);
  icon_handler_ = std::move(icon);
}

// Runs on the calling thread, not through on_main. The log entry is pushed directly because record
// would lock mutex_ again.
ShellResult SimShell::show_toast(const ToastRequest& request) {
  if (auto fault = faults_->take("shell.toast", "")) return base::Unexpected(*fault);
  std::lock_guard lock(mutex_);
  operations_.push_back("toast");
  toasts_.push_back(request);
  return {};
}

std::string SimShell::resource_dir() {
  std::lock_guard lock(mutex_);
  return resource_dir_;
}

std::vector<std::string> SimShell::operations() const {
  std::lock_guard lock(mutex_);
  return operations_;
}

std::vector<ToastRequest> SimShell::toasts() const {
  std::lock_guard lock(mutex_);
  return toasts_;
}

std::optional<TrayIconSpec> SimShell::tray() const {
  std::lock_guard lock(mutex_);
  return tray_;
}

// The id is not looked up in the menu; whatever is given reaches the handler. The call returns
// once the handler has run, without the lock, so the handler may change the tray.
void SimShell::choose_tray_item(std::string_view id) {
  const std::string chosen(id);
  on_main([&] {
    TrayMenuHandler handler;
    {
      std::lock_guard lock(mutex_);
      handler = menu_handler_;
    }
    if (handler) handler(chosen);
  });
}

void SimShell::click_tray(TrayIconEvent event) {
  on_main([&] {
    TrayIconHandler handler;
    {
      std::lock_guard lock(mutex_);
      handler = icon_handler_;
    }
    if (handler) handler(event);
  });
}

// Informs the handler and nothing else: window state is untouched, and a prevent_close set by the
// handler is dropped with this copy of the event.
void SimShell::send_window_event(WindowEvent event) {
  on_main([&] { raise(event); });
}

void SimShell::set_resource_dir(std::string dir) {
  std::lock_guard lock(mutex_);
  resource_dir_ = std::move(dir);
}

std::vector<std::pair<std::string, WindowState>> SimShell::window_states() const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::string, WindowState>> states;
  for (const Window& window : windows_) states.emplace_back(window.spec.label, window.state);
  return states;
}

// Drops the windows without close events and without setting an exit code, so a running loop goes
// on.
void SimShell::clear_windows() {
  std::lock_guard lock(mutex_);
  windows_.clear();
}

// Bypasses on_main, the fault rules and the log. Maximized or minimized implies visible: visible =
// false with minimized = true is stored as visible.
ShellResult SimShell::set_state(std::string_view label, bool visible, bool maximized,
                                bool minimized, bool focused) {
  Window* window = find(label);
  if (window == nullptr) return base::Unexpected(sim_error(kErrorInvalidWindowHandle));
  std::lock_guard lock(mutex_);
  WindowState& state = window->state;
  state.visible = visible || maximized || minimized;
  state.maximized = maximized;
  state.minimized = minimized;
  state.focused = focused && state.visible;
  if (maximized) {
    state.x = 0;
    state.y = 0;
    state.client_width = kWorkWidth;
    state.client_height = kWorkHeight;
  }
  return {};
}

base::Result<void, std::string> SimShell::fail_always(std::string call, std::uint32_t code) {
  return faults_->add(FaultRule{.call = std::move(call), .path = {}, .code = code, .times = {}});
}

}  // namespace pelmor::windows::sim
