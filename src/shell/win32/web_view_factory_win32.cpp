/*
 * Loads the WebView2 Runtime library once and returns a factory that builds one host per native
 * window. A failed load ends the function with an error text, so no factory exists without a
 * loaded library. The windows share that library, the user data folder and the bridge.
 */
#include <memory>
#include <utility>

#include "core/log/log.hpp"
#include "shell/web_view_factory.hpp"
#include "shell/web_view_rules.hpp"
#include "shell/win32/webview2_host.hpp"
#include "shell/win32/webview2_loader.hpp"

namespace pelmor::webview {

base::Result<windows::WebViewFactory, std::string> make_web_view_factory(
    const RuntimeLocation& runtime, const std::string& data_folder, bridge::Bridge& bridge) {
  auto loaded = shell::webview2::load_runtime_library(runtime.library);
  if (!loaded) {
    return base::Unexpected("Failed to load " + runtime.library + ": " +
                            loaded.error().display());
  }
  PELMOR_LOG_INFO("pelmor::shell::webview", "Loaded the WebView2 Runtime",
                  log::field("library", runtime.library), log::field("version", runtime.version));
  auto library =
      std::make_shared<const shell::webview2::RuntimeLibrary>(std::move(*loaded));
  const std::string user_data = environment_user_data_folder(data_folder);
  // The factory keeps only this plain pointer, while `library` is held by shared ownership. The
  // bridge must therefore outlive the factory and the hosts made from it.
  bridge::Bridge* shared = &bridge;
  return windows::WebViewFactory(
      [library, user_data, shared](std::string_view label,
                                   void* native_window) -> std::unique_ptr<windows::WebViewHost> {
        if (native_window == nullptr) return nullptr;
        return shell::webview2::make_webview2_host(
            static_cast<HWND>(native_window),
            shell::webview2::HostOptions{library, user_data, shared, std::string(label)});
      });
}

}  // namespace pelmor::webview
