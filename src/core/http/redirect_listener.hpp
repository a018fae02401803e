#pragma once

// A one-shot HTTP listener on 127.0.0.1 that waits for a browser to be redirected to it (the
// OAuth sign-in's loopback address). It runs on a thread of its own. A GET whose target carries a
// query is answered with a short page and handed over, as the full address
// "http://127.0.0.1:PORT" + target, to the handler (on the listener's thread), after which the
// listener closes. Anything else (another method, no query, a head over the size limit or one
// that does not arrive in time) is answered 404 or dropped, and the listener goes on waiting.
// With `accepts` set, a GET with a query that it refuses is answered 400 and the wait goes on
// too: any local program or web page can reach the port, so only the expected redirect may end
// the wait. It also closes when its lifetime ends without a hand-over, or when close() is called.
//
//   auto listener = RedirectListener::start([](std::string url) { ... }).value();
//   ... open "...&port=" + std::to_string(listener->port()) ...

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace pelmor::http {

struct RedirectListenerOptions {
  std::chrono::seconds lifetime{600};
  std::chrono::seconds head_timeout{10};
  std::size_t max_head_bytes = 8 * 1024;
  // The text of the page the browser is shown after the hand-over.
  std::string page_text = "Please return to the app.";
  // Whether a GET target with a query ("/path?query", as the browser sent it) is the redirect
  // awaited; unset takes every one. Called on the listener's thread.
  std::function<bool(std::string_view target)> accepts;
};

class RedirectListener {
 public:
  using Handler = std::function<void(std::string url)>;

  // Bound and listening when it returns; the operating system's text when no listener can be
  // set up.
  static base::Result<std::shared_ptr<RedirectListener>, std::string> start(
      Handler handler, RedirectListenerOptions options = {});

  ~RedirectListener();
  RedirectListener(const RedirectListener&) = delete;
  RedirectListener& operator=(const RedirectListener&) = delete;

  std::uint16_t port() const;
  // Whether it still waits for a hand-over.
  bool running() const;
  // Stops waiting; any thread, any number of times. Waits for the listener's thread to end
  // unless called on it (from the handler).
  void close();

  struct Impl;
  explicit RedirectListener(std::shared_ptr<Impl> impl);

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace pelmor::http
