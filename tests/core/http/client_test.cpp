// The platform's client (WinHTTP under Wine, libcurl on the host) against the loopback server.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/http/http_client.hpp"
#include "core/http/testing/loopback_server.hpp"
#include "printers.hpp"

namespace pelmor::http {

// Names in failure messages instead of bytes.
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::ScriptedResponse;
using Drop = ScriptedResponse::Drop;
using Framing = ScriptedResponse::Framing;

// Starts a server of its own for each call. A test that needs a second peer, such as a proxy or
// another origin, calls it again beside the fixture's server.
std::unique_ptr<LoopbackServer> start_server(testing::LoopbackServerOptions options = {}) {
  auto server = LoopbackServer::start(options);
  EXPECT_TRUE(server) << server.error();
  return std::move(server.value());
}

// https_only defaults to false because the loopback server speaks plain HTTP. With true, a client
// refuses these URLs before it sends a request, as HttpsOnlyClientRefusesPlainHttp checks.
HttpClientOptions client_options(std::string user_agent, HttpHeaders default_headers = {},
                                 bool https_only = false) {
  HttpClientOptions options;
  options.user_agent = std::move(user_agent);
  options.default_headers = std::move(default_headers);
  options.https_only = https_only;
  return options;
}

std::unique_ptr<HttpClient> make_client(HttpClientOptions options = {}) {
  auto client = make_http_client(std::move(options));
  EXPECT_TRUE(client) << client.error().message;
  return std::move(client.value());
}

// Builds a plain GET that the tests then alter field by field. The ten-second total timeout turns
// a hang into a failed test, and the tests about time replace it.
HttpRequest get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  request.total_timeout = 10s;
  return request;
}

// A body with every byte value, NUL included, so nothing treats it as text.
std::string binary_body(std::size_t size) {
  std::string body(size, '\0');
  // Seven is odd, so any 256 bytes in one block hold every value once. The i / 256 term shifts
  // each block by one: index 0 gives 0, index 1 gives 7, and index 256 gives 1793 & 0xFF = 1. The
  // pattern therefore repeats only after 65536 bytes, and a lost, doubled or swapped 256-byte
  // block shows up in the comparison.
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  return body;
}

// googletest builds a new fixture for every test, so request and connection counts start at zero
// and the client's pool starts empty. Tests that expect exact counts rely on this.
class HttpClientTest : public ::testing::Test {
 protected:
  // Declared before the client and so destroyed after it: the server is still there while the
  // client closes its pooled connections.
  std::unique_ptr<LoopbackServer> server = start_server();
  std::unique_ptr<HttpClient> client = make_client(client_options("pelmor-test/1"));

  HttpResult<HttpResponse> send(const HttpRequest& request) { return client->send(request); }

  // For requests that must fail. On an unexpected success it records the failure and returns a
  // default HttpError, so the caller's further checks still have an object to look at.
  HttpError send_error(const HttpRequest& request) {
    auto response = send(request);
    // The streamed text is evaluated only when the check fails, that is, when there is a response
    // to read the status from. The checks that stream response.error() rest on the same rule the
    // other way round.
    EXPECT_FALSE(response) << "status " << response->status;
    return response ? HttpError{} : response.error();
  }

  void expect_error(const HttpRequest& request, HttpErrorKind kind) {
    HttpError error = send_error(request);
    EXPECT_EQ(error.kind, kind) << error.message;
  }
};

TEST_F(HttpClientTest, GetReturnsStatusFieldsAndBody) {
  auto scripted = ScriptedResponse::text(200, "hello");
  scripted.headers.add("X-Trace", "abc");
  // The route is registered without the query, yet it has to answer "/hello?lang=en". The recorded
  // target below still includes the query.
  server->route("/hello", scripted);

  auto response = send(get(server->url("/hello?lang=en")));
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "hello");
  // The field was added as "X-Trace" and is looked up in lower case, so this also checks that
  // names match regardless of case.
  EXPECT_EQ(response->headers.find("x-trace"), "abc");
  EXPECT_EQ(response->headers.find("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(response->final_url, server->url("/hello?lang=en"));

  auto requests = server->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/hello?lang=en");
  EXPECT_EQ(requests[0].version, "HTTP/1.1");
  EXPECT_EQ(requests[0].headers.find("User-Agent"), "pelmor-test/1");
  EXPECT_EQ(requests[0].headers.find("Host"), "127.0.0.1:" + std::to_string(server->port()));
  EXPECT_TRUE(requests[0].body.empty());
  // A GET without a body must not announce one, not even with a length of zero. The parameterized
  // method test is looser and accepts "0" for such methods.
  EXPECT_FALSE(requests[0].headers.contains("Content-Length"));
}

TEST_F(HttpClientTest, StatusesOtherThanSuccessAreResponses) {
  for (int status : {201, 204, 400, 401, 404, 429, 500, 503}) {
    // Each turn queues one reply and then sends one request, so replies and requests stay paired
    // without a route. A 204 may not carry a body in HTTP, hence the empty text for it.
    server->enqueue(ScriptedResponse::text(status, status == 204 ? "" : "why"));
    auto response = send(get(server->url("/any")));
    ASSERT_TRUE(response) << status << ": " << response.error().message;
    EXPECT_EQ(response->status, status);
    EXPECT_EQ(response->body, status == 204 ? "" : "why");
  }
}

TEST_F(HttpClientTest, TargetIsSentExactlyAndTheFragmentNotAtAll) {
  server->route("/a%20b/c", ScriptedResponse::text(200, "ok"));
  // The escapes, the plus sign and the valueless "z" must pass through neither decoded nor tidied
  // up: "%2F" turned into "/" or "+" into "%20" would change the recorded target. Only "#section"
  // is dropped, since a fragment is never part of an HTTP request.
  auto response = send(get(server->url("/a%20b/c?x=%2F&y=1+2&z#section")));
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(server->requests().at(0).target, "/a%20b/c?x=%2F&y=1+2&z");
}

TEST_F(HttpClientTest, SendsDefaultAndRequestFields) {
  // This local client hides the fixture's. The test must call client->send itself, because the
  // fixture's send() would use the client without these default fields.
  auto client = make_client(
      client_options("agent/2", {{"Accept", "application/json"}, {"X-Client", "default"}}));
  server->route("/", ScriptedResponse::text(200, "ok"));
  HttpRequest request = get(server->url("/"));
  // A request field replaces the default of the same name instead of joining it, so the server
  // must see the single value "mine" and not "default" as well.
  request.headers.add("X-Client", "mine");
  request.headers.add("X-List", "a");
  // Two fields of one request whose names differ only in case are both kept. They read back in the
  // order they were added, as "a, b".
  request.headers.add("x-list", "b");
  request.headers.add("X-Empty", "");
  ASSERT_TRUE(client->send(request));

  // auto makes a copy here, so the string views that find_all returns refer to fields that live
  // until the end of the test.
  const auto headers = server->requests().at(0).headers;
  EXPECT_EQ(headers.find("Accept"), "application/json");
  EXPECT_EQ(headers.find_all("X-Client"), std::vector<std::string_view>{"mine"});
  EXPECT_EQ(headers.find("User-Agent"), "agent/2");
  EXPECT_EQ(headers.find("X-List"), "a, b");
  EXPECT_EQ(headers.find("X-Empty"), "");
}

TEST_F(HttpClientTest, RequestUserAgentReplacesTheClients) {
  server->route("/", ScriptedResponse::text(200, "ok"));
  HttpRequest request = get(server->url("/"));
  // The lower-case name matters: a client that compared names by exact spelling would send its own
  // User-Agent as well, and find_all would return two values.
  request.headers.add("user-agent", "special/3");
  ASSERT_TRUE(send(request));
  EXPECT_EQ(server->requests().at(0).headers.find_all("User-Agent"),
            std::vector<std::string_view>{"special/3"});
}

TEST_F(HttpClientTest, PostSendsTheBodyBytesAsTheyAre) {
  server->route("/upload", ScriptedResponse::text(201, "stored"));
  HttpRequest request = get(server->url("/upload"));
  request.method = Method::kPost;
  request.body = binary_body(300000);
  request.headers.add("Content-Type", "application/octet-stream");
  auto response = send(request);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 201);

  const auto recorded = server->requests().at(0);
  EXPECT_EQ(recorded.method, "POST");
  EXPECT_EQ(recorded.headers.find("Content-Length"), "300000");
  EXPECT_EQ(recorded.headers.find("Content-Type"), "application/octet-stream");
  // Compared inside EXPECT_TRUE so that a mismatch does not print two binary bodies of 300000
  // bytes, as EXPECT_EQ would try to do.
  EXPECT_TRUE(recorded.body == request.body);
}

// libcurl by default labels POST data as a form, so the client has to suppress that. A caller who
// sets no Content-Type must get a request without one.
TEST_F(HttpClientTest, BodyWithoutContentTypeGetsNoneAdded) {
  server->route("/", ScriptedResponse::text(200, "ok"));
  HttpRequest request = get(server->url("/"));
  request.method = Method::kPost;
  request.body = "{}";
  ASSERT_TRUE(send(request));
  const auto recorded = server->requests().at(0);
  EXPECT_FALSE(recorded.headers.contains("Content-Type"));
  EXPECT_FALSE(recorded.headers.contains("Expect"));
  EXPECT_EQ(recorded.body, "{}");
}

struct MethodCase {
  Method method;
  std::string body;
  // The exact length the server must see. With nullopt the field may be missing or "0", so clients
  // that differ on requests without a body both pass.
  std::optional<std::string_view> content_length;
};

class HttpClientMethods : public HttpClientTest,
                          public ::testing::WithParamInterface<MethodCase> {};

TEST_P(HttpClientMethods, NameAndBodyReachTheServer) {
  const MethodCase& c = GetParam();
  server->route("/m", ScriptedResponse::text(200, "done"));
  HttpRequest request = get(server->url("/m"));
  request.method = c.method;
  request.body = c.body;
  auto response = send(request);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 200);

  const auto recorded = server->requests().at(0);
  EXPECT_EQ(recorded.method, method_name(c.method));
  EXPECT_EQ(recorded.body, c.body);
  auto length = recorded.headers.find("Content-Length");
  if (c.content_length) {
    EXPECT_EQ(length, c.content_length);
  } else {
    // The message dereferences length only when the check fails, and then length is known to hold
    // a value other than "0".
    EXPECT_TRUE(!length || *length == "0") << *length;
  }
}

// POST and PUT must send "0" for an empty body, because a server may expect content with these
// methods. DELETE, OPTIONS and GET have no such expectation, so their empty cases use nullopt.
// DELETE with "why" shows that a body is still sent for it when there is one.
INSTANTIATE_TEST_SUITE_P(All, HttpClientMethods,
                         ::testing::Values(MethodCase{Method::kPost, "", "0"},
                                           MethodCase{Method::kPut, "", "0"},
                                           MethodCase{Method::kPut, "data", "4"},
                                           MethodCase{Method::kPatch, "[1]", "3"},
                                           MethodCase{Method::kDelete, "", std::nullopt},
                                           MethodCase{Method::kDelete, "why", "3"},
                                           MethodCase{Method::kOptions, "", std::nullopt},
                                           MethodCase{Method::kGet, "", std::nullopt}));

TEST_F(HttpClientTest, HeadGivesFieldsWithoutABody) {
  server->route("/file", ScriptedResponse::text(200, "twelve bytes"));
  HttpRequest request = get(server->url("/file"));
  request.method = Method::kHead;
  auto response = send(request);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 200);
  // "twelve bytes" is 12 bytes long. The client must report that length without waiting for the
  // bytes, which never follow a HEAD. Waiting for them would run into the ten-second timeout.
  EXPECT_EQ(response->headers.find("Content-Length"), "12");
  EXPECT_TRUE(response->body.empty());
  EXPECT_EQ(server->requests().at(0).method, "HEAD");
}

TEST_F(HttpClientTest, RepeatedResponseFieldsKeepTheirOrder) {
  ScriptedResponse scripted = ScriptedResponse::text(200, "");
  scripted.headers.add("Set-Cookie", "a=1");
  scripted.headers.add("Set-Cookie", "b=2");
  server->route("/", scripted);
  auto response = send(get(server->url("/")));
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->headers.find_all("set-cookie"),
            (std::vector<std::string_view>{"a=1", "b=2"}));
}

// One way for the server to deliver the same body. name becomes part of the test's name, so it
// must be unique and made of letters and digits.
struct FramingCase {
  std::string name;
  Framing framing;
  std::size_t chunk_size;
  std::chrono::milliseconds delay_mid_body;
};

class HttpClientFraming : public HttpClientTest,
                          public ::testing::WithParamInterface<FramingCase> {};

// The body is the same 200000 bytes in each case, so only the framing decides the outcome. With
// chunks of 777 bytes that makes 257 full chunks and a last one of 311, which tests that chunk
// edges need not line up with any buffer. In the UntilClose case nothing announces the length, and
// the client must take the end of the connection as the end of the body.
TEST_P(HttpClientFraming, BodyArrivesWhole) {
  const FramingCase& c = GetParam();
  ScriptedResponse scripted;
  scripted.body = binary_body(200000);
  scripted.framing = c.framing;
  scripted.chunk_size = c.chunk_size;
  scripted.delay_mid_body = c.delay_mid_body;
  server->route("/body", scripted);
  auto response = send(get(server->url("/body")));
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->body.size(), scripted.body.size());
  EXPECT_TRUE(response->body == scripted.body);
}

INSTANTIATE_TEST_SUITE_P(
    All, HttpClientFraming,
    ::testing::Values(FramingCase{"Length", Framing::kContentLength, 0, 0ms},
                      FramingCase{"Chunked", Framing::kChunked, 0, 0ms},
                      FramingCase{"SmallChunks", Framing::kChunked, 777, 0ms},
                      FramingCase{"UntilClose", Framing::kClose, 0, 0ms},
                      FramingCase{"LengthWithPause", Framing::kContentLength, 0, 50ms},
                      FramingCase{"ChunkedWithPause", Framing::kChunked, 4096, 50ms}),
    [](const auto& info) { return info.param.name; });

TEST_F(HttpClientTest, BodyChunksAreHandedOutAsTheyArrive) {
  ScriptedResponse scripted;
  scripted.body = binary_body(100000);
  scripted.framing = Framing::kChunked;
  scripted.chunk_size = 1000;
  scripted.delay_mid_body = 20ms;
  server->route("/", scripted);
  std::string seen;
  int calls = 0;
  HttpRequest request = get(server->url("/"));
  // The callback captures locals by reference. That works because send returns only after the
  // transfer is over, and both are read only after that. The pieces need not match the server's
  // chunks of 1000 bytes, so the test compares just their concatenation.
  request.on_body_chunk = [&](std::string_view chunk) {
    seen.append(chunk);
    ++calls;
  };
  auto response = send(request);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_TRUE(seen == scripted.body);
  EXPECT_GE(calls, 2);  // the pause splits the body at least once
}

// The limit is inclusive: a body of 1000 bytes fails with 999 and passes with 1000. With
// Content-Length the excess is known from the head. With chunks of 100 the client has to count,
// and only the tenth chunk takes the sum from 900 to 1000 and past 999.
TEST_F(HttpClientTest, BodyLimitIsEnforced) {
  ScriptedResponse with_length = ScriptedResponse::text(200, std::string(1000, 'x'));
  ScriptedResponse chunked = with_length;
  chunked.framing = Framing::kChunked;
  chunked.chunk_size = 100;
  server->route("/length", with_length);
  server->route("/chunked", chunked);

  for (std::string path : {"/length", "/chunked"}) {
    HttpRequest request = get(server->url(path));
    request.max_body_bytes = 999;
    expect_error(request, HttpErrorKind::kBodyTooLarge);
    request.max_body_bytes = 1000;
    auto response = send(request);
    ASSERT_TRUE(response) << path << ": " << response.error().message;
    EXPECT_EQ(response->body.size(), 1000u);
  }
}

// max_redirects is left at its default here, which must mean that no redirect is followed: the
// caller gets the 302 itself, with its Location unchanged and the original address as final_url.
TEST_F(HttpClientTest, RedirectsAreResponsesUnlessAsked) {
  server->route("/old", ScriptedResponse::redirect(302, "/new"));
  auto response = send(get(server->url("/old")));
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 302);
  EXPECT_EQ(response->headers.find("Location"), "/new");
  EXPECT_EQ(response->final_url, server->url("/old"));
  EXPECT_EQ(server->request_count(), 1u);
}

TEST_F(HttpClientTest, FollowsRedirectsWithinTheLimit) {
  // A relative Location is resolved against the address that sent it, so "b?step=2" from "/a"
  // becomes "/b?step=2". The next hop uses an absolute address, so both forms are covered. The two
  // redirects use up the limit of 2 exactly.
  server->route("/a", ScriptedResponse::redirect(301, "b?step=2"));
  server->route("/b", ScriptedResponse::redirect(308, server->url("/c")));
  server->route("/c", ScriptedResponse::text(200, "arrived"));
  HttpRequest request = get(server->url("/a"));
  request.max_redirects = 2;
  auto response = send(request);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "arrived");
  EXPECT_EQ(response->final_url, server->url("/c"));
  auto requests = server->requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].target, "/b?step=2");
}

TEST_F(HttpClientTest, RedirectLoopEndsAtTheLimit) {
  server->route("/loop", ScriptedResponse::redirect(307, "/loop"));
  HttpRequest request = get(server->url("/loop"));
  request.max_redirects = 3;
  expect_error(request, HttpErrorKind::kTooManyRedirects);
  // The first request and three followed redirects make four. The fourth 307 would need one more,
  // so it ends in an error and is not handed back as a response.
  EXPECT_EQ(server->request_count(), 4u);
}

TEST_F(HttpClientTest, RedirectWithoutLocationIsTheResponse) {
  // With no Location there is nowhere to go, so even a client allowed five redirects must return
  // the 302 and not report an error.
  server->route("/", ScriptedResponse::text(302, "nowhere"));
  HttpRequest request = get(server->url("/"));
  request.max_redirects = 5;
  auto response = send(request);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 302);
}

// What a POST becomes after a redirect with this status: the method of the second request, and
// whether the body goes along.
struct RedirectMethodCase {
  int status;
  Method after;
  bool keeps_body;
};

class HttpClientRedirectMethods : public HttpClientTest,
                                  public ::testing::WithParamInterface<RedirectMethodCase> {};

TEST_P(HttpClientRedirectMethods, PostAfterRedirect) {
  const RedirectMethodCase& c = GetParam();
  server->route("/form", ScriptedResponse::redirect(c.status, "/next"));
  server->route("/next", ScriptedResponse::text(200, "ok"));
  HttpRequest request = get(server->url("/form"));
  request.method = Method::kPost;
  request.body = "a=1";
  request.headers.add("Content-Type", "application/x-www-form-urlencoded");
  request.max_redirects = 1;
  ASSERT_TRUE(send(request));
  // Index 0 is the POST to "/form" and index 1 the request that followed the redirect. When the
  // body is dropped its Content-Type must go too, or the GET would describe content it does not
  // have.
  const auto second = server->requests().at(1);
  EXPECT_EQ(second.method, method_name(c.after));
  EXPECT_EQ(second.body, c.keeps_body ? "a=1" : "");
  EXPECT_EQ(second.headers.contains("Content-Type"), c.keeps_body);
}

INSTANTIATE_TEST_SUITE_P(All, HttpClientRedirectMethods,
                         ::testing::Values(RedirectMethodCase{301, Method::kGet, false},
                                           RedirectMethodCase{302, Method::kGet, false},
                                           RedirectMethodCase{303, Method::kGet, false},
                                           RedirectMethodCase{307, Method::kPost, true},
                                           RedirectMethodCase{308, Method::kPost, true}));

TEST_F(HttpClientTest, CredentialsDoNotFollowARedirectToAnotherOrigin) {
  // Both servers run on the loopback interface, so a different port alone has to count as another
  // origin.
  auto other = start_server();
  other->route("/there", ScriptedResponse::text(200, "other"));
  server->route("/here", ScriptedResponse::redirect(302, "/same"));
  server->route("/same", ScriptedResponse::redirect(302, other->url("/there")));
  HttpRequest request = get(server->url("/here"));
  request.headers.add("Authorization", "Bearer secret");
  request.headers.add("X-Kept", "yes");
  request.max_redirects = 5;
  auto response = send(request);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->body, "other");

  // The hop to "/same" stays on the first server and keeps Authorization. Only the next hop leaves
  // the origin, and there the credential is removed while X-Kept still travels.
  EXPECT_EQ(server->requests().at(1).headers.find("Authorization"), "Bearer secret");
  const auto away = other->requests().at(0);
  EXPECT_FALSE(away.headers.contains("Authorization"));
  EXPECT_EQ(away.headers.find("X-Kept"), "yes");
}

TEST_F(HttpClientTest, HttpsOnlyClientRefusesPlainHttp) {
  auto strict = make_client(client_options("pelmor", {}, true));
  auto error = strict->send(get(server->url("/"))).error();
  EXPECT_EQ(error.kind, HttpErrorKind::kInvalidUrl);
  EXPECT_EQ(server->request_count(), 0u);
}

TEST_F(HttpClientTest, TotalTimeoutEndsAWaitForHeaders) {
  ScriptedResponse slow = ScriptedResponse::text(200, "late");
  slow.delay_before_headers = 60s;
  server->route("/slow", slow);
  HttpRequest request = get(server->url("/slow"));
  request.total_timeout = 200ms;
  auto started = std::chrono::steady_clock::now();
  expect_error(request, HttpErrorKind::kTimeout);
  // Thirty seconds lies far above the 200 ms timeout, which leaves room for a slow machine, and
  // well below the server's 60 s delay. Passing therefore means that the client gave up and did
  // not wait for the reply. The other timing tests use the same bound.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST_F(HttpClientTest, TotalTimeoutEndsAStalledBody) {
  ScriptedResponse stalled;
  stalled.body = std::string(10000, 'b');
  // The pause comes after the head and part of the body, so a timeout that covered only the wait
  // for headers would not end this request.
  stalled.delay_mid_body = 60s;
  server->route("/stalled", stalled);
  HttpRequest request = get(server->url("/stalled"));
  request.total_timeout = 300ms;
  auto started = std::chrono::steady_clock::now();
  expect_error(request, HttpErrorKind::kTimeout);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

// Each hop alone fits in the timeout, both together do not.
TEST_F(HttpClientTest, TotalTimeoutCoversTheWholeRedirectChain) {
  ScriptedResponse slow_hop = ScriptedResponse::redirect(302, "/next");
  slow_hop.delay_before_headers = 1200ms;
  server->route("/first", slow_hop);
  ScriptedResponse slow_end = ScriptedResponse::text(200, "end");
  slow_end.delay_before_headers = 1200ms;
  server->route("/next", slow_end);
  HttpRequest request = get(server->url("/first"));
  request.max_redirects = 1;
  // Each hop waits 1.2 s and together they need at least 2.4 s, against a limit of 2 s. A timer
  // started afresh for each hop would let the request succeed.
  request.total_timeout = 2000ms;
  expect_error(request, HttpErrorKind::kTimeout);
  // The second request must have arrived, which shows that the timeout struck during the second
  // hop and not during the first.
  EXPECT_EQ(server->request_count(), 2u);
}

TEST_F(HttpClientTest, ConnectTimeoutEndsAHandshakeThatNeverCompletes) {
  auto stalled = testing::StalledListener::start();
  ASSERT_TRUE(stalled) << stalled.error();
  HttpRequest request = get((*stalled)->url("/"));
  // Both limits report kTimeout, so the kind alone cannot tell them apart. With the total at 60 s,
  // ending within 30 s shows that the connect limit was the one that acted.
  request.connect_timeout = 200ms;
  request.total_timeout = 60s;
  auto started = std::chrono::steady_clock::now();
  expect_error(request, HttpErrorKind::kTimeout);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST_F(HttpClientTest, RefusedConnectionIsAConnectError) {
  // The address is taken while the server is still running. After stop() nothing listens on that
  // port, and the connection is refused.
  std::string url = server->url("/");
  server->stop();
  auto error = send_error(get(url));
  EXPECT_EQ(error.kind, HttpErrorKind::kConnect) << error.message;
  EXPECT_FALSE(error.message.empty());
}

struct DropCase {
  std::string name;
  Drop drop;
  Framing framing;
};

class HttpClientDrops : public HttpClientTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(HttpClientDrops, BrokenResponseIsAnError) {
  ScriptedResponse broken;
  broken.body = std::string(5000, 'd');
  broken.drop = GetParam().drop;
  broken.framing = GetParam().framing;
  server->route("/broken", broken);
  auto error = send_error(get(server->url("/broken")));
  EXPECT_EQ(error.kind, HttpErrorKind::kBadResponse) << error.message;
  // Once the head has come, the failure is the body's and names the status that came.
  EXPECT_EQ(error.status, GetParam().drop == Drop::kBeforeHeaders ? std::nullopt
                                                                  : std::optional<int>(200));
}

// A chunked body cut off midway is not among the cases because the platforms' clients differ on
// it. The libcurl tests cover it in curl_client_test.cpp.
INSTANTIATE_TEST_SUITE_P(
    All, HttpClientDrops,
    ::testing::Values(DropCase{"BeforeHeaders", Drop::kBeforeHeaders, Framing::kContentLength},
                      DropCase{"AfterHeaders", Drop::kAfterHeaders, Framing::kContentLength},
                      DropCase{"MidBody", Drop::kMidBody, Framing::kContentLength}),
    [](const auto& info) { return info.param.name; });

TEST_F(HttpClientTest, ReplyThatIsNotHttpIsAnError) {
  ScriptedResponse garbage;
  garbage.raw = "SSH-2.0-OpenSSH\r\n\r\n";
  server->route("/", garbage);
  auto error = send_error(get(server->url("/")));
  EXPECT_EQ(error.kind, HttpErrorKind::kBadResponse) << error.message;
}

TEST_F(HttpClientTest, HttpsToAPlainHttpPortFailsTheHandshake) {
  server->route("/", ScriptedResponse::text(200, "plain"));
  // Written out by hand because server->url gives an http address. The server answers the TLS
  // greeting as plain HTTP would, and clients may classify that as kTls or kConnect, so both are
  // accepted.
  std::string url = "https://127.0.0.1:" + std::to_string(server->port()) + "/";
  auto error = send_error(get(url));
  EXPECT_TRUE(error.kind == HttpErrorKind::kTls || error.kind == HttpErrorKind::kConnect)
      << error_kind_name(error.kind) << ": " << error.message;
  EXPECT_EQ(server->request_count(), 0u);
}

TEST_F(HttpClientTest, CancelledBeforeSendingSendsNothing) {
  std::stop_source stop;
  stop.request_stop();
  HttpRequest request = get(server->url("/"));
  request.cancel = stop.get_token();
  expect_error(request, HttpErrorKind::kCancelled);
  // Counts connections and not requests, which is stricter: a client that connected first and only
  // then looked at the token would fail here.
  EXPECT_EQ(server->connections_accepted(), 0u);
}

TEST_F(HttpClientTest, CancelEndsAWaitingRequest) {
  ScriptedResponse slow = ScriptedResponse::text(200, "late");
  slow.delay_before_headers = 60s;
  server->route("/slow", slow);
  std::stop_source stop;
  HttpRequest request = get(server->url("/slow"));
  request.total_timeout = 60s;
  request.cancel = stop.get_token();

  auto started = std::chrono::steady_clock::now();
  std::thread canceller([&] {
    // The stop is requested only after the server has seen the request, so it hits a request that
    // is waiting and not one still to be sent. If no request comes within 20 s nothing is
    // cancelled, and the checks below fail.
    if (server->wait_for_requests(1, 20s)) stop.request_stop();
  });
  auto response = send(request);
  // Joined before the first ASSERT, because ASSERT returns from the test on failure and destroying
  // a thread that is still joinable ends the whole program.
  canceller.join();
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, HttpErrorKind::kCancelled) << response.error().message;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST_F(HttpClientTest, ConnectionsAreReused) {
  server->route("/", ScriptedResponse::text(200, "again"));
  for (int i = 0; i < 3; ++i) {
    auto response = send(get(server->url("/")));
    ASSERT_TRUE(response) << response.error().message;
  }
  EXPECT_EQ(server->request_count(), 3u);
  // The requests run one after another, so each finds the previous connection idle again. Three
  // requests over one accepted connection show that it was reused.
  EXPECT_EQ(server->connections_accepted(), 1u);
}

TEST_F(HttpClientTest, WorksWithServersThatCloseEveryConnection) {
  auto closing = start_server({.keep_alive = false});
  closing->route("/", ScriptedResponse::text(200, "once"));
  for (int i = 0; i < 3; ++i) {
    auto response = send(get(closing->url("/")));
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->body, "once");
  }
  EXPECT_EQ(closing->connections_accepted(), 3u);
}

TEST_F(HttpClientTest, PooledConnectionClosedByTheServerIsReplaced) {
  ScriptedResponse first = ScriptedResponse::text(200, "first");
  first.close_silently_after = true;
  // The test rests on the queued reply being served ahead of the route for the same path: the
  // first request gets "first", after which the server closes without notice. The second request
  // then finds a dead connection in the pool and must succeed over a new one, with the caller
  // seeing no error.
  server->enqueue(first);
  server->route("/", ScriptedResponse::text(200, "second"));
  ASSERT_TRUE(send(get(server->url("/"))));
  auto response = send(get(server->url("/")));
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->body, "second");
}

TEST_F(HttpClientTest, ServesManyThreadsAtOnce) {
  server->route("/", ScriptedResponse::text(200, "shared"));
  constexpr int kThreads = 8;
  constexpr int kEach = 5;
  // Atomic because eight threads increment it. The threads only count, and the checks run after
  // all of them are joined.
  std::atomic<int> succeeded = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        auto response = send(get(server->url("/")));
        if (response && response->body == "shared") ++succeeded;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(succeeded, kThreads * kEach);
  // 8 threads times 5 requests make 40. An equal count on the server shows that no request was
  // sent twice to reach the 40 successes.
  EXPECT_EQ(server->request_count(), static_cast<std::size_t>(kThreads * kEach));
}

TEST_F(HttpClientTest, ExplicitProxyGetsTheAbsoluteUrl) {
  auto proxy = start_server();
  proxy->enqueue(ScriptedResponse::text(200, "via proxy"));
  // A host name other than the proxy's, and one that needs no name server if the proxy were
  // passed by.
  std::string url = "http://localhost:" + std::to_string(server->port()) + "/api/v1/health?x=1";
  HttpRequest request = get(url);
  request.proxy = Proxy::via(proxy->url(""));
  auto response = send(request);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->body, "via proxy");
  const auto recorded = proxy->requests().at(0);
  // A proxy needs the whole address as the target in order to know where to forward. The Host
  // field still names the origin, not the proxy.
  EXPECT_EQ(recorded.target, url);
  EXPECT_EQ(recorded.headers.find("Host"), "localhost:" + std::to_string(server->port()));
  // The address points at the fixture's server, which is running, so a client that ignored the
  // proxy would be noticed here.
  EXPECT_EQ(server->request_count(), 0u);
}

TEST_F(HttpClientTest, DirectRouteToLoopback) {
  server->route("/", ScriptedResponse::text(200, "direct"));
  HttpRequest request = get(server->url("/"));
  request.proxy = Proxy::direct();
  auto response = send(request);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->body, "direct");
}

struct InvalidCase {
  std::string name;
  // Applied to a request that is valid up to then, so the one change is what causes the refusal.
  std::function<void(HttpRequest&)> change;
  HttpErrorKind kind;
};

class HttpClientInvalid : public HttpClientTest,
                          public ::testing::WithParamInterface<InvalidCase> {};

TEST_P(HttpClientInvalid, RefusedBeforeAnyTraffic) {
  HttpRequest request = get(server->url("/"));
  GetParam().change(request);
  auto error = send_error(request);
  EXPECT_EQ(error.kind, GetParam().kind) << error.message;
  EXPECT_FALSE(error.message.empty());
  // No connection at all may have been opened, so the request has to be checked in full before the
  // client touches the network.
  EXPECT_EQ(server->connections_accepted(), 0u);
}

// The cases with kInvalidUrl concern the request's own address. A faulty proxy address counts as
// kInvalidRequest instead. Content-Length and Host are refused because the client sets them
// itself, and a line break in a value because it would start another field. A total timeout of
// zero is an error and does not mean waiting without limit.
INSTANTIATE_TEST_SUITE_P(
    All, HttpClientInvalid,
    ::testing::Values(
        InvalidCase{"RelativeUrl", [](HttpRequest& r) { r.url = "/x"; },
                    HttpErrorKind::kInvalidUrl},
        InvalidCase{"FtpUrl", [](HttpRequest& r) { r.url = "ftp://127.0.0.1/"; },
                    HttpErrorKind::kInvalidUrl},
        InvalidCase{"SpaceInUrl", [](HttpRequest& r) { r.url += "a b"; },
                    HttpErrorKind::kInvalidUrl},
        InvalidCase{"LineBreakInValue",
                    [](HttpRequest& r) { r.headers.add("X-A", "1\r\nX-Injected: 2"); },
                    HttpErrorKind::kInvalidRequest},
        InvalidCase{"BadName", [](HttpRequest& r) { r.headers.add("Bad Name", "1"); },
                    HttpErrorKind::kInvalidRequest},
        InvalidCase{"ContentLength", [](HttpRequest& r) { r.headers.add("content-length", "5"); },
                    HttpErrorKind::kInvalidRequest},
        InvalidCase{"Host", [](HttpRequest& r) { r.headers.add("Host", "elsewhere"); },
                    HttpErrorKind::kInvalidRequest},
        InvalidCase{"ZeroTimeout", [](HttpRequest& r) { r.total_timeout = 0ms; },
                    HttpErrorKind::kInvalidRequest},
        InvalidCase{"NegativeRedirects", [](HttpRequest& r) { r.max_redirects = -1; },
                    HttpErrorKind::kInvalidRequest},
        InvalidCase{"SocksProxy",
                    [](HttpRequest& r) { r.proxy = Proxy::via("socks5://127.0.0.1:1"); },
                    HttpErrorKind::kInvalidRequest},
        InvalidCase{"ProxyWithPath",
                    [](HttpRequest& r) { r.proxy = Proxy::via("http://127.0.0.1:1/x"); },
                    HttpErrorKind::kInvalidRequest}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace pelmor::http
