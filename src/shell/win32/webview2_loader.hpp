#pragma once

// Our own loader of the WebView2 Runtime: the runtime's EmbeddedBrowserWebView.dll is loaded
// from the folder the registry led to, and its export creates the environment. Microsoft's loader
// library is not used.
#include <windows.h>

#include <string_view>

#include "core/base/result.hpp"
#include "core/windows/windows_error.hpp"
#include "shell/win32/webview2/interfaces.hpp"

namespace pelmor::shell::webview2 {

inline constexpr char kCreateEnvironmentExport[] = "CreateWebViewEnvironmentWithOptionsInternal";

// The runtime types the export knows.
inline constexpr int kRuntimeEvergreen = 0;

// The export. Its first parameter is a C++ bool (one byte) where every other WebView2 call uses
// BOOL; set, the call is forwarded to a runtime already running for the same user data folder.
// That the export exists at all, and its parameters, come from Microsoft's list of the library's
// exports; Microsoft marks it as one that may change, so a missing export is a clean failure.
using CreateEnvironmentFunction = HRESULT(STDMETHODCALLTYPE*)(
    bool check_running_instance, int runtime_type, PCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// The loaded library and its export. The library stays loaded as long as this lives; the
// runtime's objects run its code, so it is kept for the life of every environment made with it.
class RuntimeLibrary {
 public:
  RuntimeLibrary(HMODULE module, CreateEnvironmentFunction create)
      : module_(module), create_(create) {}
  RuntimeLibrary(const RuntimeLibrary&) = delete;
  RuntimeLibrary& operator=(const RuntimeLibrary&) = delete;
  RuntimeLibrary(RuntimeLibrary&& other) noexcept;
  RuntimeLibrary& operator=(RuntimeLibrary&&) = delete;
  ~RuntimeLibrary();

  CreateEnvironmentFunction create_environment() const { return create_; }

 private:
  HMODULE module_ = nullptr;
  CreateEnvironmentFunction create_ = nullptr;
};

// Loads the library at `path` (a full path, UTF-8) and finds its export. A library that cannot be
// loaded fails with the loader's error; one without the export with ERROR_PROC_NOT_FOUND, and it
// is unloaded again.
base::Result<RuntimeLibrary, windows::WindowsError> load_runtime_library(std::string_view path);

}  // namespace pelmor::shell::webview2
