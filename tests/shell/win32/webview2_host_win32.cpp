// The WebView2 host over a runtime that cannot start (the stand-in library answers the
// environment's creation with an error): the window stays usable, the back end's calls are
// taken, an event that is not JSON is refused, and the host goes cleanly before or after its
// window.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <thread>

#include "shell/win32/webview2_host.hpp"
#include "support/checkout_paths.hpp"

namespace pelmor::shell::webview2 {
namespace {

std::shared_ptr<const RuntimeLibrary> fake_library() {
  auto loaded = load_runtime_library(pelmor::checkout::built_program("pelmor_fake_webview.dll"));
  EXPECT_TRUE(loaded) << loaded.error().display();
  if (!loaded) return nullptr;
  return std::make_shared<const RuntimeLibrary>(std::move(*loaded));
}

HWND make_window() {
  return CreateWindowExW(0, L"STATIC", L"web view host test", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300,
                         nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

void pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

TEST(WebView2Host, WithoutAnEnvironmentTheBackEndsCallsAreStillTaken) {
  auto library = fake_library();
  ASSERT_NE(library, nullptr);
  HWND window = make_window();
  ASSERT_NE(window, nullptr);
  auto host = make_webview2_host(window, HostOptions{library, "C:\\data", nullptr, "main"});
  ASSERT_NE(host, nullptr);

  EXPECT_TRUE(host->evaluate_script("window.location.href = '/settings'"));
  EXPECT_TRUE(host->deliver_event("startup-progress-event", "{\"step\":1}"));
  EXPECT_FALSE(host->deliver_event("startup-progress-event", "{not json"));
  windows::WebViewSettings seen;
  EXPECT_TRUE(host->with_settings([&seen](windows::WebViewSettings& settings) {
    settings.dev_tools = false;
    seen = settings;
  }));
  EXPECT_FALSE(seen.dev_tools);
  // From another thread the call is carried to the window's and runs when its messages do.
  std::thread([&host] { EXPECT_TRUE(host->evaluate_script("1")); }).join();
  SetWindowPos(window, nullptr, 0, 0, 640, 480, SWP_NOZORDER);
  pump();

  host.reset();
  pump();
  // The window works on without the host's subclass.
  EXPECT_TRUE(SetWindowPos(window, nullptr, 0, 0, 320, 200, SWP_NOZORDER));
  EXPECT_TRUE(DestroyWindow(window));
}

TEST(WebView2Host, TheWindowMayGoFirst) {
  auto library = fake_library();
  ASSERT_NE(library, nullptr);
  HWND window = make_window();
  ASSERT_NE(window, nullptr);
  auto host = make_webview2_host(window, HostOptions{library, "C:\\data", nullptr, "main"});
  std::thread([&host] { EXPECT_TRUE(host->deliver_event("late", "null")); }).join();
  EXPECT_TRUE(DestroyWindow(window));
  pump();
  host.reset();
}

}  // namespace
}  // namespace pelmor::shell::webview2
