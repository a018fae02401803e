// The OAuth redirect listener: bound to 127.0.0.1, one hand-over of a GET with a query, and
// everything else answered or dropped while it keeps waiting.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <future>
#include <thread>

#include "core/http/http_client.hpp"
#include "core/http/redirect_listener.hpp"

namespace pelmor::http {
namespace {

using ::testing::HasSubstr;

// Sends `bytes` on a raw connection and reads until the listener closes it.
std::string redirect_listener_exchange(std::uint16_t port, std::string_view bytes) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  asio::error_code ec;
  socket.connect({asio::ip::address_v4::loopback(), port}, ec);
  // Returned as text so that a test can expect a closed port in the same way as a reply.
  if (ec) return "connect failed: " + ec.message();
  // An error is not reported here, since the listener may close the connection while an overlong
  // head is still being sent. The read below then shows what came back, which is empty when the
  // connection was simply dropped.
  asio::write(socket, asio::buffer(bytes.data(), bytes.size()), ec);
  std::string reply;
  asio::read(socket, asio::dynamic_buffer(reply), ec);
  return reply;
}

// Carries the URL from the listener's callback to the test thread. The promise has to be declared
// first because the future is taken from it. Tests share it by shared_ptr, so the callback's copy
// keeps it alive for as long as the callback exists. A second set_value() would throw, so it can
// take one hand-over only.
struct HandedOver {
  std::promise<std::string> promise;
  std::future<std::string> future = promise.get_future();
};

TEST(RedirectListener, HandsOverTheFirstGetWithAQueryAndAnswersTheRestWith404) {
  auto handed = std::make_shared<HandedOver>();
  auto listener =
      RedirectListener::start([handed](std::string url) { handed->promise.set_value(url); })
          .value();
  // Kept in a variable because the port is tried again after the listener has closed.
  const std::uint16_t port = listener->port();
  EXPECT_NE(port, 0);
  struct Case {
    std::string request;
    std::string answer;
  };
  // In order: no query, an empty query, another method, an absolute URL as the target, and a head
  // that is too long. An empty `answer` means the connection is dropped without a reply.
  const std::vector<Case> refused = {
      {"GET /callback HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404"},
      {"GET /callback? HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404"},
      {"POST /callback?code=a HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 404"},
      {"GET http://evil/callback?code=a HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404"},
      {"GET /c?" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", ""},  // over the head limit
  };
  for (const Case& c : refused) {
    // Cut to 40 characters because the last request is over 9000 long.
    SCOPED_TRACE(c.request.substr(0, 40));
    const std::string reply = redirect_listener_exchange(port, c.request);
    if (c.answer.empty()) {
      EXPECT_EQ(reply, "");
    } else {
      EXPECT_THAT(reply, ::testing::StartsWith(c.answer));
    }
    // Checked after each request: a refusal must not use up the single hand-over or end the
    // listener.
    EXPECT_TRUE(listener->running());
  }
  const std::string page =
      redirect_listener_exchange(port, "GET /callback?code=a%20b&state=s HTTP/1.1\r\n\r\n");
  EXPECT_THAT(page, ::testing::StartsWith("HTTP/1.1 200"));
  EXPECT_THAT(page, HasSubstr("Please return to the app."));
  // The callback may finish after the page has arrived, so the wait has a limit instead of
  // expecting the value at once or blocking for good.
  ASSERT_EQ(handed->future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // The URL is rebuilt with the address and port in front, and the query is passed on as it was
  // sent: "%20" is not decoded.
  EXPECT_EQ(handed->future.get(),
            "http://127.0.0.1:" + std::to_string(port) + "/callback?code=a%20b&state=s");
  // One hand-over only: the port no longer answers.
  listener->close();
  EXPECT_FALSE(listener->running());
  EXPECT_THAT(redirect_listener_exchange(port, "GET /c?x=1 HTTP/1.1\r\n\r\n"),
              HasSubstr("connect failed"));
}

TEST(RedirectListener, ASilentConnectionIsDroppedAfterTheHeadTimeAndTheListenerWaitsOn) {
  RedirectListenerOptions options;
  options.head_timeout = std::chrono::seconds(1);
  auto handed = std::make_shared<HandedOver>();
  auto listener =
      RedirectListener::start([handed](std::string url) { handed->promise.set_value(url); },
                              options)
          .value();
  const auto started = std::chrono::steady_clock::now();
  // The blank line that ends a head is missing, so the listener goes on waiting for more until its
  // head time runs out.
  EXPECT_EQ(redirect_listener_exchange(listener->port(), "GET /c?x=1 HTTP/1.1\r\n"), "");
  // A little under the configured second, to allow for timer tolerance. A much earlier return
  // would mean the connection was dropped for another reason.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
  EXPECT_TRUE(listener->running());
  // The same request with its blank line is now complete and gets the page, so the dropped attempt
  // did not count as the hand-over.
  EXPECT_THAT(redirect_listener_exchange(listener->port(), "GET /c?x=1 HTTP/1.1\r\n\r\n"),
              HasSubstr("200"));
  EXPECT_EQ(handed->future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST(RedirectListener, ItClosesWhenItsLifetimeEndsWithoutAHandOver) {
  RedirectListenerOptions options;
  options.lifetime = std::chrono::seconds(1);
  auto listener = RedirectListener::start([](std::string) {}, options).value();
  // Polls until the listener stops, for 5 seconds at most. A lifetime of 1 second normally ends
  // the loop early, and a listener that never closed would fail the check below instead of hanging
  // the test.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (listener->running() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(listener->running());
}

TEST(RedirectListener, ABrowserFollowingARedirectLandsOnThePage) {
  auto handed = std::make_shared<HandedOver>();
  auto listener =
      RedirectListener::start([handed](std::string url) { handed->promise.set_value(url); })
          .value();
  // The raw exchange accepts whatever bytes come back. The regular client has to parse the reply,
  // so this also shows that the page is a well-formed HTTP response.
  auto client = make_http_client().value();
  HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(listener->port()) + "/done?code=1&state=2";
  auto response = client->send(request);
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->status, 200);
  EXPECT_THAT(response->body, HasSubstr("Please return to the app."));
  ASSERT_EQ(handed->future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_THAT(handed->future.get(), HasSubstr("/done?code=1&state=2"));
}

}  // namespace
}  // namespace pelmor::http

namespace pelmor::http {
namespace {

TEST(RedirectListener, AHandedOverListenerClosesFromAnotherThread) {
  auto handed = std::make_shared<HandedOver>();
  auto listener =
      RedirectListener::start([handed](std::string url) { handed->promise.set_value(url); })
          .value();
  auto client = make_http_client().value();
  HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(listener->port()) + "/done?code=1";
  ASSERT_TRUE(client->send(request).has_value());
  // Waits until the hand-over is done, so that close() is called on a listener that has already
  // served its purpose.
  ASSERT_EQ(handed->future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // Joined at once, so close() has returned before running() is read, and the captured reference
  // stays valid throughout.
  std::thread([&] { listener->close(); }).join();
  EXPECT_FALSE(listener->running());
}

}  // namespace
}  // namespace pelmor::http
