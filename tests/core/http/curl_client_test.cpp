// What the host's libcurl client guarantees beyond the shared behaviour: the machine's proxy
// from the environment (never for the loopback interface), a chunked body that breaks off is an
// error (WinHTTP, under Wine at least, reports such a body as complete), and the pool's idle
// settings (WinHTTP keeps its own).
#include <gtest/gtest.h>

#include "core/http/http_client.hpp"
#include "core/http/testing/loopback_server.hpp"
#include "support/scoped_environment.hpp"

namespace pelmor::http {
namespace {

using testing::LoopbackServer;
using namespace std::chrono_literals;
using testing::ScriptedResponse;

using pelmor::testing::ScopedEnvironment;

TEST(CurlProxyEnvironment, LoopbackRequestsBypassTheEnvironmentProxy) {
  auto server = LoopbackServer::start().value();
  auto proxy = LoopbackServer::start().value();
  server->route("/", ScriptedResponse::text(200, "direct"));
  proxy->route("/", ScriptedResponse::text(200, "proxied"));
  ScopedEnvironment http_proxy("http_proxy", proxy->url(""));
  ScopedEnvironment all_proxy("ALL_PROXY", proxy->url(""));
  ScopedEnvironment no_proxy("no_proxy", "");

  auto client = make_http_client().value();
  HttpRequest request;
  request.url = server->url("/");
  auto response = client->send(request);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->body, "direct");
  EXPECT_EQ(proxy->request_count(), 0u);
}

TEST(CurlProxyEnvironment, ExplicitProxyIsUsedEvenWhereNoProxyExcludesTheHost) {
  auto server = LoopbackServer::start().value();
  auto proxy = LoopbackServer::start().value();
  server->route("/", ScriptedResponse::text(200, "direct"));
  proxy->enqueue(ScriptedResponse::text(200, "proxied"));
  ScopedEnvironment no_proxy("no_proxy", "*");

  auto client = make_http_client().value();
  HttpRequest request;
  request.url = server->url("/");
  request.proxy = Proxy::via(proxy->url(""));
  auto response = client->send(request);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->body, "proxied");
  EXPECT_EQ(server->request_count(), 0u);
}

TEST(CurlClient, ChunkedBodyThatBreaksOffIsAnError) {
  auto server = LoopbackServer::start().value();
  ScriptedResponse broken;
  broken.body = std::string(5000, 'c');
  broken.framing = ScriptedResponse::Framing::kChunked;
  broken.drop = ScriptedResponse::Drop::kMidBody;
  server->route("/", broken);
  auto client = make_http_client().value();
  HttpRequest request;
  request.url = server->url("/");
  request.total_timeout = 10s;
  auto response = client->send(request);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, HttpErrorKind::kBadResponse) << response.error().message;
}

TEST(CurlClient, ThePoolKeepsIdleConnectionsOnlyWithinItsSettings) {
  struct Case {
    std::chrono::seconds idle_timeout;
    std::size_t per_host;
    std::size_t connections;  // for three requests one after another
  };
  const Case cases[] = {
      {90s, 10, 1},  // kept and reused
      {0s, 10, 3},   // idle at all is too long
      {90s, 0, 3},   // none kept
      {90s, 1, 1},
  };
  for (const Case& c : cases) {
    auto server = LoopbackServer::start().value();
    server->route("/", ScriptedResponse::text(200, "pooled"));
    HttpClientOptions options;
    options.pool_idle_timeout = c.idle_timeout;
    options.max_idle_per_host = c.per_host;
    auto client = make_http_client(options).value();
    for (int i = 0; i < 3; ++i) {
      HttpRequest request;
      request.url = server->url("/");
      request.total_timeout = 10s;
      ASSERT_TRUE(client->send(request));
    }
    EXPECT_EQ(server->connections_accepted(), c.connections)
        << c.idle_timeout.count() << " s, " << c.per_host << " per host";
  }
}

}  // namespace
}  // namespace pelmor::http
