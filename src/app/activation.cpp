/*
 * Turns launch arguments into an intent and carries that intent out on the main window of the
 * running instance. The arguments become one of four variants. dispatch_activation_intent takes
 * the variant to the main thread, where apply_activation_intent shows the window, also opens the
 * settings route, or first tests a URL. The URL test uses a small parser here that keeps just the
 * scheme, host and path. A failure to show or navigate is logged and not returned, so callers
 * cannot tell whether the window came up.
 */
#include "app/activation.hpp"

#include <chrono>
#include <thread>

#include "app/hooks.hpp"
#include "app/visibility.hpp"
#include "core/base/unicode.hpp"
#include "core/log/format.hpp"
#include "core/log/log.hpp"

namespace pelmor::app {
namespace {

constexpr std::string_view kActivationTarget = "pelmor::app::activation";

bool is_ascii_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

using base::ascii_lower;
using base::equals_ignoring_ascii_case;

// The length of the UTF-8 sequence that starts with `lead`, or 1 for a byte that starts none.
std::size_t utf8_length(unsigned char lead) {
  // F5 to FF fail this test and give 1 in the next one. C0 and C1, which could only start overlong
  // forms, and the continuation bytes 80 to BF reach the last return.
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

// What of a URL of the program's schemes decides whether it asks to open.
struct ParsedUrl {
  std::string scheme;  // lower case
  std::optional<std::string> host;
  std::string path;
};

// Code points WHATWG forbids in an opaque host.
bool forbidden_host_char(char c) {
  switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

std::optional<ParsedUrl> parse_url(std::string_view text) {
  // Leading and trailing C0 controls and spaces are stripped; tabs and newlines inside removed.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string input;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  }
  const std::size_t colon = input.find(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  ParsedUrl url;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = input[i];
    const bool ok =
        i == 0 ? is_ascii_alnum(static_cast<unsigned char>(c)) && !(c >= '0' && c <= '9')
               : is_ascii_alnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    if (!ok) return std::nullopt;
    url.scheme.push_back(ascii_lower(c));
  }
  std::string_view rest = std::string_view(input).substr(colon + 1);
  // The query and the fragment play no part.
  rest = rest.substr(0, std::min(rest.find('?'), rest.find('#')));
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    // User information ends at the last "@", so "a@b@open" leaves "open".
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    // The port is checked and then dropped. An empty one passes, so "open:" has host "open". With
    // "a:b:1" the host is "a:b", which the next loop refuses for its colon.
    if (const std::size_t port = authority.rfind(':'); port != std::string_view::npos) {
      host = authority.substr(0, port);
      for (char c : authority.substr(port + 1)) {
        if (c < '0' || c > '9') return std::nullopt;
      }
    }
    for (char c : host) {
      if (forbidden_host_char(c)) return std::nullopt;
    }
    url.host = std::string(host);
  }
  url.path = std::string(rest);
  return url;
}

// Gives a missing shell or web view the same error type that shell calls return, so one log path
// serves both cases.
windows::WindowsError no_window_error() {
  return windows::WindowsError(windows::hresult_from_win32(windows::kErrorInvalidWindowHandle),
                               "The main window does not exist");
}

}  // namespace

std::string sanitize_app_identifier(std::string_view identifier) {
  std::string out;
  for (std::size_t i = 0; i < identifier.size();) {
    const auto c = static_cast<unsigned char>(identifier[i]);
    if (is_ascii_alnum(c)) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    out.push_back('-');
    // Steps over the whole sequence, so "é" (C3 A9) moves i by 2 and adds one "-". The min keeps a
    // sequence cut short by the end of the text from moving i past it.
    i += c < 0x80 ? 1 : std::min(utf8_length(c), identifier.size() - i);
  }
  return out;
}

// Windows allows a backslash in a mutex name only after the namespace prefix, so the identifier is
// sanitised before it is put in.
std::string single_instance_mutex_name() {
  return fmt::format("Local\\{}-single-instance", sanitize_app_identifier(kAppIdentifier));
}

std::string activation_pipe_name(std::uint32_t session_id) {
  return fmt::format("\\\\.\\pipe\\{}-{}-activation", sanitize_app_identifier(kAppIdentifier),
                     session_id);
}

ActivationIntent activation_intent_from_args(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--open-settings") return OpenSettings{};
  }
  // The count must be exactly one: "--autostart" with a second argument shows the window. The
  // prefix test only sorts out URLs and url_asks_to_open parses them later, so "pelmor:x" becomes
  // a ProtocolUrl here and is refused there.
  if (args.size() == 1) {
    const std::string& only = args.front();
    if (only == "--autostart") return Autostart{};
    if (only.starts_with("pelmor:") || only.starts_with("pelmorhq:")) return ProtocolUrl{only};
  }
  return ShowMainWindow{};
}

bool is_autostart_launch(const std::vector<std::string>& args) {
  return std::holds_alternative<Autostart>(activation_intent_from_args(args));
}

bool url_asks_to_open(std::string_view text) {
  const auto url = parse_url(text);
  if (!url || (url->scheme != "pelmor" && url->scheme != "pelmorhq")) return false;
  if (url->host && equals_ignoring_ascii_case(*url->host, "open")) return true;
  std::string_view path = url->path;
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  return equals_ignoring_ascii_case(path, "open");
}

base::Result<ActivationPayload, std::string> decode_activation_payload(std::string_view bytes) {
  auto payload = json::from_text<ActivationPayload>(bytes);
  if (!payload) {
    return base::Unexpected(fmt::format("Invalid activation payload: {}", payload.error().message));
  }
  return std::move(*payload);
}

std::string encode_activation_payload(const ActivationPayload& payload) {
  // Texts and a list of texts always encode.
  return json::to_text(payload).value();
}

// The order matters: with no window, or when show fails, it returns before visibility is
// announced, so listeners are not told of a window that did not appear. A failed focus is ignored.
void show_main_window_for_activation(const commands::AppHandle& app,
                                     std::optional<std::string_view> route) {
  windows::Shell* shell = app_shell(app);
  if (shell == nullptr || !shell->has_window(kMainWindow)) {
    PELMOR_LOG_WARN(kActivationTarget, "Main window unavailable during activation");
    return;
  }
  if (auto shown = shell->show(kMainWindow); !shown) {
    PELMOR_LOG_WARN(kActivationTarget, "Failed to show main window during activation",
                    log::field("error", shown.error().display()));
    return;
  }
  (void)shell->focus(kMainWindow);
  emit_app_visibility_changed(app, true);
  // The hook may be unset. That is logged as a skipped step, and the navigation below still runs.
  if (const auto& update = startup_hooks(app).update_presence_mode) {
    update(app, "visible");
  } else {
    log_hook_skipped("update_presence_mode");
  }
  if (!route) return;
  // The JSON text of the route serves as a JavaScript string literal, so quotes and backslashes in
  // it arrive escaped. The settings route gives window.location.href = "/app/settings/app".
  const std::string script =
      fmt::format("window.location.href = {}", json::to_text(std::string(*route)).value());
  windows::WebViewHost* view = shell->web_view(kMainWindow);
  auto ran = view != nullptr ? view->evaluate_script(script)
                             : windows::ShellResult(base::Unexpected(no_window_error()));
  if (!ran) {
    PELMOR_LOG_WARN(kActivationTarget, "Failed to navigate main window during activation",
                    log::field("error", ran.error().display()), log::field("route", *route));
  }
}

// Autostart has no branch here, so it leaves the window as it is.
void apply_activation_intent(const commands::AppHandle& app, const ActivationIntent& intent) {
  if (std::holds_alternative<ShowMainWindow>(intent)) {
    show_main_window_for_activation(app, std::nullopt);
  } else if (std::holds_alternative<OpenSettings>(intent)) {
    show_main_window_for_activation(app, kSettingsRoute);
  } else if (const auto* url = std::get_if<ProtocolUrl>(&intent)) {
    // An accepted URL shows the window without a route, so no part of its text reaches the web
    // view.
    if (url_asks_to_open(url->url)) {
      show_main_window_for_activation(app, std::nullopt);
    } else {
      PELMOR_LOG_WARN(kActivationTarget, "Ignoring unsupported protocol activation",
                      log::field("url", url->url));
    }
  }
}

// Blocks the calling thread while it retries, and gives up with a warning.
void dispatch_activation_intent(const commands::AppHandle& app, const ActivationIntent& intent) {
  const auto start = std::chrono::steady_clock::now();
  windows::Shell* shell = app_shell(app);
  for (;;) {
    // The job holds its own copies of app and intent, so it does not depend on the caller's
    // references when it runs.
    windows::ShellResult accepted =
        shell != nullptr
            ? shell->run_on_main([app, intent] { apply_activation_intent(app, intent); })
            : windows::ShellResult(base::Unexpected(no_window_error()));
    if (accepted) return;
    // Checked after an attempt, so at least one is made. With 50 ms pauses, 2 s allows about 40.
    // The steady clock keeps changes to the system time out of the limit.
    if (std::chrono::steady_clock::now() - start >= std::chrono::seconds(2)) {
      PELMOR_LOG_WARN(kActivationTarget, "Failed to dispatch activation intent to main thread",
                      log::field("error", accepted.error().display()));
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace pelmor::app
