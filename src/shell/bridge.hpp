#pragma once

// The bridge between the front end and the back end. One request handler serves both the web
// view's resource hook and the host test server: pages come from http://pelmor.localhost/, and a
// command is a POST to http://ipc.localhost/<command> with its JSON arguments and the calling
// window's label. Only the program's own page may call: a request whose Origin is not exactly the
// page origin, or that comes from a web view showing anything else, is refused with 403 and
// nothing runs.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/command_table.hpp"
#include "core/base/result.hpp"
#include "core/windows/shell.hpp"

namespace pelmor::bridge {

inline constexpr std::string_view kPageOrigin = "http://pelmor.localhost";
inline constexpr std::string_view kIpcOrigin = "http://ipc.localhost";
// The header that carries the calling window's label.
inline constexpr std::string_view kWindowHeader = "Pelmor-Window";

struct Header {
  std::string name;
  std::string value;
  friend bool operator==(const Header&, const Header&) = default;
};

struct Request {
  std::string method;
  std::string url;  // absolute: scheme, host, path and query
  std::vector<Header> headers;
  std::string body;
  // The header's value (names compare without case), or nullopt.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::vector<Header> headers;
  std::string body;
  std::optional<std::string_view> header(std::string_view name) const;
};

// The statuses of a command call.
inline constexpr int kStatusReply = 200;
inline constexpr int kStatusCommandError = 400;  // the body is the error's JSON
inline constexpr int kStatusForbidden = 403;     // the origin or the access-control list
inline constexpr int kStatusNotFound = 404;
inline constexpr int kStatusMethodNotAllowed = 405;
inline constexpr int kStatusRefused =
    422;  // the dispatcher refused the call; the body a JSON string

// The page a web view shows; each navigation starts a new generation, so a reply that arrives
// after its page has gone is dropped rather than handed to the next page.
class ViewState {
 public:
  explicit ViewState(std::string label) : label_(std::move(label)) {}
  const std::string& label() const { return label_; }
  // The origin of the page shown now ("scheme://host[:port]").
  std::string origin() const;
  std::uint64_t generation() const { return generation_.load(); }
  void navigated(std::string_view url);

 private:
  std::string label_;
  mutable std::mutex mutex_;
  std::string origin_;
  std::atomic<std::uint64_t> generation_{0};
};

// The origin of an absolute URL: lower-case scheme and host with any port, no path.
std::string origin_of(std::string_view url);

// A built-in command call as the permission check sees it.
struct BuiltInCall {
  std::string_view command;  // "plugin:<module>|<command>"
  std::string_view window;
  std::string_view webview;
  bool local = true;  // from the program's own page
};
using PermissionCheck = std::function<base::Result<void, std::string>(const BuiltInCall&)>;

// Serves the front end's files: the response for a path of the page origin, or nullopt when no
// asset has that path.
using AssetServer = std::function<std::optional<Response>(std::string_view path)>;

struct AppIdentity {
  std::string name;
  std::string version;
  std::string identifier;
};

class Bridge {
 public:
  using Reply = std::function<void(Response)>;

  // `shell` carries the title bar's window commands and the events; `post_to_main` runs a job on
  // the main thread (synchronous commands run there).
  Bridge(const commands::CommandTable& table, commands::AppHandle app, windows::Shell& shell,
         PermissionCheck check, AssetServer assets, AppIdentity identity,
         std::function<void(std::function<void()>)> post_to_main);

  // Answers the request through `reply`, at once or later from another thread; never after the
  // page that asked has gone.
  void handle(const Request& request, const std::shared_ptr<ViewState>& view, Reply reply);

  // The events a page listens to, by window label: name to listener ids.
  std::map<std::string, std::set<std::uint64_t>> listeners(std::string_view window) const;

 private:
  Response built_in(std::string_view command, std::string_view window, const std::string& body);
  void dispatch(std::string command, std::string window, const std::string& body,
                const std::shared_ptr<ViewState>& view, Reply reply);

  const commands::CommandTable& table_;
  commands::AppHandle app_;
  windows::Shell& shell_;
  PermissionCheck check_;
  AssetServer assets_;
  AppIdentity identity_;
  std::function<void(std::function<void()>)> post_to_main_;

  mutable std::mutex mutex_;
  std::uint64_t next_listener_ = 1;
  std::map<std::string, std::map<std::string, std::set<std::uint64_t>>, std::less<>> listeners_;
};

// The command name of an IPC path ("/open_url" gives "open_url", percent escapes decoded);
// nullopt for a path that is not one command name.
std::optional<std::string> command_of_path(std::string_view path);

}  // namespace pelmor::bridge
