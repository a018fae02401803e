#include "shell/web_view_factory.hpp"

namespace pelmor::webview {

// The host build shows no web view: its shell keeps recording ones.
base::Result<windows::WebViewFactory, std::string> make_web_view_factory(
    const RuntimeLocation&, const std::string&, bridge::Bridge&) {
  return base::Unexpected(std::string("This build has no WebView2"));
}

}  // namespace pelmor::webview
