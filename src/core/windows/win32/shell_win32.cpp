// The desktop shell over user32: undecorated windows with the system shadow, the message loop
// of the main thread, and the notification-area icon on a hidden window of its own.
#include "core/windows/win32/shell_win32.hpp"

#include <windows.h>
// After windows.h, which they build on.
#include <dwmapi.h>
#include <shellapi.h>

#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/base/try.hpp"
#include "core/windows/program_mark.hpp"
#include "core/windows/recording_web_view.hpp"
#include "core/windows/win32/wide.hpp"
#include "core/windows/win32/win32_facilities.hpp"

namespace pelmor::windows::win32 {
namespace {

using base::Unexpected;

constexpr wchar_t kWindowClass[] = L"pelmor-window";
constexpr UINT kTrayCallback = kTrayCallbackMessage;
constexpr UINT kRunJob = WM_APP + 2;
constexpr UINT kExit = WM_APP + 3;

WindowsError invalid_window() { return windows_error(kErrorInvalidWindowHandle); }

std::uint32_t scaled(std::uint32_t logical, UINT dpi) {
  return static_cast<std::uint32_t>(MulDiv(static_cast<int>(logical), static_cast<int>(dpi), 96));
}

UINT window_dpi(HWND hwnd) {
  const UINT dpi = GetDpiForWindow(hwnd);
  return dpi == 0 ? 96 : dpi;
}

// A 32-bit icon from RGBA pixels, with its alpha as the mask.
HICON icon_from_rgba(std::uint32_t width, std::uint32_t height,
                     const std::vector<std::uint8_t>& rgba) {
  if (width == 0 || height == 0 || rgba.size() != std::size_t{width} * height * 4) return nullptr;
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof(header);
  header.bV5Width = static_cast<LONG>(width);
  header.bV5Height = -static_cast<LONG>(height);  // rows top to bottom
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                   &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (color == nullptr) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
    out[i * 4 + 0] = rgba[i * 4 + 2];
    out[i * 4 + 1] = rgba[i * 4 + 1];
    out[i * 4 + 2] = rgba[i * 4 + 0];
    out[i * 4 + 3] = rgba[i * 4 + 3];
  }
  HBITMAP mask = CreateBitmap(static_cast<int>(width), static_cast<int>(height), 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = color;
  info.hbmMask = mask;
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(color);
  if (mask != nullptr) DeleteObject(mask);
  return icon;
}

class Win32Shell;

struct ShellWindow {
  Win32Shell* shell = nullptr;
  HWND hwnd = nullptr;
  ShellWindowSpec spec;
  HBRUSH background = nullptr;
  HICON icon = nullptr;
  std::unique_ptr<WebViewHost> web_view = std::make_unique<RecordingWebView>();
};

class Win32Shell final : public Shell {
 public:
  ~Win32Shell() override {
    closing_ = true;
    for (auto& [label, window] : windows_) {
      // A web view goes while the window it lives in is still there.
      window->web_view.reset();
      if (window->hwnd != nullptr) DestroyWindow(window->hwnd);
    }
    windows_.clear();
    remove_tray_icon();
    if (host_ != nullptr) DestroyWindow(host_);
    if (menu_ != nullptr) DestroyMenu(menu_);
    if (tray_icon_ != nullptr) DestroyIcon(tray_icon_);
    // Leave no quit request behind for whatever runs on this thread next.
    MSG msg;
    while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
  }

  ShellResult create_window(const ShellWindowSpec& spec) override {
    return on_main([&]() -> ShellResult {
      if (windows_.contains(spec.label)) return Unexpected(windows_error(kErrorAlreadyExists));
      PELMOR_TRY(register_window_class());
      const std::wstring title = PELMOR_TRY(to_wide(spec.title));
      auto window = std::make_unique<ShellWindow>();
      window->shell = this;
      window->spec = spec;
      window->background =
          CreateSolidBrush(RGB(spec.background[0], spec.background[1], spec.background[2]));
      // The frame styles give the window snapping, the taskbar's minimize and the system shadow;
      // WM_NCCALCSIZE then gives the whole window to the client when there is no native frame.
      DWORD style = WS_OVERLAPPEDWINDOW;
      if (!spec.resizable) style &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
      HWND hwnd =
          CreateWindowExW(0, kWindowClass, title.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT, 0, 0,
                          nullptr, nullptr, GetModuleHandleW(nullptr), window.get());
      if (hwnd == nullptr) {
        WindowsError error = last_error();
        DeleteObject(window->background);
        return Unexpected(std::move(error));
      }
      if (!spec.decorations) {
        const MARGINS shadow{0, 0, 1, 0};
        DwmExtendFrameIntoClientArea(hwnd, &shadow);
      }
      window->icon = icon_from_rgba(kProgramMarkSide, kProgramMarkSide, program_mark_rgba());
      if (window->icon != nullptr) {
        SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(window->icon));
        SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(window->icon));
      }
      place(*window);
      if (web_view_factory_) {
        if (auto made = web_view_factory_(spec.label, hwnd)) window->web_view = std::move(made);
      }
      windows_[spec.label] = std::move(window);
      if (spec.visible) ShowWindow(hwnd, SW_SHOW);
      return {};
    });
  }

  std::vector<std::string> window_labels() override {
    return on_main([&] {
      std::vector<std::string> labels;
      for (const auto& [label, window] : windows_) labels.push_back(label);
      return labels;
    });
  }

  ShellResult show(std::string_view label) override { return show_as(label, SW_SHOW); }
  ShellResult hide(std::string_view label) override { return show_as(label, SW_HIDE); }
  ShellResult minimize(std::string_view label) override { return show_as(label, SW_MINIMIZE); }
  ShellResult maximize(std::string_view label) override { return show_as(label, SW_MAXIMIZE); }
  ShellResult unmaximize(std::string_view label) override { return show_as(label, SW_RESTORE); }

  ShellResult focus(std::string_view label) override {
    return with_window(label, [](HWND hwnd) -> ShellResult {
      SetForegroundWindow(hwnd);
      if (SetFocus(hwnd) == nullptr && GetLastError() != 0) return Unexpected(last_error());
      return {};
    });
  }

  base::Result<bool, WindowsError> is_maximized(std::string_view label) override {
    return on_main([&]() -> base::Result<bool, WindowsError> {
      HWND hwnd = find(label);
      if (hwnd == nullptr) return Unexpected(invalid_window());
      return IsZoomed(hwnd) != FALSE;
    });
  }

  ShellResult request_close(std::string_view label) override {
    return with_window(label, [](HWND hwnd) -> ShellResult {
      // As the close button does; the window procedure asks the handler.
      SendMessageW(hwnd, WM_CLOSE, 0, 0);
      return {};
    });
  }

  ShellResult start_dragging(std::string_view label) override {
    return with_window(label, [](HWND hwnd) -> ShellResult {
      // A move follows the mouse only while its button is down; otherwise there is nothing to do.
      if ((GetAsyncKeyState(VK_LBUTTON) & 0x8000) == 0) return {};
      ReleaseCapture();
      POINT cursor{};
      GetCursorPos(&cursor);
      SendMessageW(hwnd, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(cursor.x, cursor.y));
      return {};
    });
  }

  base::Result<WindowState, WindowsError> window_state(std::string_view label) override {
    return on_main([&]() -> base::Result<WindowState, WindowsError> {
      auto found = windows_.find(std::string(label));
      if (found == windows_.end()) return Unexpected(invalid_window());
      const ShellWindow& window = *found->second;
      HWND hwnd = window.hwnd;
      WindowState state;
      state.visible = IsWindowVisible(hwnd) != FALSE;
      state.minimized = IsIconic(hwnd) != FALSE;
      state.maximized = IsZoomed(hwnd) != FALSE;
      state.focused = GetForegroundWindow() == hwnd;
      RECT outer{}, client{};
      GetWindowRect(hwnd, &outer);
      GetClientRect(hwnd, &client);
      state.x = outer.left;
      state.y = outer.top;
      state.client_width = static_cast<std::uint32_t>(client.right - client.left);
      state.client_height = static_cast<std::uint32_t>(client.bottom - client.top);
      // What the window procedure tells Windows, asked the way Windows asks it.
      MINMAXINFO limits{};
      SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
      state.min_track_width = static_cast<std::uint32_t>(limits.ptMinTrackSize.x);
      state.min_track_height = static_cast<std::uint32_t>(limits.ptMinTrackSize.y);
      state.dpi = window_dpi(hwnd);
      state.decorations = window.spec.decorations;
      wchar_t title[256] = {};
      GetWindowTextW(hwnd, title, 256);
      state.title = from_wide_buffer(title, 256);
      return state;
    });
  }

  WebViewHost* web_view(std::string_view label) override {
    return on_main([&]() -> WebViewHost* {
      auto found = windows_.find(std::string(label));
      return found == windows_.end() ? nullptr : found->second->web_view.get();
    });
  }

  void set_web_view_factory(WebViewFactory factory) override {
    on_main([&] { web_view_factory_ = std::move(factory); });
  }

  ShellResult emit_to_all(std::string_view name, std::string_view payload) override {
    return on_main([&]() -> ShellResult {
      for (auto& [label, window] : windows_) {
        PELMOR_TRY(window->web_view->deliver_event(name, payload));
      }
      return {};
    });
  }

  void set_window_event_handler(WindowEventHandler handler) override {
    on_main([&] { window_handler_ = std::move(handler); });
  }

  ShellResult run_on_main(std::function<void()> job) override {
    on_main([&job] { job(); });
    return {};
  }

  int run() override {
    bind_main();
    MSG msg;
    while (true) {
      const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
      if (got == 0) return static_cast<int>(msg.wParam);
      if (got == -1) return -1;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  void request_exit(int code) override {
    bind_main();
    if (GetCurrentThreadId() == main_thread_) {
      PostQuitMessage(code);
    } else {
      PostMessageW(host_, kExit, static_cast<WPARAM>(code), 0);
    }
  }

  ShellResult set_tray(const TrayIconSpec& spec) override {
    return on_main([&]() -> ShellResult {
      HMENU menu = CreatePopupMenu();
      if (menu == nullptr) return Unexpected(last_error());
      std::vector<TrayItemKind> kinds;
      std::vector<std::string> ids;
      for (std::size_t i = 0; i < spec.menu.size(); ++i) {
        const TrayMenuItem& item = spec.menu[i];
        BOOL added = FALSE;
        if (item.kind == TrayItemKind::kSeparator) {
          added = AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        } else {
          auto text = to_wide(item.text);
          if (!text) {
            DestroyMenu(menu);
            return Unexpected(text.error());
          }
          UINT flags = MF_STRING;
          if (item.checked) flags |= MF_CHECKED;
          if (!item.enabled) flags |= MF_GRAYED;
          added = AppendMenuW(menu, flags, kFirstTrayCommand + i, text->c_str());
        }
        if (!added) {
          WindowsError error = last_error();
          DestroyMenu(menu);
          return Unexpected(std::move(error));
        }
        kinds.push_back(item.kind);
        ids.push_back(item.id);
      }
      HICON icon = icon_from_rgba(spec.width, spec.height, spec.rgba);
      if (icon == nullptr) {
        DestroyMenu(menu);
        return Unexpected(windows_error(kErrorInvalidParameter));
      }
      auto tip = to_wide(spec.tooltip);
      if (!tip) {
        DestroyMenu(menu);
        DestroyIcon(icon);
        return Unexpected(tip.error());
      }
      remove_tray_icon();
      if (menu_ != nullptr) DestroyMenu(menu_);
      if (tray_icon_ != nullptr) DestroyIcon(tray_icon_);
      menu_ = menu;
      tray_icon_ = icon;
      tooltip_ = std::move(*tip);
      kinds_ = std::move(kinds);
      ids_ = std::move(ids);
      return add_tray_icon();
    });
  }

  ShellResult remove_tray() override {
    return on_main([&]() -> ShellResult {
      remove_tray_icon();
      if (menu_ != nullptr) DestroyMenu(menu_);
      if (tray_icon_ != nullptr) DestroyIcon(tray_icon_);
      menu_ = nullptr;
      tray_icon_ = nullptr;
      kinds_.clear();
      ids_.clear();
      return {};
    });
  }

  base::Result<std::vector<TrayMenuItem>, WindowsError> tray_menu() override {
    return on_main([&]() -> base::Result<std::vector<TrayMenuItem>, WindowsError> {
      std::vector<TrayMenuItem> items;
      if (menu_ == nullptr) return items;
      const int count = GetMenuItemCount(menu_);
      if (count < 0) return Unexpected(last_error());
      for (int i = 0; i < count; ++i) {
        wchar_t text[256] = {};
        MENUITEMINFOW info{};
        info.cbSize = sizeof(info);
        info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_STRING;
        info.dwTypeData = text;
        info.cch = 256;
        if (!GetMenuItemInfoW(menu_, static_cast<UINT>(i), TRUE, &info)) {
          return Unexpected(last_error());
        }
        TrayMenuItem item;
        const std::size_t index = static_cast<std::size_t>(i);
        if ((info.fType & MFT_SEPARATOR) != 0) {
          item.kind = TrayItemKind::kSeparator;
        } else {
          item.kind = index < kinds_.size() ? kinds_[index] : TrayItemKind::kPlain;
          item.text = from_wide_buffer(text, 256);
          item.checked = (info.fState & MFS_CHECKED) != 0;
          item.enabled = (info.fState & MFS_DISABLED) == 0;
        }
        if (index < ids_.size()) item.id = ids_[index];
        items.push_back(std::move(item));
      }
      return items;
    });
  }

  ShellResult set_tray_item_checked(std::string_view id, bool checked) override {
    return on_main([&]() -> ShellResult {
      for (std::size_t i = 0; i < ids_.size(); ++i) {
        if (ids_[i] != id || kinds_[i] != TrayItemKind::kCheck) continue;
        const DWORD previous = CheckMenuItem(menu_, static_cast<UINT>(kFirstTrayCommand + i),
                                             MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
        if (previous == static_cast<DWORD>(-1)) return Unexpected(last_error());
        return {};
      }
      return Unexpected(windows_error(kErrorInvalidParameter));
    });
  }

  void set_tray_handlers(TrayMenuHandler menu, TrayIconHandler icon) override {
    on_main([&] {
      menu_handler_ = std::move(menu);
      icon_handler_ = std::move(icon);
    });
  }

  ShellResult show_toast(const ToastRequest& request) override {
    return show_windows_toast(request);
  }

  std::string resource_dir() override {
    std::wstring path(MAX_PATH, L'\0');
    while (true) {
      const DWORD length =
          GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
      if (length == 0) return {};
      if (length < path.size()) {
        path.resize(length);
        break;
      }
      path.resize(path.size() * 2);
    }
    const std::size_t slash = path.find_last_of(L"\\/");
    return from_wide(slash == std::wstring::npos ? path : path.substr(0, slash));
  }

  // The window procedures.
  LRESULT window_message(ShellWindow& window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT host_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

 private:
  struct Job {
    std::function<void()> run;
  };

  // The main thread is the first that asks for anything; its hidden window carries jobs from
  // other threads, exit requests and the notification-area icon.
  void bind_main() {
    std::call_once(bound_, [this] {
      main_thread_ = GetCurrentThreadId();
      create_host();
    });
  }

  template <class F>
  auto on_main(F job) -> decltype(job()) {
    using R = decltype(job());
    bind_main();
    if (GetCurrentThreadId() == main_thread_ || host_ == nullptr) return job();
    std::promise<R> done;
    std::future<R> result = done.get_future();
    Job carried{[&] {
      if constexpr (std::is_void_v<R>) {
        job();
        done.set_value();
      } else {
        done.set_value(job());
      }
    }};
    PostMessageW(host_, kRunJob, 0, reinterpret_cast<LPARAM>(&carried));
    return result.get();
  }

  void create_host();

  HWND find(std::string_view label) {
    auto found = windows_.find(std::string(label));
    return found == windows_.end() ? nullptr : found->second->hwnd;
  }

  template <class F>
  ShellResult with_window(std::string_view label, F operation) {
    return on_main([&]() -> ShellResult {
      HWND hwnd = find(label);
      if (hwnd == nullptr) return Unexpected(invalid_window());
      return operation(hwnd);
    });
  }

  ShellResult show_as(std::string_view label, int command) {
    return with_window(label, [command](HWND hwnd) -> ShellResult {
      ShowWindow(hwnd, command);
      return {};
    });
  }

  ShellResult register_window_class() {
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof(existing);
    if (GetClassInfoExW(GetModuleHandleW(nullptr), kWindowClass, &existing)) return {};
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = &Win32Shell::window_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.lpszClassName = kWindowClass;
    if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      return Unexpected(last_error());
    }
    return {};
  }

  // Centred on the work area of the window's monitor, at that monitor's DPI.
  static void place(ShellWindow& window) {
    const UINT dpi = window_dpi(window.hwnd);
    RECT size{0, 0, static_cast<LONG>(scaled(window.spec.width, dpi)),
              static_cast<LONG>(scaled(window.spec.height, dpi))};
    if (window.spec.decorations) {
      AdjustWindowRectExForDpi(&size, static_cast<DWORD>(GetWindowLongPtrW(window.hwnd, GWL_STYLE)),
                               FALSE, 0, dpi);
    }
    const int width = size.right - size.left;
    const int height = size.bottom - size.top;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoW(MonitorFromWindow(window.hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& work = monitor.rcWork;
    const int x = work.left + ((work.right - work.left) - width) / 2;
    const int y = work.top + ((work.bottom - work.top) - height) / 2;
    SetWindowPos(window.hwnd, nullptr, x, y, width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  }

  void raise(WindowEvent& event) {
    if (window_handler_) window_handler_(event);
  }

  ShellResult add_tray_icon() {
    if (tray_icon_ == nullptr) return {};
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = host_;
    data.uID = kTrayIconId;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = kTrayCallback;
    data.hIcon = tray_icon_;
    wcsncpy(data.szTip, tooltip_.c_str(), ARRAYSIZE(data.szTip) - 1);
    if (!Shell_NotifyIconW(NIM_ADD, &data)) {
      // Already there (added again after Explorer came back): bring it up to date instead.
      if (!Shell_NotifyIconW(NIM_MODIFY, &data)) return Unexpected(windows_error(kEFail));
    }
    tray_added_ = true;
    return {};
  }

  void remove_tray_icon() {
    if (!tray_added_) return;
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = host_;
    data.uID = kTrayIconId;
    Shell_NotifyIconW(NIM_DELETE, &data);
    tray_added_ = false;
  }

  void open_tray_menu() {
    if (menu_ == nullptr) return;
    POINT cursor{};
    GetCursorPos(&cursor);
    // The menu closes when the user clicks elsewhere only if its owner is in the foreground.
    SetForegroundWindow(host_);
    TrackPopupMenu(menu_, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, cursor.x, cursor.y, 0, host_, nullptr);
    PostMessageW(host_, WM_NULL, 0, 0);
  }

  static LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK host_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

  std::once_flag bound_;
  DWORD main_thread_ = 0;
  HWND host_ = nullptr;
  UINT taskbar_created_ = 0;
  bool closing_ = false;
  std::map<std::string, std::unique_ptr<ShellWindow>, std::less<>> windows_;
  WindowEventHandler window_handler_;
  WebViewFactory web_view_factory_;
  HMENU menu_ = nullptr;
  HICON tray_icon_ = nullptr;
  std::wstring tooltip_;
  bool tray_added_ = false;
  std::vector<TrayItemKind> kinds_;
  std::vector<std::string> ids_;
  TrayMenuHandler menu_handler_;
  TrayIconHandler icon_handler_;
};

void Win32Shell::create_host() {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW host_class{};
  host_class.cbSize = sizeof(host_class);
  host_class.lpfnWndProc = &Win32Shell::host_procedure;
  host_class.hInstance = instance;
  host_class.lpszClassName = kShellHostClass;
  RegisterClassExW(&host_class);  // once per process; a second registration fails harmlessly
  // A hidden top-level window rather than a message-only one: only top-level windows hear that
  // Explorer has restarted.
  host_ = CreateWindowExW(0, kShellHostClass, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                          instance, this);
  taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
}

LRESULT CALLBACK Win32Shell::window_procedure(HWND hwnd, UINT message, WPARAM wparam,
                                              LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* window =
        static_cast<ShellWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    window->hwnd = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
  }
  auto* window = reinterpret_cast<ShellWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (window == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  return window->shell->window_message(*window, message, wparam, lparam);
}

LRESULT Win32Shell::window_message(ShellWindow& window, UINT message, WPARAM wparam,
                                   LPARAM lparam) {
  HWND hwnd = window.hwnd;
  switch (message) {
    case WM_NCCALCSIZE:
      if (wparam == TRUE && !window.spec.decorations) {
        // The whole window is client area; maximized, it keeps to the monitor's work area
        // instead of hanging its invisible frame over the edges.
        auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam);
        if (IsZoomed(hwnd)) {
          MONITORINFO monitor{};
          monitor.cbSize = sizeof(monitor);
          if (GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor)) {
            params->rgrc[0] = monitor.rcWork;
          }
        }
        return 0;
      }
      break;
    case WM_NCHITTEST:
      if (!window.spec.decorations && window.spec.resizable && !IsZoomed(hwnd)) {
        POINT point{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
        RECT outer{};
        GetWindowRect(hwnd, &outer);
        const int border = static_cast<int>(scaled(6, window_dpi(hwnd)));
        const bool left = point.x < outer.left + border, right = point.x >= outer.right - border;
        const bool top = point.y < outer.top + border, bottom = point.y >= outer.bottom - border;
        if (top && left) return HTTOPLEFT;
        if (top && right) return HTTOPRIGHT;
        if (bottom && left) return HTBOTTOMLEFT;
        if (bottom && right) return HTBOTTOMRIGHT;
        if (left) return HTLEFT;
        if (right) return HTRIGHT;
        if (top) return HTTOP;
        if (bottom) return HTBOTTOM;
        return HTCLIENT;
      }
      break;
    case WM_ERASEBKGND: {
      RECT client{};
      GetClientRect(hwnd, &client);
      FillRect(reinterpret_cast<HDC>(wparam), &client, window.background);
      return 1;
    }
    case WM_GETMINMAXINFO: {
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      const UINT dpi = window_dpi(hwnd);
      if (window.spec.min_width != 0) {
        limits->ptMinTrackSize.x = static_cast<LONG>(scaled(window.spec.min_width, dpi));
      }
      if (window.spec.min_height != 0) {
        limits->ptMinTrackSize.y = static_cast<LONG>(scaled(window.spec.min_height, dpi));
      }
      return 0;
    }
    case WM_DPICHANGED: {
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      WindowEvent event{.label = window.spec.label, .kind = WindowEventKind::kScaleFactorChanged};
      event.scale_factor = HIWORD(wparam) / 96.0;
      raise(event);
      return 0;
    }
    case WM_MOVE: {
      RECT outer{};
      GetWindowRect(hwnd, &outer);
      WindowEvent event{.label = window.spec.label, .kind = WindowEventKind::kMoved};
      event.x = outer.left;
      event.y = outer.top;
      raise(event);
      break;
    }
    case WM_SIZE: {
      WindowEvent event{.label = window.spec.label, .kind = WindowEventKind::kResized};
      event.width = LOWORD(lparam);
      event.height = HIWORD(lparam);
      raise(event);
      break;
    }
    case WM_CLOSE: {
      WindowEvent event{.label = window.spec.label, .kind = WindowEventKind::kCloseRequested};
      raise(event);
      if (!event.prevent_close) DestroyWindow(hwnd);
      return 0;
    }
    case WM_DESTROY: {
      const std::string label = window.spec.label;
      if (!closing_) {
        WindowEvent event{.label = label, .kind = WindowEventKind::kDestroyed};
        raise(event);
      }
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      DeleteObject(window.background);
      if (window.icon != nullptr) DestroyIcon(window.icon);
      if (!closing_) {
        windows_.erase(label);  // `window` is gone from here on
        if (windows_.empty()) PostQuitMessage(0);
      }
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT CALLBACK Win32Shell::host_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    SetWindowLongPtrW(
        hwnd, GWLP_USERDATA,
        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
  }
  auto* shell = reinterpret_cast<Win32Shell*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (shell == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  return shell->host_message(hwnd, message, wparam, lparam);
}

LRESULT Win32Shell::host_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunJob) {
    reinterpret_cast<Job*>(lparam)->run();
    return 0;
  }
  if (message == kExit) {
    PostQuitMessage(static_cast<int>(wparam));
    return 0;
  }
  if (message == taskbar_created_ && taskbar_created_ != 0) {
    // Explorer started again and has forgotten every icon.
    tray_added_ = false;
    (void)add_tray_icon();
    return 0;
  }
  if (message == kTrayCallback) {
    const UINT mouse = LOWORD(lparam);
    switch (mouse) {
      case WM_LBUTTONDOWN:
      case WM_LBUTTONUP:
        if (icon_handler_) {
          icon_handler_({MouseButton::kLeft,
                         mouse == WM_LBUTTONDOWN ? ButtonState::kDown : ButtonState::kUp});
        }
        return 0;
      case WM_RBUTTONUP:
        open_tray_menu();
        return 0;
      default:
        return 0;
    }
  }
  if (message == WM_COMMAND && HIWORD(wparam) == 0) {
    const std::size_t index = LOWORD(wparam) - kFirstTrayCommand;
    if (LOWORD(wparam) >= kFirstTrayCommand && index < ids_.size() && menu_handler_) {
      const std::string id = ids_[index];
      menu_handler_(id);
    }
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

std::unique_ptr<Shell> make_shell() { return std::make_unique<Win32Shell>(); }

}  // namespace pelmor::windows::win32
