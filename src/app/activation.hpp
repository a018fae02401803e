#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/shell_context.hpp"
#include "commands/managed_state.hpp"
#include "core/json/json.hpp"

// The hand-off between a later launch and the running instance: the payload a second launch
// sends over the activation pipe, and what the running instance makes of launch arguments.
namespace pelmor::app {

// Every character that is not an ASCII letter or digit becomes one "-" (a character of several
// bytes becomes one "-"; bytes that are not UTF-8 each become one).
std::string sanitize_app_identifier(std::string_view identifier);

// "Local\{sanitised}-single-instance": per Windows session.
std::string single_instance_mutex_name();
// "\\.\pipe\{sanitised}-{session}-activation": pipes are machine-wide, so the session id keeps
// two users' instances apart.
std::string activation_pipe_name(std::uint32_t session_id);

struct ActivationPayload {
  std::string cwd;
  std::vector<std::string> args;

  friend bool operator==(const ActivationPayload&, const ActivationPayload&) = default;

  static auto json_record() {
    using R = ActivationPayload;
    return json::record("ActivationPayload", json::required("cwd", &R::cwd),
                        json::required("args", &R::args));
  }
};

// The route the settings intent opens.
inline constexpr std::string_view kSettingsRoute = "/app/settings/app";

struct ShowMainWindow {
  friend bool operator==(const ShowMainWindow&, const ShowMainWindow&) = default;
};
struct OpenSettings {
  friend bool operator==(const OpenSettings&, const OpenSettings&) = default;
};
struct Autostart {
  friend bool operator==(const Autostart&, const Autostart&) = default;
};
struct ProtocolUrl {
  std::string url;
  friend bool operator==(const ProtocolUrl&, const ProtocolUrl&) = default;
};
using ActivationIntent = std::variant<ShowMainWindow, OpenSettings, Autostart, ProtocolUrl>;

// "--open-settings" anywhere wins; a single "--autostart" is Autostart; a single argument
// starting with "pelmor:" or "pelmorhq:" (case-sensitive) is a URL; anything else shows.
ActivationIntent activation_intent_from_args(const std::vector<std::string>& args);

// An autostart launch: its own intent is Autostart ("--autostart" its only argument). Setup's
// activation step and its window-state step both use this one rule.
bool is_autostart_launch(const std::vector<std::string>& args);

// Whether a URL of the program's schemes asks to open the program: its host, else its path
// without leading and trailing "/", equals "open" ignoring ASCII case. A text that does not parse
// as a URL of the schemes "pelmor" or "pelmorhq" asks nothing.
bool url_asks_to_open(std::string_view url);

// Decodes the bytes a client wrote: "Invalid activation payload: {}" when they do not read.
base::Result<ActivationPayload, std::string> decode_activation_payload(std::string_view bytes);
// Compact JSON, keys in the order cwd, args.
std::string encode_activation_payload(const ActivationPayload& payload);

// Main thread. Shows and focuses "main", announces it, updates the presence and, with a route,
// navigates the web view there.
void show_main_window_for_activation(const commands::AppHandle& app,
                                     std::optional<std::string_view> route);
// Main thread.
void apply_activation_intent(const commands::AppHandle& app, const ActivationIntent& intent);
// Any thread: carries the intent to the main thread, retrying for 2 s while it is refused.
void dispatch_activation_intent(const commands::AppHandle& app, const ActivationIntent& intent);

// The program's own launch arguments (after the program path), as setup applies them.
struct LaunchArguments {
  std::vector<std::string> args;
};

}  // namespace pelmor::app
