// Our loader of the WebView2 Runtime's library, against stand-in libraries, and the handler
// objects the runtime calls back.
#include <gtest/gtest.h>

#include <string>

#include "shell/win32/webview2/callback.hpp"
#include "shell/win32/webview2_loader.hpp"
#include "support/checkout_paths.hpp"

namespace pelmor::shell::webview2 {
namespace {

using EnvironmentCompleted =
    Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
             ICoreWebView2Environment*>;

TEST(WebView2Loader, LibraryWithoutTheExportFailsCleanly) {
  auto loaded =
      load_runtime_library(pelmor::checkout::built_program("pelmor_fake_webview_no_export.dll"));
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().win32_code(), static_cast<std::uint32_t>(ERROR_PROC_NOT_FOUND))
      << loaded.error().display();
  // It was let go again: nothing of it stays loaded.
  EXPECT_EQ(GetModuleHandleW(L"pelmor_fake_webview_no_export.dll"), nullptr);
}

TEST(WebView2Loader, MissingLibraryFails) {
  auto loaded = load_runtime_library("Z:\\no\\such\\folder\\EmbeddedBrowserWebView.dll");
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().code(), 0u);
}

TEST(WebView2Loader, ExportCreatesTheEnvironmentAndAnswersTheHandler) {
  auto loaded = load_runtime_library(pelmor::checkout::built_program("pelmor_fake_webview.dll"));
  ASSERT_TRUE(loaded) << loaded.error().display();
  HRESULT answered = S_OK;
  bool had_environment = true;
  auto handler = EnvironmentCompleted::make(
      [&](HRESULT hr, ICoreWebView2Environment* environment) -> HRESULT {
        answered = hr;
        had_environment = environment != nullptr;
        return S_OK;
      });
  const HRESULT started = loaded->create_environment()(
      true, kRuntimeEvergreen, L"C:\\Users\\a\\AppData\\Local\\com.pelmor", nullptr, handler.get());
  EXPECT_EQ(started, S_OK);
  EXPECT_EQ(answered, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(had_environment);

  using LastCall = void (*)(bool*, int*, const wchar_t**);
  HMODULE module = GetModuleHandleW(L"pelmor_fake_webview.dll");
  ASSERT_NE(module, nullptr);
  auto last_call = reinterpret_cast<LastCall>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, "fake_webview_last_call")));
  ASSERT_NE(last_call, nullptr);
  bool check_running = false;
  int runtime_type = -2;
  const wchar_t* folder = nullptr;
  last_call(&check_running, &runtime_type, &folder);
  EXPECT_TRUE(check_running);
  EXPECT_EQ(runtime_type, 0);
  EXPECT_EQ(std::wstring(folder), L"C:\\Users\\a\\AppData\\Local\\com.pelmor");
}

TEST(WebView2Callback, AnswersItsOwnInterfaceAndIUnknownOnly) {
  int calls = 0;
  auto handler = EnvironmentCompleted::make([&](HRESULT, ICoreWebView2Environment*) -> HRESULT {
    ++calls;
    return E_ABORT;
  });
  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* raw = handler.get();
  void* same = nullptr;
  ASSERT_EQ(raw->vtbl->QueryInterface(raw, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::kIid, &same), S_OK);
  EXPECT_EQ(same, raw);
  raw->vtbl->Release(raw);
  void* unknown = nullptr;
  ASSERT_EQ(raw->vtbl->QueryInterface(raw, IID_IUnknown, &unknown), S_OK);
  raw->vtbl->Release(raw);
  void* other = &calls;
  EXPECT_EQ(raw->vtbl->QueryInterface(raw, ICoreWebView2Controller::kIid, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(raw->vtbl->Invoke(raw, S_OK, nullptr), E_ABORT);
  EXPECT_EQ(calls, 1);
  // Ours is the last reference: the object goes with it.
  EXPECT_EQ(raw->vtbl->AddRef(raw), 2u);
  EXPECT_EQ(raw->vtbl->Release(raw), 1u);
}

}  // namespace
}  // namespace pelmor::shell::webview2
