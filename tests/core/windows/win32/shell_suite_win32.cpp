// The shared shell suite on the Win32 shell (Windows build, under Wine with a display), and what
// only the real one can show: the window's styles and the toasts' answer without a notifier.
#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/windows/recording_web_view.hpp"
#include "core/windows/shell_suite.hpp"
#include "core/windows/sim/sim_shell.hpp"
#include "core/windows/toast.hpp"
#include "core/windows/win32/shell_win32.hpp"
#include "core/windows/win32/win32_facilities.hpp"

namespace pelmor::windows::testing {
namespace {

// As the user's click would: the tray menu's command reaches the shell's hidden window.
void choose(Shell& shell, std::string_view id) {
  auto items = shell.tray_menu();
  ASSERT_TRUE(items);
  for (std::size_t i = 0; i < items->size(); ++i) {
    if ((*items)[i].id != id) continue;
    HWND host = FindWindowW(win32::kShellHostClass, nullptr);
    ASSERT_NE(host, nullptr);
    SendMessageW(host, WM_COMMAND, MAKEWPARAM(win32::kFirstTrayCommand + i, 0), 0);
    return;
  }
  FAIL() << "no tray item " << id;
}

INSTANTIATE_TEST_SUITE_P(
    Real, ShellTest,
    ::testing::Values(ShellFactory{
        "Real",
        [] {
          std::shared_ptr<Shell> shell = win32::make_shell();
          EXPECT_TRUE(shell->create_window(sim::SimShell::default_main_window()));
          Shell* raw = shell.get();
          return ShellUnderTest{shell, [raw](std::string_view id) { choose(*raw, id); }};
        }}),
    shell_factory_name);

TEST(Win32ShellTest, TheMainWindowHasNoCaptionButTheFrameStylesAndItsBackground) {
  auto shell = win32::make_shell();
  ASSERT_TRUE(shell->create_window(sim::SimShell::default_main_window()));
  HWND hwnd = FindWindowW(L"pelmor-window", L"pelmor");
  ASSERT_NE(hwnd, nullptr);
  const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  EXPECT_NE(style & WS_THICKFRAME, 0);
  EXPECT_EQ(style & WS_VISIBLE, 0);
  // The whole window is client area: no native frame or title bar.
  RECT outer{}, client{};
  GetWindowRect(hwnd, &outer);
  GetClientRect(hwnd, &client);
  EXPECT_EQ(outer.right - outer.left, client.right);
  EXPECT_EQ(outer.bottom - outer.top, client.bottom);
  // Centred on the work area of its monitor.
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT& work = monitor.rcWork;
  EXPECT_NEAR((outer.left + outer.right) / 2.0, (work.left + work.right) / 2.0, 1.0);
  EXPECT_NEAR((outer.top + outer.bottom) / 2.0, (work.top + work.bottom) / 2.0, 1.0);
}

TEST(Win32ShellTest, ALeftPressAndItsReleaseEachArriveAsAClick) {
  auto shell = win32::make_shell();
  TrayIconSpec spec;
  spec.width = 1;
  spec.height = 1;
  spec.rgba = {255, 255, 255, 255};
  spec.tooltip = "pelmor";
  ASSERT_TRUE(shell->set_tray(spec));
  std::vector<TrayIconEvent> clicks;
  shell->set_tray_handlers(nullptr, [&](const TrayIconEvent& e) { clicks.push_back(e); });
  HWND host = FindWindowW(win32::kShellHostClass, nullptr);
  ASSERT_NE(host, nullptr);
  SendMessageW(host, win32::kTrayCallbackMessage, win32::kTrayIconId, WM_LBUTTONDOWN);
  SendMessageW(host, win32::kTrayCallbackMessage, win32::kTrayIconId, WM_LBUTTONUP);
  SendMessageW(host, win32::kTrayCallbackMessage, win32::kTrayIconId, WM_MOUSEMOVE);
  EXPECT_EQ(clicks, (std::vector<TrayIconEvent>{{MouseButton::kLeft, ButtonState::kDown},
                                                {MouseButton::kLeft, ButtonState::kUp}}));
}

TEST(Win32ShellTest, TheIconIsAddedAgainWhenExplorerRestarts) {
  auto shell = win32::make_shell();
  TrayIconSpec spec;
  spec.width = 1;
  spec.height = 1;
  spec.rgba = {255, 255, 255, 255};
  spec.tooltip = "pelmor";
  ASSERT_TRUE(shell->set_tray(spec));
  HWND host = FindWindowW(win32::kShellHostClass, nullptr);
  ASSERT_NE(host, nullptr);
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = host;
  data.uID = win32::kTrayIconId;
  // A restarted Explorer knows no icon, and says so to every top-level window.
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
  EXPECT_FALSE(Shell_NotifyIconW(NIM_DELETE, &data));
  SendMessageW(host, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
}

// Writes the pixels as a 32-bit bottom-up BMP file.
void write_bmp(const char* path, int width, int height, const std::vector<std::uint8_t>& bgra) {
  BITMAPFILEHEADER file{};
  BITMAPINFOHEADER info{};
  info.biSize = sizeof(info);
  info.biWidth = width;
  info.biHeight = height;
  info.biPlanes = 1;
  info.biBitCount = 32;
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof(file) + sizeof(info);
  file.bfSize = file.bfOffBits + static_cast<DWORD>(bgra.size());
  FILE* out = std::fopen(path, "wb");
  ASSERT_NE(out, nullptr);
  std::fwrite(&file, sizeof(file), 1, out);
  std::fwrite(&info, sizeof(info), 1, out);
  std::fwrite(bgra.data(), 1, bgra.size(), out);
  std::fclose(out);
}

TEST(Win32ShellTest, TheShownWindowShowsItsBackgroundOnScreen) {
  auto shell = win32::make_shell();
  ASSERT_TRUE(shell->create_window(sim::SimShell::default_main_window()));
  ASSERT_TRUE(shell->show("main"));
  HWND hwnd = FindWindowW(L"pelmor-window", L"pelmor");
  ASSERT_NE(hwnd, nullptr);
  UpdateWindow(hwnd);
  // Let the window system map and paint it.
  for (int i = 0; i < 20; ++i) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(25);
  }
  RECT outer{};
  GetWindowRect(hwnd, &outer);
  const int width = outer.right - outer.left, height = outer.bottom - outer.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;  // bottom-up, as BMP files store it
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP shot = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(shot, nullptr);
  HGDIOBJ old = SelectObject(memory, shot);
  BitBlt(memory, 0, 0, width, height, screen, outer.left, outer.top, SRCCOPY);
  GdiFlush();
  const auto* pixels = static_cast<const std::uint8_t*>(bits);
  std::vector<std::uint8_t> bgra(pixels, pixels + std::size_t(width) * height * 4);
  SelectObject(memory, old);
  DeleteObject(shot);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  // Kept beside the test as the artifact of the run.
  write_bmp("shell-main-window.bmp", width, height, bgra);
  const std::size_t centre = (std::size_t(height / 2) * width + width / 2) * 4;
  EXPECT_EQ(bgra[centre + 2], 17);
  EXPECT_EQ(bgra[centre + 1], 17);
  EXPECT_EQ(bgra[centre + 0], 19);
}

// A web view that keeps the window it was made for and the events it was handed.
class FactoryWebView final : public WebViewHost {
 public:
  explicit FactoryWebView(HWND window) : window(window) {}
  ShellResult evaluate_script(std::string_view) override { return {}; }
  ShellResult with_settings(const std::function<void(WebViewSettings&)>&) override { return {}; }
  ShellResult deliver_event(std::string_view name, std::string_view) override {
    events.emplace_back(name);
    return {};
  }
  HWND window;
  std::vector<std::string> events;
};

TEST(Win32ShellTest, WindowsMadeAfterAFactoryIsSetGetTheirWebViewsFromIt) {
  auto shell = win32::make_shell();
  ASSERT_TRUE(shell->create_window(sim::SimShell::default_main_window()));
  std::vector<std::string> asked;
  shell->set_web_view_factory(
      [&asked](std::string_view label, void* native) -> std::unique_ptr<WebViewHost> {
        asked.emplace_back(label);
        if (label == "declined") return nullptr;
        return std::make_unique<FactoryWebView>(static_cast<HWND>(native));
      });
  ShellWindowSpec second = sim::SimShell::default_main_window();
  second.label = "second";
  second.title = "second window";
  ASSERT_TRUE(shell->create_window(second));
  ShellWindowSpec declined = second;
  declined.label = "declined";
  declined.title = "declined window";
  ASSERT_TRUE(shell->create_window(declined));
  EXPECT_EQ(asked, (std::vector<std::string>{"second", "declined"}));

  // The window made before the factory, and the one it declined, keep the recording web view.
  EXPECT_NE(dynamic_cast<RecordingWebView*>(shell->web_view("main")), nullptr);
  EXPECT_NE(dynamic_cast<RecordingWebView*>(shell->web_view("declined")), nullptr);
  auto* made = dynamic_cast<FactoryWebView*>(shell->web_view("second"));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->window, FindWindowW(L"pelmor-window", L"second window"));
  ASSERT_TRUE(shell->emit_to_all("ping", "null"));
  EXPECT_EQ(made->events, (std::vector<std::string>{"ping"}));
}

TEST(Win32ToastTest, WithoutANotifierTheSystemsAnswerComesBack) {
  // Wine has no toast notifier: the runtime answers that the class is not registered. On
  // Windows an unregistered identity is refused later, or the toast is shown.
  auto shown = win32::show_windows_toast(
      {toast_xml("pelmor test", "", std::nullopt, std::nullopt), "app.pelmor.desktop.test"});
  if (!shown) {
    EXPECT_EQ(shown.error().code(), 0x80040154u) << shown.error().display();
  }
}

}  // namespace
}  // namespace pelmor::windows::testing
