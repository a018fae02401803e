// The shared shell suite on the Win32 shell (Windows build, under Wine with a display), and what
// only the real one can show: the window's styles and the toasts' answer without a notifier.
#include <windows.h>

#include <memory>

#include "core/windows/sim/sim_shell.hpp"
#include "core/windows/toast.hpp"
#include "core/windows/win32/shell_win32.hpp"
#include "core/windows/win32/win32_facilities.hpp"
#include "core/windows/shell_suite.hpp"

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

INSTANTIATE_TEST_SUITE_P(Real, ShellTest,
                         ::testing::Values(ShellFactory{
                             "Real",
                             [] {
                               std::shared_ptr<Shell> shell = win32::make_shell();
                               EXPECT_TRUE(shell->create_window(sim::SimShell::default_main_window()));
                               Shell* raw = shell.get();
                               return ShellUnderTest{
                                   shell, [raw](std::string_view id) { choose(*raw, id); }};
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
