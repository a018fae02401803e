#pragma once

// Requests of a signed-in user's features (notifications, feedback, ratings): the session is
// taken from the managed AuthHandle and validated first, the bearer token goes with every request,
// and replies larger than 4 MiB are refused as a NetworkError with the HTTP client's text. The
// requests block their thread; tasks run them with run_api_request.
//
//   auto session = co_await account::signed_in_session_of(app.state().get<AuthHandle>());
//   if (!session) ... session.error() is "Not authenticated" or the validation's text ...
//   auto count = co_await account::run_api_request([&] {
//     return account::get_signed_in<UnreadCountResponse>(*session->client, path, session->token);
//   });

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/account/client.hpp"
#include "core/account/session.hpp"
#include "core/base/result.hpp"
#include "core/error.hpp"

namespace pelmor::account {

inline constexpr std::uint64_t kSignedInReplyLimit = 4 * 1024 * 1024;

// The client and token of the signed-in session, validated with the service first: the display
// text of the handle's AuthServiceError when the service cannot be read, "Not authenticated" or
// the validation's text when nobody is signed in. Waits while start-up has not published the
// service yet.
asio::awaitable<base::Result<AuthenticatedSession, std::string>> signed_in_session_of(
    std::shared_ptr<AuthHandle> handle);

// One path segment: every byte but the unreserved ones percent-encoded ("/", "?", "#" and "%"
// included), and "." and ".." written "%2E" and "%2E%2E", which no client or server takes for a
// step up the path.
std::string encode_path_segment(std::string_view text);

namespace detail {
AuthResult<std::string> send_signed_in(const AuthClient& client, http::Method method,
                                       std::string_view path, std::string_view token,
                                       json::Result<std::string> body);
}  // namespace detail

// GET with the bearer token; the sign-out event is allowed.
template <json::Codable T>
AuthResult<T> get_signed_in(const AuthClient& client, std::string_view path,
                            std::string_view token) {
  auto text = detail::send_signed_in(client, http::Method::kGet, path, token, std::string());
  if (!text) return base::Unexpected(std::move(text.error()));
  return parse_api_response<T>(*text);
}

// JSON POST with the bearer token ("Making authenticated POST request to ..."); the sign-out
// event is allowed.
template <json::Codable T, json::Codable Body>
AuthResult<T> post_signed_in(const AuthClient& client, std::string_view path,
                             std::string_view token, const Body& body) {
  auto text =
      detail::send_signed_in(client, http::Method::kPost, path, token, json::to_text(body));
  if (!text) return base::Unexpected(std::move(text.error()));
  return parse_api_response<T>(*text);
}

}  // namespace pelmor::account

namespace pelmor::account {

// True when the error names an authentication failure: the message of an App or Auth error
// ("cancelled" for Cancelled), else the whole display text, lower-cased, holds "not
// authenticated", "session expired", "invalid session", "unauthorized", "beta access" or
// "account suspended".
bool auth_error_kind_from_message(const core::DomainError& error);

}  // namespace pelmor::account
