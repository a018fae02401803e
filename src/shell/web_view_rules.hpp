#pragma once

// What the WebView2 host decides without touching the web view: which navigations it lets
// through, which requests it hands the bridge, how a bridge response travels back as a resource
// response, and the message an event reaches the page as. Kept apart from the COM code so that
// both builds test it.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.hpp"
#include "shell/bridge.hpp"

namespace pelmor::webview {

// The address the main window's web view opens.
inline constexpr std::string_view kStartUrl = "http://pelmor.localhost/";

// The resource filters the host registers: the page origin and the IPC origin, nothing else.
inline constexpr std::array<std::string_view, 2> kResourceFilters = {"http://pelmor.localhost/*",
                                                                     "http://ipc.localhost/*"};

// Only the program's own page is ever shown: a navigation to any other origin is cancelled.
bool navigation_allowed(std::string_view url);

// A request as the resource hook sees it, turned into the bridge's. A header whose name is empty
// or holds a separator, or whose value holds a line break, is not passed on.
bridge::Request bridge_request(std::string method, std::string url,
                               std::vector<std::pair<std::string, std::string>> headers,
                               std::string body);

// The raw header block of a resource response ("Name: value" lines joined by CR LF). A header
// that could end its line early or start another (a line break in its name or value, an empty or
// malformed name) is left out rather than sent.
std::string response_header_block(const std::vector<bridge::Header>& headers);

// The reason phrase of the statuses the bridge answers with ("OK", "Not Found", ...); other
// statuses get an empty phrase.
std::string_view reason_phrase(int status);

// The web message an event reaches the page's script as: {"event":name,"payload":payload}.
// `payload` must be JSON text; anything else is refused with a message.
base::Result<std::string, std::string> event_message(std::string_view name,
                                                     std::string_view payload);

// The folder handed to the environment: the runtime keeps its state in an "EBWebView" folder of
// its own under the one it is given, so the parent of `data_folder` (which ends in that folder)
// is passed. A folder that does not end so is passed as it is.
std::string environment_user_data_folder(std::string_view data_folder);

}  // namespace pelmor::webview
