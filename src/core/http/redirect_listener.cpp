/*
 * Two coroutines share one io_context and one thread: accept_loop() takes connections one after
 * another, and lifetime() ends the wait when its timer fires. serve() reads a request head, has
 * the target picked out of it, writes the reply and returns either the full address or an empty
 * string that sends the loop back to accepting. The first address closes the acceptor, runs the
 * handler and then stops the io_context, which lets the thread finish. Once start() has returned,
 * the acceptor is used only on that thread, so close() posts shut() there instead of calling it.
 */
#include "core/http/redirect_listener.hpp"

#include <asio/buffer.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read_until.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <string_view>
#include <thread>

namespace pelmor::http {
namespace {

using asio::ip::tcp;

// Makes co_await report a failure through `ec` instead of throwing. `ec` is held by reference and
// must outlive the wait.
auto redirect_listener_with(asio::error_code& ec) {
  return asio::redirect_error(asio::use_awaitable, ec);
}

std::string redirect_listener_reply(int status, std::string_view reason, std::string_view type,
                                    std::string_view body) {
  std::string text = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  text += "Content-Type: ";
  text += type;
  text += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  // serve() closes the socket after each reply, and this header tells the browser so.
  text += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
  text += body;
  return text;
}

std::string redirect_listener_page(std::string_view text) {
  std::string page =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>pelmor</title></head><body><p>";
  page += text;
  page += "</p></body></html>";
  return page;
}

// The target of a GET whose request line is well formed and whose target is a path with a
// query; empty otherwise.
std::string redirect_listener_target(std::string_view head) {
  const std::string_view line = head.substr(0, head.find("\r\n"));
  const auto first = line.find(' ');
  if (first == std::string_view::npos || line.substr(0, first) != "GET") return {};
  const auto second = line.find(' ', first + 1);
  if (second == std::string_view::npos) return {};
  // For "GET /cb?code=1 HTTP/1.1", `first` is 3 and `second` is 14, which leaves the ten
  // characters "/cb?code=1".
  const std::string_view target = line.substr(first + 1, second - first - 1);
  if (!line.substr(second + 1).starts_with("HTTP/1.")) return {};
  if (!target.starts_with('/')) return {};
  const auto query = target.find('?');
  // A bare "/cb?" counts as having no query.
  if (query == std::string_view::npos || query + 1 == target.size()) return {};
  // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
  // pass for a control character.
  for (const char c : target) {
    // Control characters and blanks never belong in a target.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return {};
  }
  return std::string(target);
}

}  // namespace

struct RedirectListener::Impl {
  Impl(Handler handler_in, RedirectListenerOptions options_in)
      : handler(std::move(handler_in)), options(std::move(options_in)), acceptor(io) {}

  Handler handler;
  RedirectListenerOptions options;
  asio::io_context io;
  tcp::acceptor acceptor;
  std::uint16_t port = 0;
  std::thread thread;
  // Turns false before the handler is called, so running() is already false inside it.
  std::atomic<bool> running{true};
  // Set by the first close(), so that shut() is posted only once.
  std::atomic<bool> closing{false};

  // Runs on the listener's thread. Stopping the io_context makes run() return without waiting for
  // a connection that is still being served.
  void shut() {
    running = false;
    asio::error_code ignored;
    acceptor.close(ignored);
    io.stop();
  }

  asio::awaitable<void> lifetime() {
    asio::steady_timer timer(io, options.lifetime);
    asio::error_code ec;
    co_await timer.async_wait(redirect_listener_with(ec));
    if (!ec) shut();
  }

  // One connection: its head within the limits, then the answer. The redirect address when the
  // request was the hand-over.
  asio::awaitable<std::string> serve(tcp::socket socket) {
    asio::steady_timer deadline(io, options.head_timeout);
    // Closing the socket makes the pending read end with an error, which is how the time limit
    // takes effect. A cancelled timer arrives here with `ec` set and leaves the socket alone.
    deadline.async_wait([&socket](const asio::error_code& ec) {
      if (ec) return;
      asio::error_code ignored;
      socket.close(ignored);
    });
    std::string head;
    asio::error_code ec;
    co_await asio::async_read_until(socket, asio::dynamic_buffer(head, options.max_head_bytes),
                                    "\r\n\r\n", redirect_listener_with(ec));
    deadline.cancel();
    if (ec) co_return std::string();  // too long, too slow, or gone
    std::string target = redirect_listener_target(head);
    std::string reply;
    if (target.empty()) {
      reply = redirect_listener_reply(404, "Not Found", "text/plain; charset=utf-8", "Not found");
    } else if (options.accepts && !options.accepts(target)) {
      reply = redirect_listener_reply(400, "Bad Request", "text/plain; charset=utf-8",
                                      "Bad request");
      // An empty target means no hand-over further down, so the loop keeps waiting.
      target.clear();
    } else {
      reply = redirect_listener_reply(200, "OK", "text/html; charset=utf-8",
                                      redirect_listener_page(options.page_text));
    }
    // The result in `ec` is not looked at: a browser that leaves before the page arrives does not
    // undo the hand-over.
    co_await asio::async_write(socket, asio::buffer(reply), redirect_listener_with(ec));
    asio::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    if (target.empty()) co_return std::string();
    co_return "http://127.0.0.1:" + std::to_string(port) + target;
  }

  asio::awaitable<void> accept_loop() {
    while (running) {
      asio::error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(redirect_listener_with(ec));
      if (ec) {
        if (!acceptor.is_open()) co_return;
        continue;  // a failed accept is the peer's problem; keep waiting
      }
      std::string url = co_await serve(std::move(socket));
      if (url.empty() || !running) continue;
      running = false;
      asio::error_code ignored;
      acceptor.close(ignored);
      handler(std::move(url));
      // The lifetime timer is still pending and would otherwise keep run() going for the rest of
      // its time, up to 600 seconds by default.
      io.stop();
      co_return;
    }
  }
};

RedirectListener::RedirectListener(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

base::Result<std::shared_ptr<RedirectListener>, std::string> RedirectListener::start(
    Handler handler, RedirectListenerOptions options) {
  auto impl = std::make_shared<Impl>(std::move(handler), std::move(options));
  asio::error_code ec;
  // Port 0 lets the system pick a free port, which is read back once the socket is bound.
  const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  impl->acceptor.open(loopback.protocol(), ec);
  if (!ec) impl->acceptor.bind(loopback, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return base::Unexpected(ec.message());
  impl->port = impl->acceptor.local_endpoint(ec).port();
  if (ec) return base::Unexpected(ec.message());
  Impl* raw = impl.get();
  // Both coroutines are queued before the thread starts, so run() finds work and does not return
  // at once.
  asio::co_spawn(raw->io, raw->accept_loop(), asio::detached);
  asio::co_spawn(raw->io, raw->lifetime(), asio::detached);
  // The thread keeps the state alive: a listener dropped from its own handler is only detached.
  raw->thread = std::thread([raw, keep = impl] {
    try {
      raw->io.run();
    } catch (...) {
      // A handler that threw ends the listener; nothing else runs on this thread.
    }
    raw->running = false;
    (void)keep;
  });
  return std::make_shared<RedirectListener>(std::move(impl));
}

RedirectListener::~RedirectListener() { close(); }

std::uint16_t RedirectListener::port() const { return impl_->port; }

bool RedirectListener::running() const { return impl_->running; }

void RedirectListener::close() {
  if (!impl_) return;
  if (!impl_->closing.exchange(true)) {
    // If run() has already returned, the posted call never executes, and the join has nothing left
    // to wait for.
    asio::post(impl_->io, [impl = impl_.get()] { impl->shut(); });
  }
  if (!impl_->thread.joinable()) return;
  if (impl_->thread.get_id() == std::this_thread::get_id()) {
    impl_->thread.detach();  // it ends on its own once the handler returns
    return;
  }
  impl_->thread.join();
}

}  // namespace pelmor::http
