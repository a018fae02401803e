// The loopback server on the wire, seen through a plain socket.
#include "core/http/testing/loopback_server.hpp"

#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

namespace pelmor::http::testing {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;

// A blocking client that writes and reads raw bytes, so the tests decide exactly what goes over
// the wire and can compare whole replies. The socket is built on io_, which therefore has to be
// declared first: it is then constructed before the socket and destroyed after it.
class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port) : socket_(io_) {
    // This overload throws when the connection fails, so a test does not go on with an unconnected
    // socket.
    socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  }

  void send(std::string_view bytes) {
    asio::write(socket_, asio::buffer(bytes.data(), bytes.size()));
  }

  // The bytes that have arrived and are not read yet.
  std::size_t available() { return socket_.available(); }

  // Everything until the server closes the connection.
  std::string read_all() {
    std::string out;
    asio::error_code ec;
    // The end of the stream is reported as an error, so the code is taken and ignored, and the
    // bytes read before it stay in `out`. The call blocks while the connection is open. A test
    // must therefore make the server close it, by a "Connection: close" header, a scripted close
    // or drop, or stop().
    asio::read(socket_, asio::dynamic_buffer(out), ec);
    return out;
  }

 private:
  asio::io_context io_;
  tcp::socket socket_;
};

// Hands the running server to the test, whose local pointer then decides how long it lives.
std::unique_ptr<LoopbackServer> start() {
  auto server = LoopbackServer::start();
  EXPECT_TRUE(server) << server.error();
  return std::move(server.value());
}

TEST(LoopbackServer, AnswersOnLoopbackAndRecordsTheRequest) {
  auto server = start();
  EXPECT_NE(server->port(), 0);
  EXPECT_EQ(server->url("/x"), "http://127.0.0.1:" + std::to_string(server->port()) + "/x");
  server->route("/hello", ScriptedResponse::text(200, "hi"));

  RawConnection connection(server->port());
  // The route is "/hello" while the target carries a query, so matching leaves the query out and
  // the record keeps it. The blanks around the value of X-A are there to be trimmed.
  connection.send(
      "POST /hello?q=1 HTTP/1.1\r\nHost: h\r\nX-A:  spaced  \r\nContent-Length: 4\r\n"
      "Connection: close\r\n\r\nbody");
  EXPECT_EQ(connection.read_all(),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 2\r\n"
            "Connection: close\r\n\r\nhi");

  auto requests = server->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/hello?q=1");
  EXPECT_EQ(requests[0].version, "HTTP/1.1");
  EXPECT_EQ(requests[0].headers.find("x-a"), "spaced");
  EXPECT_EQ(requests[0].body, "body");
  // Connections are numbered from 1.
  EXPECT_EQ(requests[0].connection, 1u);
}

TEST(LoopbackServer, ReadsChunkedRequestBodies) {
  auto server = start();
  RawConnection connection(server->port());
  // The chunks of 3 and 5 bytes join to the 8 bytes "abc12345". The extension after the second
  // size and the trailer field after the last chunk must not end up in the body.
  connection.send(
      "PUT /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
      "3\r\nabc\r\n5;ext=1\r\n12345\r\n0\r\nTrailer: x\r\n\r\n");
  // Nothing is scripted for this path, so the answer is 404, yet the request is still read to its
  // end and recorded.
  EXPECT_TRUE(connection.read_all().starts_with("HTTP/1.1 404 Not Found\r\n"));
  ASSERT_EQ(server->request_count(), 1u);
  EXPECT_EQ(server->requests()[0].body, "abc12345");
}

TEST(LoopbackServer, WritesChunkedBodies) {
  auto server = start();
  ScriptedResponse scripted;
  scripted.body = "abcdefghij";
  scripted.framing = ScriptedResponse::Framing::kChunked;
  scripted.chunk_size = 4;
  server->route("/", scripted);
  RawConnection connection(server->port());
  connection.send("GET / HTTP/1.1\r\nConnection: close\r\n\r\n");
  // Each half of the body (5 bytes) is cut into pieces of at most 4.
  EXPECT_EQ(connection.read_all(),
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
            "4\r\nabcd\r\n1\r\ne\r\n4\r\nfghi\r\n1\r\nj\r\n0\r\n\r\n");
}

TEST(LoopbackServer, QueuedResponsesComeFirstAndInOrder) {
  auto server = start();
  // Set before the queue is filled, to show that the queue wins whatever the order of the calls.
  // Each queued answer is used once, so the third request falls back to the route.
  server->route("/", ScriptedResponse::text(200, "route"));
  server->enqueue(ScriptedResponse::text(500, "first"));
  server->enqueue(ScriptedResponse::text(503, "second"));
  std::vector<std::string> replies;
  for (int i = 0; i < 3; ++i) {
    RawConnection connection(server->port());
    connection.send("GET / HTTP/1.1\r\nConnection: close\r\n\r\n");
    // Reading to the end before the next connection opens keeps the requests strictly in order.
    replies.push_back(connection.read_all());
  }
  EXPECT_TRUE(replies[0].starts_with("HTTP/1.1 500 ")) << replies[0];
  EXPECT_TRUE(replies[0].ends_with("first"));
  EXPECT_TRUE(replies[1].starts_with("HTTP/1.1 503 ")) << replies[1];
  EXPECT_TRUE(replies[2].ends_with("route")) << replies[2];
}

TEST(LoopbackServer, TheHandlerAnswersWhatTheQueueAndRoutesLeave) {
  auto server = start();
  server->route("/routed", ScriptedResponse::text(200, "route"));
  std::vector<std::string> seen;
  // Returning no response passes the request on, and it then gets the 404 for unknown paths. The
  // handler runs while the test thread is blocked in read_all(), so it is called on another
  // thread.
  server->handle([&seen, &server](const RecordedRequest& request) -> std::optional<ScriptedResponse> {
    seen.push_back(request.target);
    // The handler may read the server's record while it answers.
    (void)server->request_count();
    if (request.target.starts_with("/mine")) return ScriptedResponse::text(201, "handled");
    return std::nullopt;
  });
  server->enqueue(ScriptedResponse::text(500, "queued"));
  std::vector<std::string> replies;
  // In turn these are answered by the queue, the route, the handler and the 404. The first "/mine"
  // takes the queued 500, which is why it is missing from `seen`.
  for (const char* target : {"/mine", "/routed", "/mine?x=1", "/other"}) {
    RawConnection connection(server->port());
    connection.send(std::string("GET ") + target + " HTTP/1.1\r\nConnection: close\r\n\r\n");
    replies.push_back(connection.read_all());
  }
  // Ends the handler's work before the test reads `seen`, which the handler fills by reference.
  // `seen` is also declared after the server and would be destroyed before it.
  server->stop();
  EXPECT_TRUE(replies[0].ends_with("queued")) << replies[0];
  EXPECT_TRUE(replies[1].ends_with("route")) << replies[1];
  EXPECT_TRUE(replies[2].starts_with("HTTP/1.1 201 ")) << replies[2];
  EXPECT_TRUE(replies[3].starts_with("HTTP/1.1 404 ")) << replies[3];
  EXPECT_EQ(seen, (std::vector<std::string>{"/mine?x=1", "/other"}));
  EXPECT_EQ(server->request_count(), 4u);
}

TEST(LoopbackServer, KeepsConnectionsOpenForMoreRequests) {
  auto server = start();
  server->route("/", ScriptedResponse::text(200, "x"));
  RawConnection connection(server->port());
  // Both requests go out in one write, so the second can already be waiting while the first is
  // answered. Only the second asks for the close, which is what ends read_all().
  connection.send("GET / HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\nConnection: close\r\n\r\n");
  std::string replies = connection.read_all();
  EXPECT_EQ(replies.find("HTTP/1.1 200 OK"), 0u);
  // Starts at offset 1 to skip the status line found at 0 and reach the one of the second reply.
  EXPECT_NE(replies.find("HTTP/1.1 200 OK", 1), std::string::npos);
  EXPECT_EQ(server->connections_accepted(), 1u);
  EXPECT_EQ(server->request_count(), 2u);
}

TEST(LoopbackServer, Http10AndKeepAliveOffCloseAfterTheResponse) {
  auto server = start();
  server->route("/", ScriptedResponse::text(200, "x"));
  RawConnection old_client(server->port());
  // A plain HTTP/1.0 request does not ask to keep the connection, so the server closes it without
  // being told to.
  old_client.send("GET / HTTP/1.0\r\n\r\n");
  EXPECT_NE(old_client.read_all().find("Connection: close\r\n"), std::string::npos);

  auto closing = LoopbackServer::start({.keep_alive = false}).value();
  RawConnection connection(closing->port());
  // Unlike the case above, HTTP/1.1 would keep this connection open by default. Only the server's
  // option makes it close.
  connection.send("GET / HTTP/1.1\r\n\r\n");
  EXPECT_NE(connection.read_all().find("Connection: close\r\n"), std::string::npos);
}

TEST(LoopbackServer, RefusesWhatIsNotHttp) {
  auto server = start();
  RawConnection connection(server->port());
  // The length is given because the last byte is zero. Built from the pointer alone, the string
  // would end before it.
  connection.send(std::string("\x16\x03\x01\x02\x00", 5));
  EXPECT_TRUE(connection.read_all().starts_with("HTTP/1.1 400 Bad Request\r\n"));
  // Bytes that do not parse as a request get an answer but leave no record.
  EXPECT_EQ(server->request_count(), 0u);
}

TEST(LoopbackServer, DropsWhereScripted) {
  auto server = start();
  ScriptedResponse before;
  before.drop = ScriptedResponse::Drop::kBeforeHeaders;
  ScriptedResponse mid;
  mid.body = "0123456789";
  mid.drop = ScriptedResponse::Drop::kMidBody;
  server->enqueue(before);
  server->enqueue(mid);

  RawConnection first(server->port());
  first.send("GET / HTTP/1.1\r\n\r\n");
  // Neither request asks for a close, so it is the scripted drop that ends each read.
  EXPECT_EQ(first.read_all(), "");
  RawConnection second(server->port());
  second.send("GET / HTTP/1.1\r\n\r\n");
  // The header announces all 10 bytes while only the first half, 5 bytes, is sent. A client can
  // tell from this that the body was cut short.
  EXPECT_EQ(second.read_all(), "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n01234");
  EXPECT_EQ(server->request_count(), 2u);
}

TEST(LoopbackServer, StopEndsPendingDelaysAndConnections) {
  auto server = start();
  ScriptedResponse slow;
  // Far longer than the test should take, so a prompt return from read_all() shows that stop() cut
  // the delay short.
  slow.delay_before_headers = 600s;
  server->route("/", slow);
  RawConnection connection(server->port());
  connection.send("GET / HTTP/1.1\r\n\r\n");
  // Without this wait, stop() could come before the request was read, and no delay would be
  // pending.
  ASSERT_TRUE(server->wait_for_requests(1, 20s));
  server->stop();
  EXPECT_EQ(connection.read_all(), "");
  server->stop();  // a second stop does nothing
}

TEST(LoopbackServer, AHeldResponseGoesOutOnlyOnceReleasedWhileOthersAreAnswered) {
  auto server = start();
  auto hold = std::make_shared<ResponseHold>();
  ScriptedResponse held = ScriptedResponse::text(200, "late");
  held.hold = hold;
  // The requests to /held do not ask for a close, so the script has to, or read_all() would not
  // return.
  held.close_after = true;
  server->route("/held", held);
  server->route("/free", ScriptedResponse::text(200, "now"));
  RawConnection waiting(server->port());
  waiting.send("GET /held HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(server->wait_for_requests(1, 20s)) << "recorded before it is held";
  RawConnection other(server->port());
  other.send("GET /free HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_NE(other.read_all().find("\r\n\r\nnow"), std::string::npos);
  // Asks for the byte count because a read here would block until the release, which comes only
  // afterwards. The finished exchange on the other connection has given a wrongly sent answer time
  // to arrive.
  EXPECT_EQ(waiting.available(), 0u) << "the held answer went out before its release";
  hold->release();
  EXPECT_NE(waiting.read_all().find("\r\n\r\nlate"), std::string::npos);
  // Released for good: a later request is answered at once.
  RawConnection again(server->port());
  again.send("GET /held HTTP/1.1\r\n\r\n");
  EXPECT_NE(again.read_all().find("\r\n\r\nlate"), std::string::npos);
}

TEST(LoopbackServer, StopEndsAHeldResponse) {
  auto server = start();
  ScriptedResponse held = ScriptedResponse::text(200, "never");
  held.hold = std::make_shared<ResponseHold>();
  server->route("/", held);
  RawConnection connection(server->port());
  connection.send("GET / HTTP/1.1\r\n\r\n");
  // Makes sure the response is already being held when stop() is called.
  ASSERT_TRUE(server->wait_for_requests(1, 20s));
  server->stop();
  EXPECT_EQ(connection.read_all(), "");
  // The test's own shared pointer keeps the hold alive, whatever the stopped server has let go of.
  held.hold->release();  // after the stop: nothing is left to wake
}

TEST(LoopbackServer, WaitForRequestsGivesUpAtItsLimit) {
  auto server = start();
  // No connection is opened, so the count cannot reach 1 and the wait has to end by its limit.
  EXPECT_FALSE(server->wait_for_requests(1, 10ms));
}

}  // namespace
}  // namespace pelmor::http::testing
