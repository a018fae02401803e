#pragma once

// The WebView2 web view of one window: the environment made through our loader, the controller
// filling the window, the page served through the bridge's resource hook, and the back end's
// scripts, settings and events.
#include <windows.h>

#include <memory>
#include <string>

#include "core/windows/shell.hpp"
#include "shell/bridge.hpp"
#include "shell/win32/webview2_loader.hpp"

namespace pelmor::shell::webview2 {

struct HostOptions {
  std::shared_ptr<const RuntimeLibrary> library;
  // The folder handed to the environment (the runtime's own state goes into its EBWebView).
  std::string user_data_folder;
  bridge::Bridge* bridge = nullptr;  // outlives the host
  std::string label;                 // the window's
};

// Starts making the web view in `parent` (on the thread that owns the window, which must be the
// shell's main thread): the environment and the controller arrive later, and until then the
// back end's requests wait. A failure to make either is logged; the window then stays empty.
std::unique_ptr<windows::WebViewHost> make_webview2_host(HWND parent, HostOptions options);

}  // namespace pelmor::shell::webview2
