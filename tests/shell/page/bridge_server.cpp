// The bridge's host test server: the program's whole command table over a simulated machine, the
// bridge the program makes, and the headless shell that records what the page asks of its window,
// served over HTTP on 127.0.0.1 so a real browser can load the page.
//
//   pelmor_bridge_server --machine IMAGE.json
//
// It prints "listening on http://127.0.0.1:PORT" once it serves, and ends when standard input
// does. A request whose target is an absolute URL, or that carries the original URL in the
// "Pelmor-Url" header (what a browser's request router sets), goes to the bridge as a request for
// that URL; the reply's status, headers and body come back unchanged. The window's web view is the
// page that http://pelmor.localhost/ serves: each load of the page is a new navigation.
//
// What the test drives besides the page, on plain paths of the server:
//   POST /control/emit       {"event": NAME, "payload": JSON}: the program emits the event
//   GET  /control/events     the events the window's web view was handed, in order, as
//                            [{"event": NAME, "payload": JSON}, ...]
//   GET  /control/operations the shell's recorded window operations, ["minimize main", ...]
// The web view of a browser cannot receive the shell's messages, so the test takes the events
// from here and hands them to the page as the web view's messages would.
#include <stdlib.h>

#include <asio.hpp>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/app_bridge.hpp"
#include "app/install.hpp"
#include "app/shell_context.hpp"
#include "commands/command_table.hpp"
#include "context/context.hpp"
#include "core/events.hpp"
#include "core/json/parse.hpp"
#include "core/json/value.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/shell_events.hpp"
#include "core/windows/sim/sim_dns_probes.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "shell/bridge.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/web_view_rules.hpp"

namespace {

using namespace pelmor;
using asio::ip::tcp;

constexpr std::size_t kHeaderLimit = 64 * 1024;
constexpr std::size_t kBodyLimit = 16 * 1024 * 1024;
// A reply the bridge never gives (one dropped for a page that has gone) ends the exchange here.
constexpr auto kReplyLimit = std::chrono::seconds(20);
constexpr std::string_view kUrlHeader = "Pelmor-Url";

struct HttpRequest {
  std::string method, target;
  std::vector<bridge::Header> headers;
  std::string body;
};

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return std::string(text);
}

std::optional<HttpRequest> read_request(tcp::socket& socket) {
  asio::streambuf buffer(kHeaderLimit + kBodyLimit);
  asio::error_code error;
  const std::size_t head_size = asio::read_until(socket, buffer, "\r\n\r\n", error);
  if (error || head_size > kHeaderLimit) return std::nullopt;
  std::string head(asio::buffers_begin(buffer.data()),
                   asio::buffers_begin(buffer.data()) + static_cast<std::ptrdiff_t>(head_size));
  buffer.consume(head_size);

  HttpRequest request;
  std::size_t line_end = head.find("\r\n");
  const std::string line = head.substr(0, line_end);
  const std::size_t first = line.find(' ');
  const std::size_t second = line.find(' ', first + 1);
  if (first == std::string::npos || second == std::string::npos) return std::nullopt;
  request.method = line.substr(0, first);
  request.target = line.substr(first + 1, second - first - 1);
  std::size_t length = 0;
  for (std::size_t at = line_end + 2; at < head.size();) {
    const std::size_t end = head.find("\r\n", at);
    if (end == std::string::npos || end == at) break;
    const std::string field = head.substr(at, end - at);
    at = end + 2;
    const std::size_t colon = field.find(':');
    if (colon == std::string::npos) return std::nullopt;
    bridge::Header header{trim(field.substr(0, colon)), trim(field.substr(colon + 1))};
    if (lower(header.name) == "content-length") {
      try {
        length = std::stoul(header.value);
      } catch (...) {
        return std::nullopt;
      }
      if (length > kBodyLimit) return std::nullopt;
    }
    if (lower(header.name) == "transfer-encoding") return std::nullopt;  // not spoken here
    request.headers.push_back(std::move(header));
  }
  if (buffer.size() < length) {
    asio::read(socket, buffer, asio::transfer_exactly(length - buffer.size()), error);
    if (error) return std::nullopt;
  }
  request.body.assign(asio::buffers_begin(buffer.data()),
                      asio::buffers_begin(buffer.data()) + static_cast<std::ptrdiff_t>(length));
  return request;
}

void write_response(tcp::socket& socket, const bridge::Response& response) {
  std::string text = "HTTP/1.1 " + std::to_string(response.status) + " " +
                     std::string(webview::reason_phrase(response.status)) + "\r\n";
  for (const bridge::Header& header : response.headers) {
    if (lower(header.name) == "content-length" || lower(header.name) == "connection") continue;
    text += header.name + ": " + header.value + "\r\n";
  }
  text += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  text += "Connection: close\r\n\r\n";
  text += response.body;
  asio::error_code error;
  asio::write(socket, asio::buffer(text), error);
  socket.shutdown(tcp::socket::shutdown_both, error);
}

bridge::Response json_reply(int status, std::string body) {
  return {status, {{"Content-Type", "application/json"}}, std::move(body)};
}

class Server {
 public:
  Server(windows::sim::SimShell& shell, bridge::Bridge& bridge, core::EventSink& events)
      : shell_(shell),
        bridge_(bridge),
        events_(events),
        view_(std::make_shared<bridge::ViewState>("main")) {
    view_->navigated(std::string(bridge::kPageOrigin) + "/");
  }

  void serve(tcp::socket socket) {
    std::optional<HttpRequest> request = read_request(socket);
    if (!request) {
      write_response(socket, {400, {}, "The request does not read"});
      return;
    }
    std::optional<std::string> url;
    if (request->target.starts_with("http://")) {
      url = request->target;
    } else {
      for (const bridge::Header& header : request->headers) {
        if (lower(header.name) == lower(kUrlHeader)) url = header.value;
      }
    }
    write_response(socket, url ? to_bridge(*request, *url) : control(*request));
  }

 private:
  bridge::Response to_bridge(const HttpRequest& http, const std::string& url) {
    bridge::Request request{http.method, url, {}, http.body};
    for (const bridge::Header& header : http.headers) {
      if (lower(header.name) != lower(kUrlHeader)) request.headers.push_back(header);
    }
    // A load of the page is a navigation of the window's web view: replies to the page before
    // it are dropped.
    const std::string origin = bridge::origin_of(url);
    const std::string path = url.substr(std::min(url.size(), origin.size()));
    if (origin == bridge::kPageOrigin && http.method == "GET" &&
        (path.empty() || path == "/" || path.starts_with("/?") || path == "/index.html")) {
      view_->navigated(url);
    }
    auto answer = std::make_shared<std::promise<bridge::Response>>();
    std::future<bridge::Response> replied = answer->get_future();
    bridge_.handle(request, view_,
                   [answer](bridge::Response response) { answer->set_value(std::move(response)); });
    if (replied.wait_for(kReplyLimit) != std::future_status::ready) {
      return {504, {{"Content-Type", "text/plain"}}, "The bridge gave no reply"};
    }
    return replied.get();
  }

  bridge::Response control(const HttpRequest& request) {
    const std::string path = request.target.substr(0, request.target.find('?'));
    if (request.method == "POST" && path == "/control/emit") {
      auto body = json::parse_value(request.body);
      if (!body || !body->is_object() || !body->contains("event") ||
          !body->at("event").is_string()) {
        return json_reply(400, R"("expected {\"event\": NAME, \"payload\": JSON}")");
      }
      const json::Value payload = body->contains("payload") ? body->at("payload") : json::Value();
      auto emitted = events_.emit(body->at("event").get<std::string>(), payload.dump());
      if (!emitted) return json_reply(400, json::Value(emitted.error()).dump());
      return {204, {}, ""};
    }
    if (request.method == "GET" && path == "/control/events") {
      std::string body = "[";
      if (windows::RecordingWebView* view = shell_.recording_web_view("main")) {
        for (const auto& delivered : view->events()) {
          if (body.size() > 1) body += ",";
          body += R"({"event":)" + json::Value(delivered.name).dump() + R"(,"payload":)" +
                  (delivered.payload.empty() ? std::string("null") : delivered.payload) + "}";
        }
      }
      return json_reply(200, body + "]");
    }
    if (request.method == "GET" && path == "/control/operations") {
      return json_reply(200, json::Value(shell_.operations()).dump());
    }
    return {404, {{"Content-Type", "text/plain"}}, "Not found"};
  }

  windows::sim::SimShell& shell_;
  bridge::Bridge& bridge_;
  core::EventSink& events_;
  std::shared_ptr<bridge::ViewState> view_;
};

int usage() {
  std::fputs("usage: pelmor_bridge_server --machine IMAGE.json\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() != 2 || args[0] != "--machine") return usage();
  auto loaded = windows::sim::SimMachine::from_image_file(args[1]);
  if (!loaded) {
    std::fprintf(stderr, "pelmor_bridge_server: %s\n", loaded.error().c_str());
    return 2;
  }
  // Everything made here lives as long as the process, which ends without tearing it down.
  static windows::sim::SimMachine sim = std::move(*loaded);
  static runtime::Runtime runtime;
  static commands::CommandTable table(runtime);
  static commands::AppHandle app;
  windows::sim::SimShell& shell = sim.shell();

  std::string pattern =
      (std::filesystem::temp_directory_path() / "pelmor-bridge-server-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("pelmor_bridge_server: mkdtemp");
    return 1;
  }
  static const std::filesystem::path data_folder = pattern;

  app.state().manage(std::shared_ptr<windows::Machine>(&sim.machine(), [](windows::Machine*) {}));
  app.state().manage<windows::DatagramTransport>(
      std::make_shared<windows::sim::SimDatagramTransport>(sim.network_interfaces()));
  auto events = std::make_shared<core::ShellEventSink>(shell);
  app.state().manage<core::EventSink>(events);
  std::vector<std::string> failures = context::install_app_context(app, runtime, data_folder);
  for (std::string& failure : app::install_program(table, app)) failures.push_back(failure);
  for (const std::string& failure : failures) {
    std::fprintf(stderr, "pelmor_bridge_server: installation failed: %s\n", failure.c_str());
  }
  // The account row of start-up runs to its end first, as pelmorctl runs it: the page finds the
  // session and flag services published (signed out).
  if (const app::StartupHooks hooks = app::program_startup_hooks(table); hooks.auth_startup) {
    (void)runtime::block_on(runtime, hooks.auth_startup(app));
  }

  static const app::ShellContext shell_context =
      app::build_shell_context(assets::embedded_front_end());
  // The window stays when its close button is pressed (the program hides it to the tray), so the
  // page keeps its session; the request is recorded all the same.
  shell.set_window_event_handler([](windows::WindowEvent& event) {
    if (event.kind == windows::WindowEventKind::kCloseRequested) event.prevent_close = true;
  });
  static std::unique_ptr<bridge::Bridge> bridge = app::make_app_bridge(
      table, app, shell, shell_context,
      [&shell](std::function<void()> job) { (void)shell.run_on_main(std::move(job)); });
  static Server server(shell, *bridge, *events);

  static asio::io_context io;
  static tcp::acceptor acceptor(io);
  asio::error_code error;
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  acceptor.open(endpoint.protocol(), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    std::fprintf(stderr, "pelmor_bridge_server: cannot listen: %s\n", error.message().c_str());
    return 1;
  }
  const unsigned port = acceptor.local_endpoint().port();

  std::thread([port, &shell] {
    shell.wait_for_loop();
    std::printf("listening on http://127.0.0.1:%u\n", port);
    std::fflush(stdout);
    for (;;) {
      tcp::socket socket(io);
      asio::error_code accepted;
      acceptor.accept(socket, accepted);
      if (accepted) continue;
      std::thread([socket = std::move(socket)]() mutable {
        server.serve(std::move(socket));
      }).detach();
    }
  }).detach();
  std::thread([&shell] {
    for (std::string line; std::getline(std::cin, line);) {
    }
    shell.request_exit(0);
  }).detach();

  const int code = shell.run();
  std::error_code removed;
  std::filesystem::remove_all(data_folder, removed);
  std::fflush(nullptr);
  std::_Exit(code);
}
