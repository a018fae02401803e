#include "core/account/signed_in_requests.hpp"

#include "core/base/unicode.hpp"
#include "core/system/client_identity.hpp"
#include "core/log/log.hpp"

namespace pelmor::account {

asio::awaitable<base::Result<AuthenticatedSession, std::string>> signed_in_session_of(
    std::shared_ptr<AuthHandle> handle) {
  if (!handle) {
    co_return base::Unexpected(std::string(
        "state() called before manage() for pelmor::features::auth::service::handle::AuthHandle"));
  }
  auto service = handle->try_read();
  if (service && !*service) service = co_await handle->read();
  if (!service) co_return base::Unexpected(service.error().display());
  if (!*service) co_return base::Unexpected(std::string("Not authenticated"));
  co_return co_await (*service)->require_authenticated_session(true);
}

std::string encode_path_segment(std::string_view text) {
  // A dot segment would climb to another endpoint once a client normalises the path.
  if (text == ".") return "%2E";
  if (text == "..") return "%2E%2E";
  return core::percent_encode(text);
}

bool auth_error_kind_from_message(const core::DomainError& error) {
  std::string text;
  if (error.domain() == core::Domain::kApp ||
      error.domain() == core::Domain::kAuth) {
    text = error.error().kind() == core::AppError::Kind::kCancelled
               ? std::string("cancelled")
               : std::string(error.error().message());
  } else {
    text = error.display();
  }
  text = base::to_full_lowercase(text);
  for (const std::string_view marker : {"not authenticated", "session expired", "invalid session",
                                        "unauthorized", "beta access", "account suspended"}) {
    if (text.find(marker) != std::string::npos) return true;
  }
  return false;
}

namespace detail {

AuthResult<std::string> send_signed_in(const AuthClient& client, http::Method method,
                                       std::string_view path, std::string_view token,
                                       json::Result<std::string> body) {
  if (!body) return base::Unexpected(AuthServiceError::network(body.error().message));
  http::HttpRequest request = build_api_request(client, method, path, token, std::move(*body));
  request.max_body_bytes = kSignedInReplyLimit;
  if (method == http::Method::kPost) {
    PELMOR_LOG_DEBUG(kClientTarget, "Making authenticated POST request to {}", request.url);
  }
  return send_api_request(client, std::move(request), true);
}

}  // namespace detail

}  // namespace pelmor::account
