#include "shell/bridge.hpp"

#include <cctype>

#include "commands/invoke.hpp"
#include "core/json/parse.hpp"
#include "core/log/log.hpp"

namespace pelmor::bridge {
namespace {

constexpr std::string_view kBridgeTarget = "pelmor::shell::bridge";
constexpr std::string_view kPluginPrefix = "plugin:";

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::optional<std::string_view> find_header(const std::vector<Header>& headers,
                                            std::string_view name) {
  for (const Header& header : headers) {
    if (same_name(header.name, name)) return std::string_view(header.value);
  }
  return std::nullopt;
}

// Only the page origin is ever named to the browser as allowed.
std::vector<Header> cors_headers() {
  return {{"Access-Control-Allow-Origin", std::string(kPageOrigin)},
          {"Access-Control-Allow-Headers", "Content-Type, " + std::string(kWindowHeader)},
          {"Access-Control-Allow-Methods", "POST"},
          {"Vary", "Origin"}};
}

Response json_response(int status, std::string body) {
  Response response{status, cors_headers(), std::move(body)};
  response.headers.push_back({"Content-Type", "application/json"});
  return response;
}

Response text_response(int status, std::string_view text) {
  return {status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::string(text)};
}

Response refusal(int status, std::string_view message) {
  return json_response(status, json::Value(std::string(message)).dump());
}

// "http://host/path?query" split into its origin and its path (without the query).
std::pair<std::string, std::string> split_url(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {"", ""};
  const std::size_t path_start = url.find_first_of("/?#", scheme + 3);
  std::string path =
      path_start == std::string_view::npos
          ? "/"
          : std::string(url.substr(path_start, url.find_first_of("?#", path_start) - path_start));
  if (path.empty() || path[0] != '/') path.insert(path.begin(), '/');
  return {origin_of(url), path};
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string_view> Request::header(std::string_view name) const {
  return find_header(headers, name);
}

std::optional<std::string_view> Response::header(std::string_view name) const {
  return find_header(headers, name);
}

std::string origin_of(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return "";
  const std::size_t end = url.find_first_of("/?#", scheme + 3);
  std::string origin(url.substr(0, end));
  for (char& c : origin) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return origin;
}

std::string ViewState::origin() const {
  std::lock_guard lock(mutex_);
  return origin_;
}

void ViewState::navigated(std::string_view url) {
  std::lock_guard lock(mutex_);
  origin_ = origin_of(url);
  generation_.fetch_add(1);
}

std::optional<std::string> command_of_path(std::string_view path) {
  if (path.size() < 2 || path[0] != '/') return std::nullopt;
  std::string name;
  for (std::size_t i = 1; i < path.size(); ++i) {
    char c = path[i];
    if (c == '%') {
      if (i + 2 >= path.size()) return std::nullopt;
      const int high = hex_digit(path[i + 1]);
      const int low = hex_digit(path[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      c = static_cast<char>(high * 16 + low);
      i += 2;
    } else if (c == '/') {
      return std::nullopt;
    }
    // No command name holds a control character or, decoded, another path step.
    if (static_cast<unsigned char>(c) < 0x20 || c == '/') return std::nullopt;
    name += c;
  }
  return name;
}

Bridge::Bridge(const commands::CommandTable& table, commands::AppHandle app, windows::Shell& shell,
               PermissionCheck check, AssetServer assets, AppIdentity identity,
               std::function<void(std::function<void()>)> post_to_main)
    : table_(table),
      app_(std::move(app)),
      shell_(shell),
      check_(std::move(check)),
      assets_(std::move(assets)),
      identity_(std::move(identity)),
      post_to_main_(std::move(post_to_main)) {}

void Bridge::handle(const Request& request, const std::shared_ptr<ViewState>& view, Reply reply) {
  const auto [origin, path] = split_url(request.url);
  if (origin == kPageOrigin) {
    if (request.method != "GET" && request.method != "HEAD") {
      return reply(text_response(kStatusMethodNotAllowed, "Method not allowed"));
    }
    std::optional<Response> asset = assets_ ? assets_(path) : std::nullopt;
    if (!asset) return reply(text_response(kStatusNotFound, "Not found"));
    if (request.method == "HEAD") asset->body.clear();
    return reply(std::move(*asset));
  }
  if (origin != kIpcOrigin) return reply(text_response(kStatusNotFound, "Not found"));

  // The page's own origin, from a view that shows it: anything else runs nothing.
  const std::optional<std::string_view> caller = request.header("Origin");
  if (!caller || *caller != kPageOrigin || view == nullptr || view->origin() != kPageOrigin) {
    PELMOR_LOG_WARN(kBridgeTarget, "Refused an IPC request from another origin",
                    log::field("origin", std::string(caller.value_or(""))),
                    log::field("url", request.url));
    return reply(text_response(kStatusForbidden, "Forbidden"));
  }
  if (request.method == "OPTIONS") return reply(Response{204, cors_headers(), ""});
  if (request.method != "POST") {
    return reply(text_response(kStatusMethodNotAllowed, "Method not allowed"));
  }
  std::optional<std::string> command = command_of_path(path);
  if (!command) return reply(refusal(kStatusNotFound, "No command in the request's path"));
  // The window label the page sends must be the view's own: a page speaks only for itself.
  const std::optional<std::string_view> window = request.header(kWindowHeader);
  if (window && *window != view->label()) {
    return reply(refusal(kStatusForbidden, "The window label is not the caller's"));
  }

  if (command->starts_with(kPluginPrefix)) {
    const BuiltInCall call{*command, view->label(), view->label(), true};
    if (auto allowed = check_(call); !allowed) {
      return reply(refusal(kStatusForbidden, allowed.error()));
    }
    return reply(built_in(*command, view->label(), request.body));
  }
  dispatch(std::move(*command), view->label(), request.body, view, std::move(reply));
}

void Bridge::dispatch(std::string command, std::string window, const std::string& body,
                      const std::shared_ptr<ViewState>& view, Reply reply) {
  auto arguments = json::parse_value(body.empty() ? std::string_view("{}") : body);
  if (!arguments || !arguments->is_object()) {
    return reply(refusal(kStatusRefused, "The arguments must be a JSON object"));
  }
  // The reply goes to the page that asked, or nowhere: a page that navigated away meanwhile gets
  // nothing, and neither does the page after it.
  const std::uint64_t generation = view->generation();
  std::weak_ptr<ViewState> asked = view;
  auto shared_reply = std::make_shared<Reply>(std::move(reply));
  auto deliver = [asked, generation, shared_reply](Response response) {
    const std::shared_ptr<ViewState> current = asked.lock();
    if (current == nullptr || current->generation() != generation) {
      PELMOR_LOG_DEBUG(kBridgeTarget, "Dropped a reply to a page that has gone");
      return;
    }
    (*shared_reply)(std::move(response));
  };
  commands::InvokeCall call{
      command, std::move(*arguments), commands::CallSource{app_, std::move(window)},
      commands::ReplyChannel([deliver](commands::InvokeReply answer) {
        switch (answer.status) {
          case commands::ReplyStatus::kOk:
            return deliver(json_response(kStatusReply, std::move(answer.body)));
          case commands::ReplyStatus::kError:
            return deliver(json_response(kStatusCommandError, std::move(answer.body)));
          case commands::ReplyStatus::kRefused:
            return deliver(json_response(kStatusRefused, std::move(answer.body)));
        }
      })};
  // Synchronous commands run where they are dispatched: on the main thread.
  auto job = std::make_shared<commands::InvokeCall>(std::move(call));
  post_to_main_([this, job, deliver] {
    const std::string name = job->command;
    if (!table_.dispatch_invoke(std::move(*job))) {
      deliver(refusal(kStatusRefused, commands::command_not_found_text(name)));
    }
  });
}

Response Bridge::built_in(std::string_view command, std::string_view window,
                          const std::string& body) {
  auto arguments = json::parse_value(body.empty() ? std::string_view("{}") : body);
  if (!arguments || !arguments->is_object()) {
    return refusal(kStatusRefused, "The arguments must be a JSON object");
  }
  const std::string label(window);
  auto done = [](const windows::ShellResult& result) {
    if (!result)
      return json_response(kStatusCommandError, json::Value(result.error().display()).dump());
    return json_response(kStatusReply, "null");
  };
  if (command == "plugin:window|minimize") return done(shell_.minimize(label));
  if (command == "plugin:window|maximize") return done(shell_.maximize(label));
  if (command == "plugin:window|unmaximize") return done(shell_.unmaximize(label));
  if (command == "plugin:window|close") return done(shell_.request_close(label));
  if (command == "plugin:window|start_dragging") return done(shell_.start_dragging(label));
  if (command == "plugin:window|is_maximized" ||
      command == "plugin:window|internal_toggle_maximize") {
    auto maximized = shell_.is_maximized(label);
    if (!maximized) return done(base::Unexpected(maximized.error()));
    if (command == "plugin:window|is_maximized") {
      return json_response(kStatusReply, *maximized ? "true" : "false");
    }
    return done(*maximized ? shell_.unmaximize(label) : shell_.maximize(label));
  }
  if (command == "plugin:app|name")
    return json_response(kStatusReply, json::Value(identity_.name).dump());
  if (command == "plugin:app|version") {
    return json_response(kStatusReply, json::Value(identity_.version).dump());
  }
  if (command == "plugin:app|identifier") {
    return json_response(kStatusReply, json::Value(identity_.identifier).dump());
  }
  const json::Value& args = *arguments;
  auto text_argument = [&args](const char* key) -> std::optional<std::string> {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  if (command == "plugin:event|listen") {
    std::optional<std::string> event = text_argument("event");
    if (!event || event->empty()) return refusal(kStatusRefused, "missing field `event`");
    std::lock_guard lock(mutex_);
    const std::uint64_t id = next_listener_++;
    listeners_[label][*event].insert(id);
    return json_response(kStatusReply, std::to_string(id));
  }
  if (command == "plugin:event|unlisten") {
    std::optional<std::string> event = text_argument("event");
    auto id = args.find("eventId");
    if (!event || id == args.end() || !id->is_number_unsigned()) {
      return refusal(kStatusRefused, "missing field `event` or `eventId`");
    }
    std::lock_guard lock(mutex_);
    auto& by_event = listeners_[label];
    if (auto it = by_event.find(*event); it != by_event.end()) {
      it->second.erase(id->get<std::uint64_t>());
      if (it->second.empty()) by_event.erase(it);
    }
    return json_response(kStatusReply, "null");
  }
  if (command == "plugin:event|emit") {
    std::optional<std::string> event = text_argument("event");
    if (!event || event->empty()) return refusal(kStatusRefused, "missing field `event`");
    auto payload = args.find("payload");
    const std::string text = payload == args.end() ? "null" : payload->dump();
    return done(shell_.emit_to_all(*event, text));
  }
  return json_response(kStatusCommandError,
                       json::Value(std::string(command) + " is not provided by this shell").dump());
}

std::map<std::string, std::set<std::uint64_t>> Bridge::listeners(std::string_view window) const {
  std::lock_guard lock(mutex_);
  auto it = listeners_.find(window);
  if (it == listeners_.end()) return {};
  return it->second;
}

}  // namespace pelmor::bridge
