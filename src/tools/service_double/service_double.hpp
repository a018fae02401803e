#pragma once

// A stand-in for the account web service on 127.0.0.1, for tests (in-process) and for trying the
// program's account commands by hand (the pelmor_service_double program). It keeps accounts,
// sessions with expiry on its own settable clock, replies scripted per route, and a record of
// every request, readable here and under /__double/.
//
//   auto service = ServiceDouble::start().value();
//   service->add_account({.email = "ada@example.com", .password = "pw", .user = user});
//   ... an AuthClient with api_host = service->origin() ...
//   service->script("POST", "/api/v1/auth/login", {.status = 503, .body = "busy", .bare = true});
//
// Routes under /api/v1: POST /auth/login, /auth/mfa/complete, /auth/logout, /auth/refresh,
// GET /auth/session; at the origin GET /health. The OAuth sign-in: GET /auth/oauth/{provider}
// (the browser's start page: a 302 to http://127.0.0.1:{port}/callback with a one-time code and
// the state, or with `error` as set_oauth_identity says), POST /auth/oauth/desktop/exchange (an
// existing account's session, or registration data with a registration state), POST
// /auth/oauth/complete (409 "username already exists", 400 for a name outside 3 to 20 characters
// or terms not accepted). The signed-in user's GET /auth/sessions/stats, /auth/sessions,
// /auth/beta-status, POST /auth/beta-invite and POST and DELETE /desktop/presence (both need
// the desktop client query; the POST takes {"mode": "visible"|"tray"} alone). A refresh rotates: it answers a new token pair
// and revokes the old one, so a refresh token used twice is refused (401 AUTH_002) and ends
// that session. Successes are {"data": record}. A wrong password, code or challenge
// token is 401 with codes AUTH_001, AUTH_004 and AUTH_003 (read as ApiError); a missing, unknown,
// revoked or expired session token is 401 AUTH_002 (SessionExpired). Later features add their
// routes with add_route.
//
// Under /__double/ (never recorded):
//   GET  /__double/requests   every recorded request: [{"method","target","headers":{..},"body"}]
//   POST /__double/script     {"method","path","status","body","bare","delay_ms","drop",
//                              "not_modified","times"}: the next `times` (default 1) requests of
//                              that route get this reply
//   POST /__double/clock      {"now": Unix seconds} or {"advance_secs": n}
//   POST /__double/accounts   {"email","password","user":{...},"mfa_code"?}
//   POST /__double/files      {"path","status","body","framing":"length"|"chunked"|"close",
//                              "chunk_size","delay_ms"}: what GET of that path answers from now on
//
// The update service's documents are files: GET /windows/emergency.json (the policy, its text as
// given, so a key may stand twice), GET /windows/latest/exe.json (the update description),
// rollback descriptions and packages at any path, framed as a test needs them.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/account/records.hpp"
#include "core/base/result.hpp"
#include "core/http/testing/loopback_server.hpp"

namespace pelmor::service_double {

using http::testing::RecordedRequest;
using http::testing::ResponseHold;
using http::testing::ScriptedResponse;

struct DoubleAccount {
  std::string email;
  std::string password;
  account::User user;
  // With a code, a sign-in answers with a two-factor challenge that this code completes.
  std::optional<std::string> mfa_code;
  // What GET /auth/session and the sign-in replies name as the session's type ("web" makes a
  // session the desktop program must refuse). A suspended account is a user whose `status` is
  // "suspended": the double answers for it as for any other.
  std::string session_type = "desktop";
};

// One reply a test puts in front of a route.
struct ScriptedReply {
  int status = 200;
  // The JSON text of the record (wrapped as {"data": ...} unless `bare`), or the whole body.
  std::string body = "null";
  bool bare = false;
  std::chrono::milliseconds delay{0};
  // The connection is closed before any answer.
  bool drop = false;
  // The reply waits, once its request is recorded, until the test releases this.
  std::shared_ptr<http::testing::ResponseHold> hold = {};
};

// A signed-in session the double handed out.
struct DoubleSession {
  std::string email;
  std::string token;
  std::string refresh_token;
  std::int64_t expires_at = 0;  // Unix seconds on the double's clock
  bool revoked = false;
  bool refresh_used = false;
  // The refresh token this session was exchanged for, when it came from a refresh.
  std::string issued_from = {};
};

// Who signs in at a provider's page next.
struct DoubleOAuthIdentity {
  std::string provider_id;
  std::string email;  // an account with this e-mail signs in; else a new user registers
  std::string suggested_username;
  // The provider refuses: the redirect carries `error` (and `error_description` when not empty).
  std::optional<std::string> error;
  std::string error_description;
};

// A notification in a user's list, as the double sends it.
struct DoubleNotification {
  std::string id;
  std::string title;
  std::string message;
  std::string type = "info";
  std::optional<std::string> action_url;
  std::optional<std::string> action_label;
  bool is_read = false;
  std::string delivered_at = "2024-01-01T00:00:00Z";
  std::optional<std::string> read_at;
};

// What a signed-in user sent to the notification, feedback and rating routes.
struct DoubleSubmission {
  std::string email;
  std::string path;  // as requested, still encoded
  std::string body;
};

struct Scenario {
  std::vector<DoubleAccount> accounts;
  // The flags endpoint's project key (none: every flags request is refused with 401), and its
  // answer, as JSON text, for each distinct id ("user:" and the user's id).
  std::string flags_project_key;
  std::map<std::string, std::string, std::less<>> flags_answers;
};

// {"accounts":[{"email","password","user":{...},"mfa_code"?}],
//  "flags_project_key"?: "...", "flags_answers"?: {"user:ID": answer, ...}}
base::Result<Scenario, std::string> parse_scenario(std::string_view json_text);

class ServiceDouble;

// What a route handler answers: a status and a body text (already wrapped when it is a success),
// or a scripted transport behaviour through `response`.
struct Reply {
  int status = 200;
  std::string body;
  http::HttpHeaders headers = {};
  static Reply data(std::string record_json);  // 200 {"data": record}
  static Reply error(int status, std::string_view code, std::string_view message);
};

using RouteHandler = std::function<Reply(const RecordedRequest& request, ServiceDouble& service)>;

class ServiceDouble {
 public:
  static base::Result<std::unique_ptr<ServiceDouble>, std::string> start(Scenario scenario = {});
  ~ServiceDouble();
  ServiceDouble(const ServiceDouble&) = delete;
  ServiceDouble& operator=(const ServiceDouble&) = delete;

  // "http://127.0.0.1:PORT": the api_host of a client that talks to the double.
  std::string origin() const;
  std::uint16_t port() const;

  void add_account(DoubleAccount account);
  // A route of its own; `path` is the full path ("/api/v1/flags"), or a prefix ending in "*".
  // Replaces an earlier one.
  void add_route(std::string method, std::string path, RouteHandler handler);
  // The next `times` requests of the route get `reply` instead of the route's own answer.
  void script(std::string method, std::string path, ScriptedReply reply, std::size_t times = 1);
  // GET of `path` answers `response` from now on (a scripted reply still goes first).
  void serve_file(std::string path, ScriptedResponse response);
  // The update service's two documents, served as given.
  void set_emergency_policy(std::string text);
  void set_update_description(std::string json_text);
  // The next request of the route is answered 304 with `body` (which a client must not read).
  void script_not_modified(std::string method, std::string path, std::string body = {});

  // Every request but those under /__double/, in arrival order.
  std::vector<RecordedRequest> requests() const;
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const;

  // The double's clock, Unix seconds; it starts at the real time and moves only when told.
  std::int64_t now() const;
  void set_now(std::int64_t unix_seconds);
  void advance(std::chrono::seconds by);

  // Sessions: how long a new one lasts, a new one for an account, and a look-up by token.
  void set_session_lifetime(std::chrono::seconds lifetime);
  DoubleSession open_session(std::string_view email);
  // The live session of a bearer token: not revoked and not expired on the double's clock.
  std::optional<DoubleSession> session_for(std::string_view token) const;
  void revoke(std::string_view token);
  // Exchanges a refresh token for a new session (the old one revoked); nothing when the token
  // is unknown or was used already.
  std::optional<DoubleSession> rotate(std::string_view refresh_token);
  std::optional<DoubleAccount> account(std::string_view email) const;

  // The bearer token of a request, when it has one.
  static std::optional<std::string> bearer_of(const RecordedRequest& request);
  // The TokenResponse JSON of a session.
  std::string token_response_json(const DoubleSession& session) const;
  // The LoginResponse JSON of a session.
  std::string login_response_json(const DoubleSession& session) const;

  // The identity behind the provider's page (by provider name).
  void set_oauth_identity(std::string provider, DoubleOAuthIdentity identity);

  // Notifications (notification_routes.cpp): GET /users/notifications?include_read=,
  // /users/notifications/unread-count, POST /users/notifications/{id}/read, /read (the
  // `notification_ids` of the body), /read-all, /users/notifications/{id}/click, /feedback and
  // /ratings/{type}/rate. Each user's list keeps its read state; clicks, feedback and ratings are
  // recorded. The id segment is percent-decoded; an unknown id is 404.
  void add_notification(std::string_view email, DoubleNotification notification);
  std::vector<DoubleNotification> notifications_of(std::string_view email) const;
  std::vector<DoubleSubmission> clicks() const;
  std::vector<DoubleSubmission> feedback() const;
  std::vector<DoubleSubmission> ratings() const;
  // The analytics service's flags request, POST /flags/?v=2 at the origin (flags_routes.cpp):
  // refused with 401 unless its `api_key` is this key; answered with the JSON text given for its
  // `distinct_id` (any shape, hostile ones included), or {"flags":{}} for another id. A status,
  // a delay or a drop is scripted as for any route ("POST", "/flags/").
  void set_flags_project_key(std::string key);
  void set_flags_answer(std::string distinct_id, std::string json_text);

  void stop();

 private:
  explicit ServiceDouble(std::unique_ptr<http::testing::LoopbackServer> server);
  // The OAuth, statistics, beta and presence routes (signed_in_routes.cpp).
  void add_signed_in_routes();
  void add_notification_routes();
  struct NotificationBook;
  std::shared_ptr<NotificationBook> notification_book_;
  // The analytics service's flags route (flags_routes.cpp).
  void add_flags_routes();
  std::optional<ScriptedResponse> answer(const RecordedRequest& request);
  std::optional<ScriptedResponse> control(const RecordedRequest& request);
  std::optional<ScriptedResponse> control_of(const RecordedRequest& request);

  struct Pending {
    ScriptedResponse response;
    std::size_t times = 0;
  };

  std::unique_ptr<http::testing::LoopbackServer> server_;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::map<std::string, DoubleAccount, std::less<>> accounts_;
  std::map<std::string, RouteHandler, std::less<>> routes_;        // "METHOD path"
  std::map<std::string, ScriptedResponse, std::less<>> files_;     // by path, GET only
  std::map<std::string, std::vector<Pending>, std::less<>> scripts_;  // "METHOD path"
  std::map<std::string, DoubleSession, std::less<>> sessions_;      // by token
  std::map<std::string, std::pair<std::string, std::int64_t>, std::less<>> challenges_;
  std::vector<RecordedRequest> requests_;
  std::int64_t now_ = 0;
  std::chrono::seconds session_lifetime_{3600};
  std::uint64_t issued_ = 0;
  struct OAuthGrant {
    std::string provider;
    DoubleOAuthIdentity identity;
  };
  std::map<std::string, DoubleOAuthIdentity, std::less<>> oauth_identities_;  // by provider
  std::map<std::string, OAuthGrant, std::less<>> oauth_codes_;          // one-time codes
  std::map<std::string, OAuthGrant, std::less<>> oauth_registrations_;  // by registration state
  std::string flags_project_key_;
  std::map<std::string, std::string, std::less<>> flags_answers_;  // by distinct id
};

}  // namespace pelmor::service_double
