#pragma once

// The web views of the program's windows over the installed WebView2 Runtime. The Windows build
// loads the runtime's library and gives every window a WebView2 view serving its page through the
// bridge; the host build has no web view to offer.

#include <string>

#include "core/base/result.hpp"
#include "core/windows/shell.hpp"
#include "shell/bridge.hpp"
#include "shell/webview_runtime.hpp"

namespace pelmor::webview {

// Loads the runtime at `runtime` and answers the factory the shell makes its web views with.
// `data_folder` is where the views keep their data (webview_user_data_folder); `bridge` answers
// their requests and must outlive them. Fails, with the reason, when the runtime's library
// cannot be loaded or lacks the export that creates the environment.
base::Result<windows::WebViewFactory, std::string> make_web_view_factory(
    const RuntimeLocation& runtime, const std::string& data_folder, bridge::Bridge& bridge);

}  // namespace pelmor::webview
