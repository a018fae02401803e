// The account API client against the service double and scripted loopback servers: the exact
// requests, the one way replies are read, and when the front end is told to sign out.
#include "core/account/client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/http/testing/loopback_server.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "support/expect_ok.hpp"
#include "tools/service_double/service_double.hpp"

namespace pelmor::account {
namespace {

using http::testing::LoopbackServer;
using http::testing::ScriptedResponse;
using service_double::ScriptedReply;
using service_double::ServiceDouble;
using Kind = AuthServiceError::Kind;

constexpr std::string_view kGuid = "5f0c2c1e-8d5a-4b0e-9f43-2a7d3c9e1b64";
constexpr std::string_view kQuery =
    "desktop=true&device_id=5f0c2c1e-8d5a-4b0e-9f43-2a7d3c9e1b64&platform=windows"
    "&app_version=0.2.4&client_info=%7B%22arch%22%3A%22x86_64%22%2C%22os%22%3A%22windows"
    "%22%2C%22shell%22%3Atrue%2C%22version%22%3A%220.2.4%22%7D";

core::ClientIdentity identity(bool with_machine_id) {
  windows::sim::SimMachine sim;
  if (with_machine_id) {
    EXPECT_TRUE(windows::write_registry_value(
        sim.machine().registry(), windows::RegistryRoot::local_machine,
        "SOFTWARE\\Microsoft\\Cryptography", "MachineGuid", windows::RegSz{std::string(kGuid)}));
  }
  return core::build_client_identity(sim.machine(), "0.2.4");
}

User test_user() {
  return json::from_text<User>(
             R"({"id":"u1","username":"ada","email":"ada@example.com","created_at":"c",)"
             R"("updated_at":"u","status":"active","permissions":["scan"]})")
      .value();
}

AuthClient client_for(std::string origin, std::shared_ptr<core::EventSink> events,
                      bool with_machine_id = true) {
  auto client = create_auth_client({std::move(origin), identity(with_machine_id), std::move(events)});
  EXPECT_OK(client);
  return std::move(*client);
}

class AccountClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = ServiceDouble::start().value();
    service_->add_account({"ada@example.com", "correct horse", test_user(), std::nullopt});
    service_->add_account({"mfa@example.com", "pw", test_user(), std::string("123456")});
    events_ = std::make_shared<core::RecordingEventSink>();
  }

  AuthClient client(bool with_machine_id = true) {
    return client_for(service_->origin(), events_, with_machine_id);
  }
  std::size_t logout_events() const {
    std::size_t count = 0;
    for (const auto& event : events_->events()) {
      EXPECT_EQ(event.name, "auth-logout-required-event");
      EXPECT_EQ(event.payload, "null");
      ++count;
    }
    return count;
  }

  std::unique_ptr<ServiceDouble> service_;
  std::shared_ptr<core::RecordingEventSink> events_;
};

TEST_F(AccountClientTest, RequestLinesCarryTheClientQuery) {
  const AuthClient with_id = client();
  EXPECT_EQ(build_api_url(with_id, "/auth/login"),
            service_->origin() + "/api/v1/auth/login?" + std::string(kQuery));
  EXPECT_EQ(build_api_url(with_id, "/users/notifications?include_read=true"),
            service_->origin() + "/api/v1/users/notifications?include_read=true&" +
                std::string(kQuery));
  EXPECT_EQ(health_url(with_id), service_->origin() + "/health");

  const AuthClient without_id = client(false);
  (void)get_authenticated<json::Value>(without_id, "/auth/session", "t", false);
  (void)post_json<json::Value>(with_id, "/auth/login?x=1", LoginRequest{"a", "b"}, false);
  const auto requests = service_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].target.starts_with(
      "/api/v1/auth/session?desktop=true&platform=windows&app_version=0.2.4&client_info=%7B"))
      << requests[0].target;
  EXPECT_EQ(requests[1].target, "/api/v1/auth/login?x=1&" + std::string(kQuery));
  // The client information is encoded whole: no brace, quote, colon or comma stays raw.
  EXPECT_EQ(requests[0].target.find_first_of("{}\":,"), std::string::npos);
}

TEST_F(AccountClientTest, HeadersOfEachFormAndTheBearerOnlyWhenAuthenticated) {
  const AuthClient api = client();
  (void)post_json<json::Value>(api, "/auth/login", LoginRequest{"ada@example.com", "x"}, false);
  (void)post_authenticated<json::Value>(api, "/auth/logout", "tok-1", json::Value());
  (void)delete_authenticated<json::Value>(api, "/desktop/presence", "tok-2", true);
  (void)get_authenticated<json::Value>(api, "/auth/session", "tok-3", true);
  const auto requests = service_->requests();
  ASSERT_EQ(requests.size(), 4u);
  const char* methods[] = {"POST", "POST", "DELETE", "GET"};
  const char* bearers[] = {nullptr, "Bearer tok-1", "Bearer tok-2", "Bearer tok-3"};
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const auto& request = requests[i];
    EXPECT_EQ(request.method, methods[i]);
    EXPECT_EQ(request.headers.find("User-Agent"), "pelmor/0.2.4 (windows)");
    EXPECT_EQ(request.headers.find("Accept"), "application/json");
    EXPECT_EQ(request.headers.find("Content-Type"), "application/json");
    if (bearers[i] == nullptr) {
      EXPECT_FALSE(request.headers.contains("Authorization"));
    } else {
      EXPECT_EQ(request.headers.find("Authorization"), bearers[i]);
    }
  }
  EXPECT_EQ(requests[0].body, R"({"email":"ada@example.com","password":"x"})");
  EXPECT_EQ(requests[1].body, "null");
  EXPECT_EQ(requests[2].body, "");
  EXPECT_EQ(requests[3].body, "");
}

TEST_F(AccountClientTest, SignInSessionAndSignOutAgainstTheDouble) {
  const AuthClient api = client();
  auto refused = post_json<LoginResponse>(api, "/auth/login",
                                          LoginRequest{"ada@example.com", "wrong"}, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), AuthServiceError::api("Invalid credentials"));

  auto login = post_json<LoginResponse>(api, "/auth/login",
                                        LoginRequest{"ada@example.com", "correct horse"}, false);
  ASSERT_OK(login);
  EXPECT_EQ(login->user, test_user());
  EXPECT_EQ(login->session_type, "desktop");
  auto session = get_authenticated<LoginResponse>(api, "/auth/session", login->token, true);
  ASSERT_OK(session);
  EXPECT_EQ(session->token, login->token);

  EXPECT_OK(post_authenticated<json::Value>(api, "/auth/logout", login->token, json::Value()));
  auto after = get_authenticated<LoginResponse>(api, "/auth/session", login->token, true);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), AuthServiceError::session_expired());
  EXPECT_EQ(logout_events(), 1u);
}

TEST_F(AccountClientTest, TwoFactorChallengeAndItsRefusals) {
  const AuthClient api = client();
  auto challenge = post_json<MfaChallengeResponse>(api, "/auth/login",
                                                   LoginRequest{"mfa@example.com", "pw"}, false);
  ASSERT_OK(challenge);
  EXPECT_TRUE(challenge->mfa_required);
  auto wrong_code = post_json<LoginResponse>(
      api, "/auth/mfa/complete", MfaCompleteRequest{"000000", challenge->mfa_temporary_token},
      false);
  EXPECT_EQ(wrong_code.error(), AuthServiceError::api("Invalid MFA code"));
  auto wrong_token = post_json<LoginResponse>(api, "/auth/mfa/complete",
                                              MfaCompleteRequest{"123456", "nope"}, false);
  EXPECT_EQ(wrong_token.error(), AuthServiceError::api("Invalid or expired MFA challenge"));
  auto completed = post_json<LoginResponse>(
      api, "/auth/mfa/complete", MfaCompleteRequest{"123456", challenge->mfa_temporary_token},
      false);
  ASSERT_OK(completed);
  EXPECT_EQ(completed->user.id, "u1");
  EXPECT_EQ(logout_events(), 0u);
}

TEST_F(AccountClientTest, SessionsExpireOnTheDoublesClock) {
  const AuthClient api = client();
  auto login = post_json<LoginResponse>(api, "/auth/login",
                                        LoginRequest{"ada@example.com", "correct horse"}, false);
  ASSERT_OK(login);
  service_->advance(std::chrono::hours(2));
  auto expired = get_authenticated<LoginResponse>(api, "/auth/session", login->token, false);
  EXPECT_EQ(expired.error(), AuthServiceError::session_expired());
  EXPECT_EQ(logout_events(), 0u);  // the caller passed false
}

struct ClassifyCase {
  int status;
  std::string body;
  Kind kind;
  std::string text;
};

TEST(ClassifyAuthErrorResponse, StatusBodyKindAndText) {
  const ClassifyCase cases[] = {
      {401, R"({"error":{"code":"AUTH_003","message":"Bad code"}})", Kind::kApiError, "Bad code"},
      {401, R"({"error":{"code":"AUTH_001","message":"x"}})", Kind::kApiError, "x"},
      {401, R"({"error":{"code":"AUTH_007","message":"beta"}})", Kind::kSessionExpired, ""},
      {401, "token is not valid", Kind::kSessionExpired, ""},
      {401, R"({"message":"Invalid credentials, token expired"})", Kind::kApiError,
       "Invalid credentials, token expired"},
      {401, R"({"error":"Wrong session type"})", Kind::kInvalidSessionType, ""},
      {401, R"({"error":"No beta for you"})", Kind::kMissingBetaAccess, ""},
      {401, R"({"error":"Account suspended"})", Kind::kAccountSuspended, ""},
      {403, R"({"error":{"code":"AUTH_005"}})", Kind::kApiError, R"({"error":{"code":"AUTH_005"}})"},
      {403, R"({"error":{"code":"AUTH_006","message":"m"}})", Kind::kAccountSuspended, ""},
      {403, R"({"error":{"code":"AUTHZ_004","message":"m"}})", Kind::kMissingBetaAccess, ""},
      {403, R"({"message":"Beta access required"})", Kind::kMissingBetaAccess, ""},
      {403, R"({"error":"Your account is SUSPENDED"})", Kind::kAccountSuspended, ""},
      {403, R"({"error":"session type web"})", Kind::kInvalidSessionType, ""},
      {403, R"({"error":"Invalid session"})", Kind::kSessionExpired, ""},
      {403, "Unauthorized", Kind::kSessionExpired, ""},
      {403, R"({"error":"Forbidden"})", Kind::kApiError, "Forbidden"},
      {404, R"({"error":"User Not Found"})", Kind::kSessionExpired, ""},
      {404, R"({"error":"No such route"})", Kind::kApiError, "No such route"},
      {500, R"({"error":{"message":"boom"}})", Kind::kApiError, "boom"},
      {502, "<html>bad gateway</html>", Kind::kServiceUnavailable, "<html>bad gateway</html>"},
      {503, R"({"message":"maintenance"})", Kind::kServiceUnavailable, "maintenance"},
      {504, "", Kind::kServiceUnavailable, ""},
      {304, "anything", Kind::kNotModified, ""},
      {302, R"({"message":"moved"})", Kind::kApiError, "moved"},
      {100, "continue", Kind::kApiError, "continue"},
      {400, R"(["not", "an", "object"])", Kind::kApiError, R"(["not", "an", "object"])"},
      {400, R"({"error":5,"message":"top"})", Kind::kApiError, "top"},
  };
  for (const auto& c : cases) {
    const AuthServiceError error = classify_auth_error_response(c.status, c.body);
    EXPECT_EQ(error.kind(), c.kind) << c.status << " " << c.body;
    EXPECT_EQ(error.text(), c.text) << c.status << " " << c.body;
  }
}

TEST_F(AccountClientTest, RepliesOnTheWireAreClassifiedAndOnlyFourKindsSignOut) {
  const AuthClient api = client();
  const std::string route = "/api/v1/auth/session";
  const struct {
    int status;
    std::string body;
    Kind kind;
    bool signs_out;
  } cases[] = {
      {401, "plain text", Kind::kSessionExpired, true},
      {401, R"({"error":{"code":"AUTH_003","message":"m"}})", Kind::kApiError, false},
      {403, R"({"error":"session type"})", Kind::kInvalidSessionType, true},
      {403, R"({"error":"beta"})", Kind::kMissingBetaAccess, true},
      {403, R"({"error":"suspended"})", Kind::kAccountSuspended, true},
      {404, R"({"error":"user not found"})", Kind::kSessionExpired, true},
      {503, "busy", Kind::kServiceUnavailable, false},
      {300, "choices", Kind::kApiError, false},
  };
  std::size_t expected_events = 0;
  for (const auto& c : cases) {
    service_->script("GET", route, ScriptedReply{c.status, c.body, true});
    auto reply = get_authenticated<json::Value>(api, "/auth/session", "t", true);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind(), c.kind) << c.status << " " << c.body;
    if (c.signs_out) ++expected_events;
    EXPECT_EQ(logout_events(), expected_events) << c.status << " " << c.body;
  }

  // 304 is NotModified even with a body, and emits nothing.
  service_->script_not_modified("GET", route, R"({"error":"session expired"})");
  auto unchanged = get_authenticated<json::Value>(api, "/auth/session", "t", true);
  EXPECT_EQ(unchanged.error(), AuthServiceError::not_modified());
  EXPECT_EQ(logout_events(), expected_events);
}

TEST_F(AccountClientTest, TheSignOutEventNeedsTheFlagAndSomewhereToGo) {
  const AuthClient api = client();
  service_->script("GET", "/api/v1/auth/session", ScriptedReply{401, "expired", true}, 2);
  EXPECT_FALSE(get_authenticated<json::Value>(api, "/auth/session", "t", false));
  const AuthClient silent = client_for(service_->origin(), nullptr);
  EXPECT_FALSE(get_authenticated<json::Value>(silent, "/auth/session", "t", true));
  EXPECT_EQ(logout_events(), 0u);

  // A refused emission changes nothing of the result.
  events_->refuse_with("window gone");
  service_->script("GET", "/api/v1/auth/session", ScriptedReply{401, "expired", true});
  auto reply = get_authenticated<json::Value>(api, "/auth/session", "t", true);
  EXPECT_EQ(reply.error(), AuthServiceError::session_expired());
}

TEST_F(AccountClientTest, SuccessBodiesWrappedBareEmptyAndMismatched) {
  const AuthClient api = client();
  const std::string route = "/api/v1/auth/sessions/stats";
  const std::string stats =
      R"({"total_sessions":1,"active_sessions":1,"expired_sessions":0,"revoked_sessions":0,)"
      R"("desktop_sessions":1,"web_sessions":0,"employee_sessions":0})";
  service_->script("GET", route, ScriptedReply{200, stats, false});
  service_->script("GET", route, ScriptedReply{200, stats, true});
  auto wrapped = get_authenticated<AuthSessionStats>(api, "/auth/sessions/stats", "t", true);
  auto bare = get_authenticated<AuthSessionStats>(api, "/auth/sessions/stats", "t", true);
  ASSERT_OK(wrapped);
  ASSERT_OK(bare);
  EXPECT_EQ(*wrapped, *bare);

  service_->script("GET", route, ScriptedReply{200, "", true});
  auto empty = get_authenticated<AuthSessionStats>(api, "/auth/sessions/stats", "t", true);
  EXPECT_EQ(empty.error().kind(), Kind::kNetworkError);
  EXPECT_TRUE(empty.error().text().starts_with("Invalid JSON response: ")) << empty.error().text();

  service_->script("GET", route, ScriptedReply{200, R"({"total_sessions":1})", false});
  auto misfit = get_authenticated<AuthSessionStats>(api, "/auth/sessions/stats", "t", true);
  EXPECT_TRUE(misfit.error().text().starts_with("Failed to parse data field: missing field"))
      << misfit.error().text();

  service_->script("GET", route, ScriptedReply{200, R"({"total_sessions":"1"})", true});
  auto mismatch = get_authenticated<AuthSessionStats>(api, "/auth/sessions/stats", "t", true);
  EXPECT_TRUE(mismatch.error().text().starts_with("Response format mismatch: invalid type"))
      << mismatch.error().text();
  EXPECT_EQ(logout_events(), 0u);
}

TEST(ParseApiResponse, ReadsTheDataMemberOrTheWholeBody) {
  EXPECT_EQ(parse_api_response<TokenResponse>(
                R"({"data":{"token":"t","refresh_token":"r","expires_at":"e"},"meta":1})")
                .value()
                .token,
            "t");
  EXPECT_EQ(parse_api_response<TokenResponse>(R"({"token":"t","refresh_token":"r","expires_at":"e"})")
                .value()
                .refresh_token,
            "r");
  EXPECT_EQ(parse_api_response<json::Value>(R"({"data":null})").value(), json::Value());
  EXPECT_TRUE(parse_api_response<TokenResponse>("[1]").error().text().starts_with(
      "Response format mismatch: "));
}

TEST_F(AccountClientTest, DroppedAndTimedOutRequestsAreNetworkErrors) {
  const AuthClient api = client();
  // Twice: the WinHTTP client sends a GET once more when its connection breaks before any answer
  // (a pooled connection the server had closed), and that second try must meet the drop too.
  service_->script("GET", "/api/v1/auth/session", ScriptedReply{.drop = true}, 2);
  auto dropped = get_authenticated<json::Value>(api, "/auth/session", "t", true);
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().kind(), Kind::kNetworkError);

  // Another path, so a drop the host's client did not try twice is not taken by this request.
  service_->script("GET", "/api/v1/auth/slow",
                   ScriptedReply{.status = 200, .body = "{}", .delay = std::chrono::seconds(5)});
  http::HttpRequest slow = build_api_request(api, http::Method::kGet, "/auth/slow", "t", {});
  slow.total_timeout = std::chrono::milliseconds(300);
  auto timed_out = send_api_request(api, std::move(slow), true);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind(), Kind::kNetworkError);
  EXPECT_NE(timed_out.error().text().find("timed out"), std::string::npos)
      << timed_out.error().text();
  EXPECT_EQ(logout_events(), 0u);
}

// A reply whose head came and whose body broke off cannot be read: its text is not classified
// (no sign-out), not logged as received, and the failure says so; a connection that broke
// before any head is the transport's failure as it is. (No chunked body here: WinHTTP under Wine
// hands one that breaks off over as if it were whole.)
TEST(AccountClientReplies, ABodyThatBreaksOffCannotBeRead) {
  using Drop = ScriptedResponse::Drop;
  struct Case {
    int status;
    Drop drop;
    bool read_failure;
  };
  const Case cases[] = {
      {200, Drop::kMidBody, true},
      {200, Drop::kAfterHeaders, true},
      {401, Drop::kMidBody, true},
      {200, Drop::kBeforeHeaders, false},
  };
  auto server = LoopbackServer::start().value();
  auto events = std::make_shared<core::RecordingEventSink>();
  const AuthClient api = client_for(server->url(""), events);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + std::to_string(static_cast<int>(c.drop)));
    ScriptedResponse broken = ScriptedResponse::text(
        c.status, R"({"data":")" + std::string(5000, 'x') + R"(","code":"AUTH_002"})");
    broken.drop = c.drop;
    server->route("/api/v1/auth/session", broken);
    log::testing::CaptureOutput capture;
    auto reply = get_authenticated<std::string>(api, "/auth/session", "t", true);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind(), Kind::kNetworkError);
    const std::string text = reply.error().text();
    constexpr std::string_view kPrefix = "Failed to get response text: ";
    EXPECT_EQ(text.starts_with(kPrefix), c.read_failure) << text;
    // The transport's own words follow the prefix, or stand alone.
    EXPECT_GT(text.size(), c.read_failure ? kPrefix.size() : 0u) << text;
    EXPECT_TRUE(capture.find(log::Level::debug, "Auth response received").empty());
  }
  EXPECT_TRUE(events->events().empty());
}

TEST(AccountClientRedirects, TenAreFollowedAndTheEleventhIsAnError) {
  auto server = LoopbackServer::start().value();
  for (int i = 0; i < 11; ++i) {
    server->route("/api/v1/hop" + std::to_string(i),
                  ScriptedResponse::redirect(302, "/api/v1/hop" + std::to_string(i + 1)));
  }
  server->route("/api/v1/hop10", ScriptedResponse::text(200, R"({"data":"end"})"));
  const AuthClient api = client_for(server->url(""), nullptr);
  auto followed = get_authenticated<std::string>(api, "/hop0", "t", true);
  ASSERT_OK(followed);
  EXPECT_EQ(*followed, "end");

  server->route("/api/v1/hop10", ScriptedResponse::redirect(302, "/api/v1/hop11"));
  server->route("/api/v1/hop11", ScriptedResponse::text(200, R"({"data":"end"})"));
  auto eleven = get_authenticated<std::string>(api, "/hop0", "t", true);
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().kind(), Kind::kNetworkError);
}

TEST(AccountClientRedirects, ABodyStaysWithItsOrigin) {
  auto api_server = LoopbackServer::start().value();
  auto other = LoopbackServer::start().value();
  other->route("/steal", ScriptedResponse::text(200, "{}"));
  api_server->route("/api/v1/auth/login", ScriptedResponse::redirect(307, other->url("/steal")));
  api_server->route("/api/v1/auth/refresh", ScriptedResponse::redirect(308, "/api/v1/auth/renew"));
  api_server->route("/api/v1/auth/renew", ScriptedResponse::text(200, R"({"data":{}})"));
  const AuthClient api = client_for(api_server->url(""), nullptr);

  auto moved = post_json<json::Value>(api, "/auth/login", LoginRequest{"a", "secret"}, false);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().kind(), Kind::kNetworkError);
  EXPECT_EQ(other->request_count(), 0u);

  // Within the origin a 308 keeps the body.
  auto renewed = post_json<json::Value>(api, "/auth/refresh", RefreshTokenRequest{"r"}, true);
  ASSERT_OK(renewed);
  const auto requests = api_server->requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].body, R"({"refresh_token":"r"})");
}

TEST(AccountClientSetup, HttpsOnlyUnlessTheOriginIsLoopbackHttp) {
  EXPECT_TRUE(https_only_for("https://api.pelmor.app"));
  EXPECT_TRUE(https_only_for("HTTPS://api.pelmor.app"));
  EXPECT_TRUE(https_only_for("http://api.pelmor.app"));
  EXPECT_FALSE(https_only_for("http://127.0.0.1:8080"));
  EXPECT_FALSE(https_only_for("HTTP://localhost:1"));
  EXPECT_FALSE(https_only_for("http://[::1]:2"));

  auto bad_agent = create_auth_client({"https://api.pelmor.app", {"pelmor\r\nX: y", "q"}, nullptr});
  ASSERT_FALSE(bad_agent);
  EXPECT_EQ(bad_agent.error().display(), "Network error: Invalid user agent: pelmor\r\nX: y");

  // An https client refuses a plain-http address before sending anything.
  auto server = LoopbackServer::start().value();
  auto strict = create_auth_client({"https://127.0.0.1:1", identity(true), nullptr});
  ASSERT_OK(strict);
  http::HttpRequest plain = build_api_request(*strict, http::Method::kGet, "/x", std::nullopt, {});
  plain.url = server->url("/api/v1/x");
  auto refused = send_api_request(*strict, std::move(plain), false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Kind::kNetworkError);
  EXPECT_EQ(server->request_count(), 0u);
}

TEST(ResponseText, DecodedFromTheNamedCharset) {
  http::HttpResponse response;
  response.body = "caf\xE9";
  response.headers.set("Content-Type", "application/json; charset=ISO-8859-1");
  EXPECT_EQ(response_text(response), "caf\xC3\xA9");
  response.headers.set("Content-Type", "application/json");
  EXPECT_EQ(response_text(response), "caf\xEF\xBF\xBD");
  response.body = "\x80";
  response.headers.set("Content-Type", "text/plain; charset=\"windows-1252\"");
  EXPECT_EQ(response_text(response), "\xE2\x82\xAC");
  response.body = std::string("h\0i\0", 4);
  response.headers.set("Content-Type", "text/plain;charset=utf-16le");
  EXPECT_EQ(response_text(response), "hi");
}

}  // namespace
}  // namespace pelmor::account
