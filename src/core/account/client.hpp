#pragma once

// The account API client: every request to the account web service goes through it, and every
// reply is read one way. A 304 is NotModified; a status outside 200..299 is classified into an
// AuthServiceError from its error body (and, for the kinds that end the session, the front end
// is told to sign out with "auth-logout-required-event"); a success is read as a record, taken
// from a top-level `data` member when the service wraps it.
//
// The requests block their thread until the reply is in (they are HTTP exchanges); tasks run them
// on the blocking pool with run_api_request (client_async.hpp). Nothing here retries or keeps a
// session: the caller gives the token with each request.
//
//   auto client = create_auth_client({.api_host = config.api_host,
//                                     .identity = core::client_identity(machine),
//                                     .events = sink});
//   auto session = post_json<LoginResponse>(*client, "/auth/login", request, false);

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/account/errors.hpp"
#include "core/account/records.hpp"
#include "core/events.hpp"
#include "core/http/http_client.hpp"
#include "core/json/json.hpp"
#include "core/system/client_identity.hpp"

namespace pelmor::account {

inline constexpr std::string_view kClientTarget = "pelmor::features::auth::client";
inline constexpr std::string_view kApiBasePath = "/api/v1";
inline constexpr std::string_view kLogoutRequiredEvent = "auth-logout-required-event";
// Redirects followed in a row by every request of the client.
inline constexpr int kMaxRedirects = 10;

// Shared by everything that calls the web service; read-only after creation.
class AuthClient {
 public:
  AuthClient(std::string api_host, std::shared_ptr<http::HttpClient> http,
             core::ClientIdentity identity, std::shared_ptr<core::EventSink> events);

  // Scheme and host (and port), no path: "https://api.pelmor.app".
  const std::string& api_host() const { return api_host_; }
  // api_host followed by "/api/v1".
  const std::string& base_url() const { return base_url_; }
  http::HttpClient& http() const { return *http_; }
  const core::ClientIdentity& identity() const { return identity_; }
  // Where events to the front end go; none: no event is emitted.
  core::EventSink* events() const { return events_.get(); }

 private:
  std::string api_host_;
  std::string base_url_;
  std::shared_ptr<http::HttpClient> http_;
  core::ClientIdentity identity_;
  std::shared_ptr<core::EventSink> events_;
};

struct AuthClientConfig {
  std::string api_host;
  core::ClientIdentity identity;
  std::shared_ptr<core::EventSink> events;
};

// The three default headers of every request: User-Agent from the identity, and JSON Accept and
// Content-Type.
http::HttpHeaders default_api_headers(const core::ClientIdentity& identity);

// Whether a client for `api_host` refuses plain http: always, except for an http origin on a
// loopback host (the service double, a developer's local service). The scheme is compared
// without case.
bool https_only_for(std::string_view api_host);

// The account service's HTTP client: 10 s to connect, 30 s for a whole request, idle connections
// kept 90 s and at most 10 per host, TCP keep-alive after 60 s. NetworkError with the library's
// text when it cannot be made.
AuthResult<std::shared_ptr<http::HttpClient>> build_http_client(http::HttpHeaders default_headers,
                                                                bool https_only);

// The client over build_http_client with the default headers. A user agent that is not a valid
// header value is refused with NetworkError("Invalid user agent: ...").
AuthResult<AuthClient> create_auth_client(AuthClientConfig config);

// base_url, the path exactly as given, then the client query after "?" (or "&" when the joined
// text already holds a "?").
std::string build_api_url(const AuthClient& client, std::string_view path);

// The text of a reply body, decoded from the charset its Content-Type names (UTF-8 when none);
// bytes that do not decode become U+FFFD.
std::string response_text(const http::HttpResponse& response);

// The kind an error reply means, from its status and body (never NetworkError).
AuthServiceError classify_auth_error_response(int status, std::string_view body);

// Tells the front end to sign out when `enabled`, the error is one of the four kinds that end
// the session and the client has somewhere to send events. Never fails: a refused emission is
// logged.
void emit_auth_logout_required(const AuthClient& client, const AuthServiceError& error,
                               bool enabled);

// Reads one reply up to the text of a successful body: 304 gives NotModified (body unread, no
// event); a status outside 200..299 is classified, and may emit the sign-out event.
AuthResult<std::string> handle_api_response(const http::HttpResponse& response,
                                            const AuthClient& client, bool emit_logout_event);

// Sends a request built by the caller (its URL from build_api_url) and reads the reply with
// handle_api_response. No reply at all gives NetworkError with the HTTP library's text; a reply
// whose body broke off gives NetworkError "Failed to get response text: " and that text.
AuthResult<std::string> send_api_request(const AuthClient& client, http::HttpRequest request,
                                         bool emit_logout_event);

// A request of the client: the method, the URL for `path`, the bearer header when a token is
// given, and the body for POST. Redirects are followed up to 10, never to plain http for an https
// client, and a request body never follows a redirect to another origin.
http::HttpRequest build_api_request(const AuthClient& client, http::Method method,
                                    std::string_view path,
                                    std::optional<std::string_view> bearer_token,
                                    std::string body);

namespace detail {

// A successful body parsed once: "Invalid JSON response: ..." when it is not JSON.
AuthResult<json::Document> parse_reply_document(std::string_view body);
// The top-level `data` member of an object (its last one, as a value tree would keep it), or
// null when the reply is not wrapped.
const json::Content* find_data_member(const json::Content& root);
AuthServiceError reply_mismatch(bool wrapped, const json::Error& error);

AuthResult<std::string> post_body(const AuthClient& client, std::string_view path,
                                  std::optional<std::string_view> token,
                                  json::Result<std::string> body, bool emit_logout_event);

}  // namespace detail

// A successful body as the record T: "Invalid JSON response: ..." when it is not JSON, "Failed to
// parse data field: ..." when its `data` member does not fit, "Response format mismatch: ..."
// when the bare body does not. All NetworkError.
template <json::Codable T>
AuthResult<T> parse_api_response(std::string_view body) {
  auto document = detail::parse_reply_document(body);
  if (!document) return base::Unexpected(std::move(document.error()));
  const json::Content* data = detail::find_data_member(document->root);
  auto record = json::read<T>(json::Input(data ? *data : document->root, *document));
  if (!record) return base::Unexpected(detail::reply_mismatch(data != nullptr, record.error()));
  return std::move(*record);
}

// Unauthenticated JSON POST: sign-in, two-factor completion, token refresh, the OAuth exchange
// and registration.
template <json::Codable T, json::Codable Body>
AuthResult<T> post_json(const AuthClient& client, std::string_view path, const Body& body,
                        bool emit_logout_event) {
  auto text = detail::post_body(client, path, std::nullopt, json::to_text(body), emit_logout_event);
  if (!text) return base::Unexpected(std::move(text.error()));
  return parse_api_response<T>(*text);
}

// JSON POST with the bearer token; the sign-out event is always allowed.
template <json::Codable T, json::Codable Body>
AuthResult<T> post_authenticated(const AuthClient& client, std::string_view path,
                                 std::string_view token, const Body& body) {
  auto text = detail::post_body(client, path, token, json::to_text(body), true);
  if (!text) return base::Unexpected(std::move(text.error()));
  return parse_api_response<T>(*text);
}

// DELETE with the bearer token and no body.
template <json::Codable T>
AuthResult<T> delete_authenticated(const AuthClient& client, std::string_view path,
                                   std::string_view token, bool emit_logout_event);

// GET with the bearer token and no body; the callers that read one (the session check, the
// statistics, the notifications) all go through here.
template <json::Codable T>
AuthResult<T> get_authenticated(const AuthClient& client, std::string_view path,
                                std::string_view token, bool emit_logout_event) {
  auto text = send_api_request(
      client, build_api_request(client, http::Method::kGet, path, token, {}), emit_logout_event);
  if (!text) return base::Unexpected(std::move(text.error()));
  return parse_api_response<T>(*text);
}

namespace detail {
AuthResult<std::string> delete_body(const AuthClient& client, std::string_view path,
                                    std::string_view token, bool emit_logout_event);
}  // namespace detail

template <json::Codable T>
AuthResult<T> delete_authenticated(const AuthClient& client, std::string_view path,
                                   std::string_view token, bool emit_logout_event) {
  auto text = detail::delete_body(client, path, token, emit_logout_event);
  if (!text) return base::Unexpected(std::move(text.error()));
  return parse_api_response<T>(*text);
}

// The health probe's address: api_host followed by "/health", without the client query.
std::string health_url(const AuthClient& client);

}  // namespace pelmor::account
