// A loopback-only client (PELMOR_LOOPBACK_ONLY, or the option) against the loopback server.
// Destinations that must be refused are reached, if at all, through a loopback proxy that
// answers: a missing refusal shows as a request the proxy saw, and nothing ever leaves the
// machine. The addresses are TEST-NET and ".invalid" ones, which lead nowhere either.
#include <gtest/gtest.h>

#include "core/http/http_client.hpp"
#include "core/http/testing/loopback_server.hpp"
#include "printers.hpp"
#include "support/scoped_environment.hpp"

namespace pelmor::http {

namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::ScriptedResponse;

// The caller takes over the server, which lives as long as the returned pointer.
std::unique_ptr<LoopbackServer> start_loopback_server() {
  auto server = LoopbackServer::start();
  EXPECT_TRUE(server) << server.error();
  return std::move(server.value());
}

// Sets the option alone. With false the client can still be restricted through the environment
// variable, which EnvironmentVariableRestrictsEveryClient relies on.
std::unique_ptr<HttpClient> make_loopback_client(bool loopback_only) {
  HttpClientOptions options;
  options.loopback_only = loopback_only;
  auto client = make_http_client(std::move(options));
  EXPECT_TRUE(client) << client.error().message;
  return std::move(client.value());
}

HttpRequest get_request(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  request.connect_timeout = 2s;
  request.total_timeout = 10s;
  return request;
}

// An empty optional stands for an unset variable, as distinct from one set to the empty string.
struct ValueCase {
  std::optional<std::string_view> value;
  bool loopback_only;
};

class LoopbackOnlyValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(LoopbackOnlyValue, OnlyTheOffWordsLiftTheRestriction) {
  EXPECT_EQ(loopback_only_requested(GetParam().value), GetParam().loopback_only)
      << GetParam().value.value_or("(unset)");
}

// Blanks around the value and letter case do not matter, so " 0\t" and "OFF" lift the restriction.
// The whole word has to match: "01" and "nope" merely begin like off words and still restrict. A
// value that is not recognised therefore errs towards refusing.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoopbackOnlyValue,
    ::testing::Values(ValueCase{std::nullopt, false}, ValueCase{"", false}, ValueCase{"  ", false},
                      ValueCase{"0", false}, ValueCase{" 0\t", false}, ValueCase{"false", false},
                      ValueCase{"OFF", false}, ValueCase{"No", false}, ValueCase{"1", true},
                      ValueCase{" 1 ", true}, ValueCase{"true", true}, ValueCase{"yes", true},
                      ValueCase{"2", true}, ValueCase{"01", true}, ValueCase{"nope", true}));

// Each test gets its own pair of servers, so counts and queued answers start from nothing. The
// client is declared last and is therefore destroyed first, while both servers still exist.
class LoopbackOnlyClient : public ::testing::Test {
 protected:
  std::unique_ptr<LoopbackServer> server = start_loopback_server();
  std::unique_ptr<LoopbackServer> proxy = start_loopback_server();
  std::unique_ptr<HttpClient> client = make_loopback_client(true);
};

TEST_F(LoopbackOnlyClient, LoopbackServerAnswers) {
  server->route("/a", ScriptedResponse::redirect(302, "/b"));
  server->route("/b", ScriptedResponse::text(200, "here"));
  HttpRequest request = get_request(server->url("/a"));
  // One redirect is just enough for the hop from /a to /b, and the count of 2 below shows that
  // both requests went to the server.
  request.max_redirects = 1;
  auto response = client->send(request);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->body, "here");
  EXPECT_EQ(server->request_count(), 2u);
}

TEST_F(LoopbackOnlyClient, LoopbackProxyToALoopbackDestinationIsUsed) {
  proxy->enqueue(ScriptedResponse::text(200, "via proxy"));
  // The destination has no route for this path, so the body "via proxy" can only have come from
  // the proxy.
  HttpRequest request = get_request("http://localhost:" + std::to_string(server->port()) + "/");
  request.proxy = Proxy::via(proxy->url(""));
  auto response = client->send(request);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->body, "via proxy");
}

// Adds the parameter through WithParamInterface because the fixture already derives from
// ::testing::Test. TestWithParam would bring in that base a second time.
class LoopbackOnlyRefused : public LoopbackOnlyClient,
                            public ::testing::WithParamInterface<std::string> {};

TEST_P(LoopbackOnlyRefused, BeforeAnythingIsSent) {
  proxy->enqueue(ScriptedResponse::text(200, "should not be reached"));
  HttpRequest request = get_request(GetParam());
  request.proxy = Proxy::via(proxy->url(""));
  auto response = client->send(request);
  ASSERT_FALSE(response) << "status " << response->status;
  EXPECT_EQ(response.error().kind, HttpErrorKind::kInvalidUrl) << response.error().message;
  // The message has to name the variable even though this client was restricted through the
  // option.
  EXPECT_NE(response.error().message.find("PELMOR_LOOPBACK_ONLY"), std::string::npos)
      << response.error().message;
  // Counts connections rather than requests, so merely opening one to the proxy before refusing
  // would fail the test.
  EXPECT_EQ(proxy->connections_accepted(), 0u);
}

// The last two look local but are not accepted: "app.localhost" is a name that has to be looked
// up, and the leading zero in "0127.0.0.1" can be read as octal, which makes the first part 87.
INSTANTIATE_TEST_SUITE_P(Destinations, LoopbackOnlyRefused,
                         ::testing::Values("http://192.0.2.1/", "https://192.0.2.1:8443/x",
                                           "http://[2001:db8::1]/", "http://example.invalid/",
                                           "http://app.localhost/", "http://0127.0.0.1/"));

TEST_F(LoopbackOnlyClient, DirectRequestElsewhereFailsWithoutTryingToConnect) {
  // Without the refusal this would wait for a connect to TEST-NET until it timed out.
  for (Proxy route : {Proxy::direct(), Proxy::system()}) {
    // Neither route names a proxy, so there is no server whose counters could show an attempt. The
    // error kind has to tell the refusal from a failed or timed-out connect.
    HttpRequest request = get_request("http://192.0.2.1:9/");
    request.proxy = route;
    auto response = client->send(request);
    ASSERT_FALSE(response) << "status " << response->status;
    EXPECT_EQ(response.error().kind, HttpErrorKind::kInvalidUrl) << response.error().message;
  }
}

TEST_F(LoopbackOnlyClient, RedirectElsewhereIsRefused) {
  // The loopback proxy answers the first request with the redirect, and would answer the
  // followed one too.
  proxy->enqueue(ScriptedResponse::redirect(302, "http://192.0.2.1/next"));
  proxy->enqueue(ScriptedResponse::text(200, "followed"));
  // The first destination is on loopback and passes the check. Only the address in the redirect
  // breaks the rule, so the check has to run again for each hop.
  HttpRequest request = get_request(server->url("/start"));
  request.proxy = Proxy::via(proxy->url(""));
  request.max_redirects = 3;
  auto response = client->send(request);
  ASSERT_FALSE(response) << "status " << response->status << ": " << response->body;
  EXPECT_EQ(response.error().kind, HttpErrorKind::kInvalidUrl) << response.error().message;
  // Naming the redirect target shows that the second hop was refused, not the address the caller
  // asked for.
  EXPECT_NE(response.error().message.find("Redirect to http://192.0.2.1/next"), std::string::npos)
      << response.error().message;
  EXPECT_EQ(proxy->request_count(), 1u);
}

TEST_F(LoopbackOnlyClient, ProxyElsewhereIsRefused) {
  // The destination itself would answer, so a client that ignored the refused proxy and went
  // direct would get 200. The zero connections below rule that out.
  server->route("/", ScriptedResponse::text(200, "direct"));
  HttpRequest request = get_request(server->url("/"));
  request.proxy = Proxy::via("http://192.0.2.1:8080");
  auto response = client->send(request);
  ASSERT_FALSE(response) << "status " << response->status;
  // The kind differs from the other refusals because the URL is acceptable here and the proxy
  // setting is at fault.
  EXPECT_EQ(response.error().kind, HttpErrorKind::kInvalidRequest) << response.error().message;
  EXPECT_EQ(server->connections_accepted(), 0u);
}

TEST_F(LoopbackOnlyClient, EnvironmentVariableRestrictsEveryClient) {
  // This one answer serves both blocks. The refused request must leave it in the queue for the
  // second block to receive.
  proxy->enqueue(ScriptedResponse::text(200, "reached"));
  HttpRequest request = get_request("http://192.0.2.1/");
  request.proxy = Proxy::via(proxy->url(""));
  {
    // Set before the client is made and kept until the send is over, so the test holds whether the
    // variable is read at creation or at each request.
    pelmor::testing::ScopedEnvironment set(std::string(kLoopbackOnlyVariable), "1");
    // The option is off in both blocks, which leaves the variable as the only difference between
    // them. The temporary client lives until the end of this statement, after send() has returned.
    auto response = make_loopback_client(false)->send(request);
    ASSERT_FALSE(response) << "status " << response->status;
    EXPECT_EQ(response.error().kind, HttpErrorKind::kInvalidUrl) << response.error().message;
    EXPECT_EQ(proxy->connections_accepted(), 0u);
  }
  {
    // Lifted, the same request goes to the loopback proxy, which answers it.
    pelmor::testing::ScopedEnvironment lifted(std::string(kLoopbackOnlyVariable), "0");
    auto response = make_loopback_client(false)->send(request);
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->body, "reached");
  }
}

}  // namespace
}  // namespace pelmor::http
