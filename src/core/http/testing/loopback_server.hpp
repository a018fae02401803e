#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for tests of the HTTP client and of everything that
// talks to a web service. A test scripts what it answers (statuses, fields, bodies, framing,
// delays, dropped connections) and reads back every request it received. It runs on a thread of
// its own, on a port the system picks, and stops when destroyed.
//
//   auto server = LoopbackServer::start().value();
//   server->route("/health", ScriptedResponse::text(200, "ok"));
//   server->enqueue(ScriptedResponse::text(503, "busy"));  // the next request, whatever its path
//   ... client.send({.url = server->url("/health")}) ...
//   EXPECT_EQ(server->requests().at(0).method, "GET");

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/http/http_client.hpp"

namespace pelmor::http::testing {

// Keeps the responses that carry it from going out until the test releases it, so the test
// decides what its client does while a request is under way instead of hoping a delay is long
// enough. The request is recorded before it is held. Once released it stays released; stopping
// the server also ends the wait (the connection is closed without an answer).
class ResponseHold {
 public:
  void release();
  bool released() const;

  // For the server: `wake` is called once when the hold is released (on the releasing thread),
  // unless the ticket is forgotten first. Nothing when it is released already.
  std::optional<std::uint64_t> on_release(std::function<void()> wake);
  void forget(std::uint64_t ticket);

 private:
  mutable std::mutex mutex_;
  bool released_ = false;
  std::uint64_t next_ticket_ = 0;
  std::map<std::uint64_t, std::function<void()>> waiting_;
};

struct ScriptedResponse {
  // How the body is delimited on the wire.
  enum class Framing {
    kContentLength,  // a Content-Length field (unless the script gives its own)
    kChunked,        // Transfer-Encoding: chunked, in pieces of `chunk_size` bytes
    kClose,          // no length: the body ends when the server closes the connection
  };
  // Where the server breaks the connection off instead of finishing the response.
  enum class Drop { kNone, kBeforeHeaders, kAfterHeaders, kMidBody };

  int status = 200;
  HttpHeaders headers;
  std::string body;
  Framing framing = Framing::kContentLength;
  std::size_t chunk_size = 0;  // 0: the whole body (or each half of it) in one chunk
  // Waits before the status line, and between the two halves of the body.
  std::chrono::milliseconds delay_before_headers{0};
  std::chrono::milliseconds delay_mid_body{0};
  Drop drop = Drop::kNone;
  // Closes the connection after this response, saying so with "Connection: close".
  bool close_after = false;
  // Closes the connection after this response without saying so, as a server whose idle
  // timer ran out would.
  bool close_silently_after = false;
  // Written as it is instead of a response, then the connection is closed.
  std::optional<std::string> raw;
  // Held, before the delay and before anything is written, until this is released.
  std::shared_ptr<ResponseHold> hold;

  static ScriptedResponse text(int status, std::string body);
  static ScriptedResponse redirect(int status, std::string location);
};

struct RecordedRequest {
  std::string method;
  std::string target;   // as it came on the request line ("/a?b", or a full URL via a proxy)
  std::string version;  // "HTTP/1.1"
  HttpHeaders headers;
  std::string body;            // with any chunked framing removed
  std::size_t connection = 0;  // which accepted connection carried it, from 1
};

struct LoopbackServerOptions {
  // Persistent connections (HTTP/1.1 keep-alive); off closes each after its response.
  bool keep_alive = true;
};

class LoopbackServer {
 public:
  // Binds 127.0.0.1 on an ephemeral port and starts serving.
  static base::Result<std::unique_ptr<LoopbackServer>, std::string> start(
      LoopbackServerOptions options = {});
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:PORT" followed by `target`.
  std::string url(std::string_view target = "/") const;

  // Every request whose path (the target up to any "?") is `path` gets `response`; a later
  // route for the same path replaces the earlier one.
  void route(std::string path, ScriptedResponse response);
  // The next request gets `response`, ahead of the routes; queued responses go out in order.
  // A request that neither a queued response nor a route answers gets 404.
  void enqueue(ScriptedResponse response);
  // Answers what the queue and the routes leave: the handler sees each such request (before it
  // is recorded) on the server's thread and gives its response, or nothing for a 404. A later
  // handler replaces the earlier one; an empty one removes it.
  using RequestHandler = std::function<std::optional<ScriptedResponse>(const RecordedRequest&)>;
  void handle(RequestHandler handler);

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  // Waits until at least `count` requests have arrived; false when `limit` passed first.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const;
  std::size_t connections_accepted() const;

  // Closes every connection and ends the server's thread; pending delays end at once. Also
  // done by the destructor.
  void stop();

  struct State;

 private:
  explicit LoopbackServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// A port on 127.0.0.1 that listens but whose queue of connections is full, so a connect to it
// hangs in the TCP handshake: what a client sees of an unreachable server, without sending
// anything beyond the loopback interface.
class StalledListener {
 public:
  static base::Result<std::unique_ptr<StalledListener>, std::string> start();
  ~StalledListener();
  StalledListener(const StalledListener&) = delete;
  StalledListener& operator=(const StalledListener&) = delete;

  std::uint16_t port() const;
  std::string url(std::string_view target = "/") const;

  struct State;

 private:
  explicit StalledListener(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace pelmor::http::testing
