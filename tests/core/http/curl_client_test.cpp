// What the host's libcurl client guarantees beyond the shared behaviour: the machine's proxy
// from the environment (never for the loopback interface), and a chunked body that breaks off
// is an error (WinHTTP, under Wine at least, reports such a body as complete).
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

}  // namespace
}  // namespace pelmor::http
