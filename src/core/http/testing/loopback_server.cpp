#include "core/http/testing/loopback_server.hpp"

#include <array>
#include <asio/buffer.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/http/exchange.hpp"

namespace pelmor::http::testing {

namespace {

using asio::awaitable;
using asio::ip::tcp;
using base::Unexpected;

// When the head outgrows this, async_read_until ends with not_found, and the client gets a 400.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
// Checked against a declared Content-Length and against each chunk's size before those bytes are
// read.
constexpr std::size_t kMaxBodyBytes = 64 * 1024 * 1024;

// Waits on an operation without throwing; `ec` holds how it ended.
auto with(asio::error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

// Strips blanks and tabs at both ends only: " a b " becomes "a b", and text of nothing but blanks
// becomes empty.
std::string_view trim(std::string_view text) {
  auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Accepts the text only if all of it is digits of `base`: "1a" in base 16 gives 26, while "",
// "-1", "12x" and a number too large for size_t give nothing.
std::optional<std::size_t> parse_size(std::string_view text, int base) {
  std::size_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

// The request line and header fields of `head` (without the blank line that ends it).
std::optional<RecordedRequest> parse_head(std::string_view head) {
  RecordedRequest request;
  auto line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  auto first_space = line.find(' ');
  // The target runs from the first space to the last, so "GET /a b HTTP/1.1" is recorded with the
  // target "/a b". A line with a single space has no room for a target and is refused.
  auto last_space = line.rfind(' ');
  if (first_space == std::string_view::npos || first_space == last_space) return std::nullopt;
  request.method = std::string(line.substr(0, first_space));
  request.target = std::string(line.substr(first_space + 1, last_space - first_space - 1));
  request.version = std::string(line.substr(last_space + 1));
  if (!request.version.starts_with("HTTP/1.") || request.target.empty()) return std::nullopt;

  std::string_view rest = line_end == std::string_view::npos ? "" : head.substr(line_end + 2);
  while (!rest.empty()) {
    auto end = rest.find("\r\n");
    std::string_view field = rest.substr(0, end);
    rest = end == std::string_view::npos ? "" : rest.substr(end + 2);
    auto colon = field.find(':');
    // A field without a colon, or with nothing before it, makes the whole head malformed.
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    request.headers.add(std::string(field.substr(0, colon)),
                        std::string(trim(field.substr(colon + 1))));
  }
  return request;
}

// Looks for `token` in a comma-separated header value, ignoring case and surrounding blanks:
// "keep-alive, Close" has the token "close", but "closed" does not.
bool has_token(std::optional<std::string_view> value, std::string_view token) {
  if (!value) return false;
  std::string_view rest = *value;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    if (equals_ignoring_case(trim(rest.substr(0, comma)), token)) return true;
    rest = comma == std::string_view::npos ? "" : rest.substr(comma + 1);
  }
  return false;
}

std::string status_line(int status) {
  std::string reason(reason_phrase(status));
  // A status without a known reason phrase still gets a word, so the line keeps its usual three
  // parts.
  return "HTTP/1.1 " + std::to_string(status) + " " + (reason.empty() ? "Status" : reason) + "\r\n";
}

bool has_no_body(int status) {
  return (status >= 100 && status < 200) || status == 204 || status == 304;
}

}  // namespace

ScriptedResponse ScriptedResponse::text(int status, std::string body) {
  ScriptedResponse response;
  response.status = status;
  response.headers.add("Content-Type", "text/plain; charset=utf-8");
  response.body = std::move(body);
  return response;
}

ScriptedResponse ScriptedResponse::redirect(int status, std::string location) {
  ScriptedResponse response;
  response.status = status;
  response.headers.add("Location", std::move(location));
  return response;
}

// Opens the hold for good: those waiting now are woken on the calling thread, and later calls to
// on_release() are told not to wait. A second release finds nobody left to wake.
void ResponseHold::release() {
  std::map<std::uint64_t, std::function<void()>> waking;
  {
    std::lock_guard lock(mutex_);
    released_ = true;
    waking.swap(waiting_);
  }
  // The callbacks run after the lock is gone, so one that calls back into this hold does not
  // deadlock on mutex_.
  for (auto& [ticket, wake] : waking) wake();
}

bool ResponseHold::released() const {
  std::lock_guard lock(mutex_);
  return released_;
}

// Registers `wake` and returns a ticket for forget(), or returns nothing when the hold is already
// open. In that case `wake` is dropped without being called, and the caller must go on by itself.
// Checking and registering under one lock means a release cannot slip in between and be missed.
std::optional<std::uint64_t> ResponseHold::on_release(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  if (released_) return std::nullopt;
  const std::uint64_t ticket = ++next_ticket_;
  waiting_.emplace(ticket, std::move(wake));
  return ticket;
}

// Harmless after a release: the ticket is no longer in the map, and erasing a missing key does
// nothing.
void ResponseHold::forget(std::uint64_t ticket) {
  std::lock_guard lock(mutex_);
  waiting_.erase(ticket);
}

// One accepted connection; the server closes it (and cancels its timer) when it stops.
struct Connection : std::enable_shared_from_this<Connection> {
  // The parameter hides the member and has been moved from by the time the timer is built, hence
  // `this->socket`.
  explicit Connection(tcp::socket socket)
      : socket(std::move(socket)), timer(this->socket.get_executor()) {}
  tcp::socket socket;
  asio::steady_timer timer;
};

struct LoopbackServer::State {
  explicit State(LoopbackServerOptions options) : options(options) {}

  LoopbackServerOptions options;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::thread thread;
  // Read and written by stop() on the caller's side, without the mutex, so calls to stop() must
  // not overlap.
  bool stopped = false;
  // Touched only on the server's thread.
  bool closing = false;
  // Plain pointers, valid because serve() holds the shared_ptr for as long as its entry is in the
  // set.
  std::set<Connection*> open;

  // Guards the members below it, which callers and the server's thread share.
  mutable std::mutex mutex;
  mutable std::condition_variable arrived;
  std::deque<ScriptedResponse> queue;
  std::map<std::string, ScriptedResponse, std::less<>> routes;
  // Shared so that answer_for() can keep the handler alive while it runs, even if handle()
  // replaces it meanwhile.
  std::shared_ptr<const LoopbackServer::RequestHandler> handler;
  std::vector<RecordedRequest> requests;
  std::size_t connections = 0;

  awaitable<void> accept_loop();
  awaitable<void> serve(std::shared_ptr<Connection> connection, std::size_t number);
  awaitable<std::optional<RecordedRequest>> read_request(tcp::socket& socket, std::string& buffer,
                                                         bool& malformed);
  awaitable<bool> read_body(tcp::socket& socket, std::string& buffer, RecordedRequest& request);
  awaitable<bool> respond(Connection& connection, const ScriptedResponse& response,
                          const RecordedRequest& request, bool keep_alive);
  void close_all();
  ScriptedResponse answer_for(const RecordedRequest& request);
  void record(RecordedRequest request);
};

awaitable<void> LoopbackServer::State::accept_loop() {
  for (;;) {
    asio::error_code ec;
    tcp::socket socket = co_await acceptor.async_accept(with(ec));
    // Looked at before `ec`, because stopping closes the acceptor and so ends the accept with an
    // error that must not be retried.
    if (closing || !acceptor.is_open()) co_return;
    if (ec) continue;
    std::size_t number;
    {
      std::lock_guard lock(mutex);
      // Numbers start at 1 and end up in RecordedRequest::connection, which shows whether two
      // requests shared a connection.
      number = ++connections;
    }
    // Each connection gets a coroutine of its own, so one that is held or delayed does not keep
    // others from being accepted or answered.
    asio::co_spawn(io, serve(std::make_shared<Connection>(std::move(socket)), number),
                   asio::detached);
  }
}

awaitable<void> LoopbackServer::State::serve(std::shared_ptr<Connection> connection,
                                             std::size_t number) {
  open.insert(connection.get());
  tcp::socket& socket = connection->socket;
  // Lives as long as the connection: bytes read past the end of one request are the start of the
  // next.
  std::string buffer;
  while (!closing) {
    bool malformed = false;
    auto request = co_await read_request(socket, buffer, malformed);
    if (!request) {
      if (malformed) {
        asio::error_code ec;
        std::string reply = status_line(400) + "Content-Length: 0\r\nConnection: close\r\n\r\n";
        co_await asio::async_write(socket, asio::buffer(reply), with(ec));
      }
      break;
    }
    request->connection = number;
    // Only HTTP/1.1 keeps the connection open. An HTTP/1.0 client gets one answer and a close,
    // even if it asks for keep-alive.
    bool keep_alive = options.keep_alive && request->version == "HTTP/1.1" &&
                      !has_token(request->headers.find("Connection"), "close");
    // The answer is chosen before the request is recorded, so a handler that reads the server's
    // record sees earlier requests but not the one it is answering.
    ScriptedResponse response = answer_for(*request);
    // record() takes the request away, and respond() still needs its method.
    RecordedRequest copy = *request;
    // Recorded before the answer is written, so wait_for_requests() can return while the response
    // is still held or delayed.
    record(std::move(*request));
    if (!co_await respond(*connection, response, copy, keep_alive)) break;
  }
  asio::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
  open.erase(connection.get());
}

void LoopbackServer::State::close_all() {
  // Set before anything is closed, so that each coroutine woken by the closing sees it and ends.
  closing = true;
  asio::error_code ignored;
  acceptor.close(ignored);
  // Closing and cancelling only queue the completions. No coroutine resumes, and so none erases
  // itself from `open`, while this loop walks the set.
  for (Connection* connection : open) {
    connection->socket.close(ignored);
    connection->timer.cancel();
  }
}

// Reads one whole request, taking its bytes out of `buffer` and leaving later ones there. On
// failure it returns nothing, and `malformed` tells serve() whether to send a 400 or just close.
awaitable<std::optional<RecordedRequest>> LoopbackServer::State::read_request(tcp::socket& socket,
                                                                              std::string& buffer,
                                                                              bool& malformed) {
  asio::error_code ec;
  // A request starts with its method. Anything else (a TLS handshake sent to this plain port)
  // is refused at once rather than waited on.
  if (buffer.empty()) {
    std::array<char, 4096> chunk;
    std::size_t got = co_await socket.async_read_some(asio::buffer(chunk), with(ec));
    if (ec) co_return std::nullopt;
    buffer.append(chunk.data(), got);
  }
  if (buffer[0] < 'A' || buffer[0] > 'Z') {
    malformed = true;
    co_return std::nullopt;
  }
  // Searches what is already in `buffer` before reading more, so a request that came along with
  // the previous one is found without waiting. The result counts the four bytes of the blank line,
  // while `buffer` may hold body bytes beyond it.
  std::size_t head_size = co_await asio::async_read_until(
      socket, asio::dynamic_buffer(buffer, kMaxHeadBytes), "\r\n\r\n", with(ec));
  if (ec) {
    // A connection closed between requests is the normal end of keep-alive; anything else
    // that arrived is not a request.
    malformed =
        ec == asio::error::not_found || (!buffer.empty() && ec != asio::error::operation_aborted);
    co_return std::nullopt;
  }
  auto request = parse_head(std::string_view(buffer).substr(0, head_size - 4));
  // The head can go now because parse_head() copied its parts into strings of their own.
  buffer.erase(0, head_size);
  if (!request) {
    malformed = true;
    co_return std::nullopt;
  }
  // Such a client may hold its body back until it sees this interim reply, so the reply must go
  // out before read_body() waits for that body.
  if (has_token(request->headers.find("Expect"), "100-continue")) {
    std::string reply = "HTTP/1.1 100 Continue\r\n\r\n";
    co_await asio::async_write(socket, asio::buffer(reply), with(ec));
    if (ec) co_return std::nullopt;
  }
  if (!co_await read_body(socket, buffer, *request)) {
    malformed = true;
    co_return std::nullopt;
  }
  co_return request;
}

// Moves the body from `buffer`, reading more as needed, into request.body. Chunked encoding is
// looked at first, so a Content-Length sent along with it is ignored. Returns false on a bad or
// oversized length and when the connection fails midway.
awaitable<bool> LoopbackServer::State::read_body(tcp::socket& socket, std::string& buffer,
                                                 RecordedRequest& request) {
  asio::error_code ec;
  auto dynamic = asio::dynamic_buffer(buffer, kMaxBodyBytes);
  if (has_token(request.headers.find("Transfer-Encoding"), "chunked")) {
    for (;;) {
      std::size_t line = co_await asio::async_read_until(socket, dynamic, "\r\n", with(ec));
      if (ec) co_return false;
      // For "5;x=1\r\nhello\r\n", `line` is 7 and the size text is "5;x=1". Cutting it at the
      // semicolon drops the chunk extension and leaves 5.
      std::string_view size_text = std::string_view(buffer).substr(0, line - 2);
      size_text = size_text.substr(0, size_text.find(';'));
      auto size = parse_size(trim(size_text), 16);
      if (!size || *size > kMaxBodyBytes) co_return false;
      buffer.erase(0, line);
      if (*size == 0) {
        // Trailer fields, if any, up to the blank line.
        for (;;) {
          line = co_await asio::async_read_until(socket, dynamic, "\r\n", with(ec));
          if (ec) co_return false;
          // The count includes the line break itself, so 2 means an empty line.
          bool blank = line == 2;
          buffer.erase(0, line);
          if (blank) co_return true;
        }
      }
      // The two extra bytes are the line break after the chunk's data. Only the shortfall is read:
      // with a chunk of 5 and 4 bytes at hand, 3 more are needed.
      if (buffer.size() < *size + 2) {
        co_await asio::async_read(socket, dynamic,
                                  asio::transfer_exactly(*size + 2 - buffer.size()), with(ec));
        if (ec) co_return false;
      }
      request.body.append(buffer, 0, *size);
      buffer.erase(0, *size + 2);
    }
  }
  // Without a Content-Length the body is empty, and whatever follows the head counts as the next
  // request.
  std::size_t length = 0;
  if (auto field = request.headers.find("Content-Length")) {
    auto parsed = parse_size(trim(*field), 10);
    if (!parsed || *parsed > kMaxBodyBytes) co_return false;
    length = *parsed;
  }
  if (buffer.size() < length) {
    co_await asio::async_read(socket, dynamic, asio::transfer_exactly(length - buffer.size()),
                              with(ec));
    if (ec) co_return false;
  }
  request.body = buffer.substr(0, length);
  buffer.erase(0, length);
  co_return true;
}

// Writes `response`; true when the connection stays open for another request.
awaitable<bool> LoopbackServer::State::respond(Connection& connection,
                                               const ScriptedResponse& response,
                                               const RecordedRequest& request, bool keep_alive) {
  using Drop = ScriptedResponse::Drop;
  using Framing = ScriptedResponse::Framing;
  tcp::socket& socket = connection.socket;
  asio::error_code ec;
  // Waits on the connection's timer, which close_all() cancels, so a stop cuts the delay short.
  // False means the response must be given up; a delay of zero or less goes on without waiting.
  auto pause = [&](std::chrono::milliseconds delay) -> awaitable<bool> {
    if (delay.count() <= 0) co_return true;
    connection.timer.expires_after(delay);
    co_await connection.timer.async_wait(with(ec));
    co_return !ec && !closing;
  };
  auto write = [&](std::string_view bytes) -> awaitable<bool> {
    co_await asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()), with(ec));
    co_return !ec;
  };

  if (response.hold) {
    // The wait is the connection's timer, set to never expire: a release cancels it from the
    // server's thread (the connection may be gone by then), and so does a stop.
    connection.timer.expires_at(asio::steady_timer::time_point::max());
    // The callback runs on whichever thread releases the hold, so it only posts. The posted cancel
    // cannot run before this coroutine suspends, so a release that comes right after registering
    // still finds the wait in progress. The weak pointer lets the connection end without waiting
    // for the release.
    const auto ticket = response.hold->on_release(
        [executor = socket.get_executor(), weak = connection.weak_from_this()] {
          asio::post(executor, [weak] {
            if (auto held = weak.lock()) held->timer.cancel();
          });
        });
    if (ticket) {
      // Withdraws the ticket however the wait ends, even if the coroutine is destroyed while
      // suspended, so the hold does not gather callbacks of finished connections.
      struct Forget {
        ResponseHold& hold;
        std::uint64_t ticket;
        ~Forget() { hold.forget(ticket); }
      } forget{*response.hold, *ticket};
      co_await connection.timer.async_wait(with(ec));
    }
    // A release and a stop both end the wait with the same cancellation error, so `closing` tells
    // them apart and not `ec`.
    if (closing) co_return false;
  }
  if (!co_await pause(response.delay_before_headers)) co_return false;
  // Raw bytes replace the whole response and the connection then closes. Status, headers, framing
  // and drop are not consulted, though the hold and the first delay have already applied.
  if (response.raw) {
    co_await write(*response.raw);
    co_return false;
  }
  if (response.drop == Drop::kBeforeHeaders) co_return false;

  bool bodyless = has_no_body(response.status);
  bool head_only = bodyless || request.method == "HEAD";
  // A 204 or 304 gets no framing header even if the script asks for chunks, and a scripted kClose
  // does not end the connection for it.
  Framing framing = bodyless ? Framing::kContentLength : response.framing;
  keep_alive = keep_alive && !response.close_after && framing != Framing::kClose;

  std::string head = status_line(response.status);
  for (const auto& header : response.headers) head += header.name + ": " + header.value + "\r\n";
  if (framing == Framing::kChunked) {
    head += "Transfer-Encoding: chunked\r\n";
  } else if (framing == Framing::kContentLength && !bodyless &&
             !response.headers.contains("Content-Length")) {
    // A scripted Content-Length header is sent in place of this one, even if it differs from the
    // body's real size.
    head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  }
  if (!keep_alive) head += "Connection: close\r\n";
  head += "\r\n";
  if (!co_await write(head)) co_return false;
  if (response.drop == Drop::kAfterHeaders) co_return false;
  // A HEAD request gets the same headers as a GET, including the length of the body it is not
  // sent. close_silently_after ends the connection without the "Connection: close" header, because
  // it played no part in `keep_alive` above.
  if (head_only) co_return keep_alive && !response.close_silently_after;

  // Writes one half of the body, as it is or cut into chunks. Ten bytes with a chunk_size of 4 go
  // out as chunks of 4, 1, 4 and 1, since each half of five is cut separately.
  auto write_part = [&](std::string_view part) -> awaitable<bool> {
    if (framing != Framing::kChunked) co_return co_await write(part);
    // An empty half skips the loop, so the step of 0 does no harm and no zero-length chunk is
    // sent, which would end the body early.
    std::size_t step = response.chunk_size == 0 ? part.size() : response.chunk_size;
    for (std::size_t at = 0; at < part.size(); at += step) {
      std::string_view piece = part.substr(at, step);
      // Chunk sizes are hexadecimal: a piece of 26 bytes is announced as "1a".
      char size[32];
      auto end = std::to_chars(size, size + sizeof size, piece.size(), 16).ptr;
      std::string chunk = std::string(size, end) + "\r\n" + std::string(piece) + "\r\n";
      if (!co_await write(chunk)) co_return false;
    }
    co_return true;
  };
  std::string_view body = response.body;
  // The halves are there for the delay and the drop between them. Five bytes split into 2 and 3; a
  // single byte falls in the second half, so the delay then comes before any of the body.
  std::string_view first = body.substr(0, body.size() / 2);
  std::string_view second = body.substr(body.size() / 2);
  if (!co_await write_part(first)) co_return false;
  if (!co_await pause(response.delay_mid_body)) co_return false;
  if (response.drop == Drop::kMidBody) co_return false;
  if (!co_await write_part(second)) co_return false;
  // The zero-length chunk that ends the body, needed even when the body is empty.
  if (framing == Framing::kChunked && !co_await write("0\r\n\r\n")) co_return false;
  co_return keep_alive && !response.close_silently_after;
}

// The first source that has an answer wins: the queue, a route for the path, the handler, then a
// 404. A queued response goes to whichever request comes first, on any path or connection, and is
// used up by it.
ScriptedResponse LoopbackServer::State::answer_for(const RecordedRequest& request) {
  std::string_view path = request.target;
  // Routes are matched without the query: "/a?x=1" finds the route "/a". The handler still
  // receives the full target.
  path = path.substr(0, path.find('?'));
  std::shared_ptr<const LoopbackServer::RequestHandler> current;
  {
    std::lock_guard lock(mutex);
    if (!queue.empty()) {
      ScriptedResponse next = std::move(queue.front());
      queue.pop_front();
      return next;
    }
    if (auto found = routes.find(path); found != routes.end()) return found->second;
    current = handler;
  }
  // Outside the lock: a handler may read the server's record of requests.
  if (current) {
    if (auto answer = (*current)(request)) return std::move(*answer);
  }
  return ScriptedResponse::text(404, "no route for " + std::string(path));
}

void LoopbackServer::State::record(RecordedRequest request) {
  std::lock_guard lock(mutex);
  requests.push_back(std::move(request));
  arrived.notify_all();
}

base::Result<std::unique_ptr<LoopbackServer>, std::string> LoopbackServer::start(
    LoopbackServerOptions options) {
  auto state = std::make_unique<State>(options);
  asio::error_code ec;
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  state->acceptor.open(endpoint.protocol(), ec);
  if (!ec) state->acceptor.bind(endpoint, ec);
  if (!ec) state->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Unexpected("Cannot listen on 127.0.0.1: " + ec.message());
  state->port = state->acceptor.local_endpoint().port();
  // Queued before the thread starts, as run() returns at once when it has no work.
  asio::co_spawn(state->io, state->accept_loop(), asio::detached);
  State* raw = state.get();
  state->thread = std::thread([raw] { raw->io.run(); });
  return std::unique_ptr<LoopbackServer>(new LoopbackServer(std::move(state)));
}

LoopbackServer::LoopbackServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

LoopbackServer::~LoopbackServer() { stop(); }

// Joins the server's thread, so it must not be called from a request handler, which runs on that
// thread. Once it returns, no coroutine is running and the recorded requests can still be read.
void LoopbackServer::stop() {
  if (state_->stopped) return;
  state_->stopped = true;
  // Closing every socket ends each connection's coroutine, and with no work left the thread
  // returns from run().
  State* state = state_.get();
  asio::post(state->io, [state] { state->close_all(); });
  if (state->thread.joinable()) state->thread.join();
}

std::uint16_t LoopbackServer::port() const { return state_->port; }

std::string LoopbackServer::url(std::string_view target) const {
  return "http://127.0.0.1:" + std::to_string(state_->port) + std::string(target);
}

// Replaces an earlier response for the same path. The path must not contain a query, since
// answer_for() cuts the query off before it looks here.
void LoopbackServer::route(std::string path, ScriptedResponse response) {
  std::lock_guard lock(state_->mutex);
  state_->routes.insert_or_assign(std::move(path), std::move(response));
}

void LoopbackServer::handle(RequestHandler handler) {
  std::lock_guard lock(state_->mutex);
  // An empty function is stored as a null pointer, the one thing answer_for() tests, so passing
  // one removes the handler.
  state_->handler =
      handler ? std::make_shared<const RequestHandler>(std::move(handler)) : nullptr;
}

void LoopbackServer::enqueue(ScriptedResponse response) {
  std::lock_guard lock(state_->mutex);
  state_->queue.push_back(std::move(response));
}

// Returns a copy, so the result stays as it is while further requests arrive.
std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::size_t LoopbackServer::request_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests.size();
}

// `count` is a total since the server started, not a number of new requests. It returns at once if
// that many are already recorded, and returns false if the limit passes first.
bool LoopbackServer::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->arrived.wait_for(lock, limit, [&] { return state_->requests.size() >= count; });
}

std::size_t LoopbackServer::connections_accepted() const {
  std::lock_guard lock(state_->mutex);
  return state_->connections;
}

// `io` comes first so that it is destroyed last, after the acceptor and sockets that are built on
// it.
struct StalledListener::State {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::deque<tcp::socket> fillers;  // never moved: their connects are in flight
  std::uint16_t port = 0;
};

base::Result<std::unique_ptr<StalledListener>, std::string> StalledListener::start() {
  auto state = std::make_unique<State>();
  asio::error_code ec;
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  state->acceptor.open(endpoint.protocol(), ec);
  if (!ec) state->acceptor.bind(endpoint, ec);
  // The smallest queue the system allows, never accepted from: a few connections of our own
  // fill it, and from then on the system drops every new handshake.
  if (!ec) state->acceptor.listen(0, ec);
  if (ec) return Unexpected("Cannot listen on 127.0.0.1: " + ec.message());
  // Until now `endpoint` held port 0. The fillers need the port the system really gave.
  endpoint = state->acceptor.local_endpoint();
  state->port = endpoint.port();
  // Connects that start at once and are never waited for: the first ones fill the queue, the
  // rest hang like the client's will. The io_context never runs, so their handlers never do.
  for (int i = 0; i < 4; ++i) {
    tcp::socket& filler = state->fillers.emplace_back(state->io);
    filler.async_connect(endpoint, [](const asio::error_code&) {});
  }
  return std::unique_ptr<StalledListener>(new StalledListener(std::move(state)));
}

StalledListener::StalledListener(std::unique_ptr<State> state) : state_(std::move(state)) {}

// No thread to stop here: destroying the state closes the sockets and discards the connects still
// pending.
StalledListener::~StalledListener() = default;

std::uint16_t StalledListener::port() const { return state_->port; }

std::string StalledListener::url(std::string_view target) const {
  return "http://127.0.0.1:" + std::to_string(state_->port) + std::string(target);
}

}  // namespace pelmor::http::testing
