#pragma once

// Finding the installed Evergreen WebView2 Runtime without Microsoft's loader: the EdgeUpdate
// client key of the runtime holds its version ("pv"), and the version's folder holds the library
// whose export creates the web view environment.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/windows/machine.hpp"

namespace pelmor::webview {

// The EdgeUpdate client id of the WebView2 Runtime.
inline constexpr std::string_view kRuntimeClientId = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
// Where the runtime's download page is.
inline constexpr std::string_view kRuntimeDownloadUrl =
    "https://developer.microsoft.com/microsoft-edge/webview2/";

// Only a machine-wide runtime is ever taken (see find_webview_runtime).
enum class RuntimeScope { kMachine };

struct RuntimeLocation {
  RuntimeScope scope = RuntimeScope::kMachine;
  std::string version;
  std::string library;  // the full path of EmbeddedBrowserWebView.dll
  friend bool operator==(const RuntimeLocation&, const RuntimeLocation&) = default;
};

// A version that names an installed runtime: not empty and not "0.0.0.0".
bool is_installed_version(std::string_view version);
// A version that is a plain dotted number ("131.0.2903.70"): ASCII digits in groups joined by
// single dots, so that it names one folder below the runtime's own.
bool is_plain_version(std::string_view version);

// The machine-wide install (the 32-bit registry view of HKLM), its library below Program Files
// (x86); never the user's own, which any process of the user can register and plant. A version
// that is missing, empty, "0.0.0.0" or not a plain dotted number, or a library file that is not
// there, is no runtime. The candidate is logged with what was found.
std::optional<RuntimeLocation> find_webview_runtime(windows::Machine& machine);

// The folder the web view keeps its data in: LocalAppData\<identifier>\EBWebView.
std::optional<std::string> webview_user_data_folder(windows::Machine& machine,
                                                    std::string_view identifier);

// What the user is told when there is no runtime, and asked whether to open the download page.
inline constexpr std::string_view kMissingRuntimeTitle = "pelmor startup error";
std::string missing_runtime_message();

// The path without a runtime: the user is told and asked (`ask`, the start-up error box with Yes
// and No); on Yes the download page opens by the rules of open_url (a secure address opened as the
// signed-in user, through the desktop shell's token; not at all without a shell). Answers the exit
// code, 1, as every failure before the window exists.
int report_missing_runtime(windows::Machine& machine,
                           const std::function<bool(std::string_view message)>& ask);

}  // namespace pelmor::webview
