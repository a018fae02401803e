// Sign-in and sign-out, the permissions cache, the current user, the cached session reads and
// the health probe.
#include <optional>
#include <unordered_set>

#include "core/account/client_async.hpp"
#include "core/account/email_mask.hpp"
#include "core/base/utf.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "core/runtime/timer.hpp"
#include "features/auth/service/auth_service.hpp"

namespace pelmor::auth {
namespace {

using account::AuthServiceError;
using account::StoredAuthState;
using account::User;

constexpr std::string_view kHealthUnreachable = "Health check retries exhausted";

bool is_success_status(int status) { return status >= 200 && status <= 299; }

std::unordered_set<std::string> operations_permission_set(std::vector<std::string> list) {
  return {std::make_move_iterator(list.begin()), std::make_move_iterator(list.end())};
}

}  // namespace

AuthResult<account::AuthLoginResult> parse_login_response(const json::Value& value) {
  if (value.is_object()) {
    const auto it = value.find("mfa_required");
    if (it != value.end() && it->is_boolean() && it->get<bool>()) {
      auto challenge = json::from_value<account::MfaChallengeResponse>(value);
      if (!challenge) {
        return base::Unexpected(AuthServiceError::network(
            "Failed to parse MFA challenge response: " + challenge.error().message));
      }
      return account::AuthLoginResult{account::AuthLoginResult::MfaRequired{std::move(*challenge)}};
    }
  }
  auto login = json::from_value<account::LoginResponse>(value);
  if (!login) {
    return base::Unexpected(
        AuthServiceError::network("Failed to parse login response: " + login.error().message));
  }
  return account::AuthLoginResult{account::AuthLoginResult::Success{std::move(*login)}};
}

// ---- Sign-in and sign-out ------------------------------------------------------------------

asio::awaitable<AuthResult<account::AuthLoginResult>> AuthService::login(std::string email,
                                                                         std::string password) {
  PELMOR_LOG_DEBUG(kSessionTarget, "Attempting login for user: {}", account::mask_email(email));
  const account::AuthClient& client = *client_;
  const account::LoginRequest request{std::move(email), std::move(password)};
  auto reply = co_await account::run_api_request([&] {
    return account::post_json<json::Value>(client, "/auth/login", request, false);
  });
  if (!reply) {
    PELMOR_LOG_ERROR(kSessionTarget, "Login request failed: {}", reply.error().display());
    co_return base::Unexpected(std::move(reply.error()));
  }
  auto result = parse_login_response(*reply);
  if (!result) co_return base::Unexpected(std::move(result.error()));
  if (std::holds_alternative<account::AuthLoginResult::MfaRequired>(result->value)) {
    PELMOR_LOG_INFO(kSessionTarget, "Login requires MFA");
    co_return std::move(*result);
  }
  PELMOR_LOG_INFO(kSessionTarget, "User login succeeded");
  auto& success = std::get<account::AuthLoginResult::Success>(result->value);
  auto stored = co_await store_login_session(success.login);
  if (!stored) co_return base::Unexpected(std::move(stored.error()));
  co_await clear_pending_oauth_registration();
  co_return std::move(*result);
}

asio::awaitable<AuthResult<void>> AuthService::logout() {
  PELMOR_LOG_INFO(kSessionTarget, "Logging out user");
  std::optional<std::string> token;
  {
    auto guard = co_await state_lock_.read();
    token = state_.session_token;
  }
  if (token) {
    const account::AuthClient& client = *client_;
    const std::string& bearer = *token;
    auto told = co_await account::run_api_request([&] {
      return account::detail::post_body(client, "/auth/logout", bearer,
                                        json::to_text(json::Value()), false);
    });
    if (!told) {
      PELMOR_LOG_WARN(kSessionTarget, "Failed to notify server about logout: {}",
                      told.error().display());
    }
  }
  co_return co_await clear_auth_state();
}

asio::awaitable<void> AuthService::sign_in_locally(account::User user) {
  const std::int64_t now = now_secs();
  auto guard = co_await state_lock_.write();
  state_ = account::StoredAuthState{};
  state_.is_authenticated = true;
  state_.user = std::move(user);
  state_.last_validated = now;
  state_.permissions_last_validated = now;
  ++state_version_;
}

// ---- Permissions ---------------------------------------------------------------------------

asio::awaitable<AuthResult<std::vector<std::string>>> AuthService::check_permission_cached() {
  if (co_await needs_api_validation()) {
    auto valid = co_await validate_session_with_api();
    if (!valid) co_return base::Unexpected(std::move(valid.error()));
    if (!*valid) co_return std::vector<std::string>{};
  }
  bool fresh = false;
  std::int64_t age = 0;
  {
    auto guard = co_await state_lock_.read();
    if (state_.is_authenticated && state_.user && state_.permissions_last_validated) {
      std::int64_t difference = 0;
      if (!__builtin_sub_overflow(now_secs(), *state_.permissions_last_validated, &difference)) {
        age = difference;
        // A time from the future (the clock went back) is no proof of freshness.
        fresh = age >= 0 && age < timing_.permissions_cache_duration_secs;
      }
    }
  }
  if (fresh) {
    PELMOR_LOG_DEBUG(kPermissionsTarget, "Permissions cache is valid (validated {} seconds ago)",
                     age);
    auto guard = co_await state_lock_.read();
    if (state_.user) {
      PELMOR_LOG_DEBUG(kPermissionsTarget, "Using cached permissions for permission check");
      co_return state_.user->permissions;
    }
  }
  auto refreshed = co_await refresh_permissions_from_api();
  if (!refreshed) co_return base::Unexpected(std::move(refreshed.error()));
  auto guard = co_await state_lock_.read();
  if (!state_.user) co_return std::vector<std::string>{};
  co_return state_.user->permissions;
}

asio::awaitable<AuthResult<void>> AuthService::refresh_permissions_from_api() {
  std::optional<std::string> token;
  bool has_user = false;
  {
    auto guard = co_await state_lock_.read();
    token = state_.session_token;
  }
  {
    auto guard = co_await state_lock_.read();
    has_user = state_.user.has_value();
  }
  if (!token || !has_user) co_return base::Unexpected(AuthServiceError::session_expired());
  PELMOR_LOG_DEBUG(kPermissionsTarget, "Refreshing user permissions from API");
  auto reply = co_await request_auth_session(*token);
  if (!reply) co_return base::Unexpected(std::move(reply.error()));
  StoredAuthState copy;
  std::uint64_t version = 0;
  {
    auto guard = co_await state_lock_.write();
    // The list belongs to the token it was asked with; a sign-out or a new sign-in meanwhile
    // keeps its own.
    if (!state_.user || state_.session_token != token) co_return AuthResult<void>{};
    state_.user->permissions = std::move(reply->user.permissions);
    state_.user->roles = std::move(reply->user.roles);
    state_.permissions_last_validated = now_secs();
    copy = state_;
    version = ++state_version_;
  }
  auto written = co_await write_auth_state_store(std::move(copy), version);
  if (!written) co_return base::Unexpected(std::move(written.error()));
  PELMOR_LOG_DEBUG(kPermissionsTarget, "User permissions refreshed successfully");
  co_return AuthResult<void>{};
}

asio::awaitable<AuthResult<bool>> AuthService::has_permission(std::string permission) {
  auto list = co_await check_permission_cached();
  if (!list) co_return base::Unexpected(std::move(list.error()));
  const auto held = operations_permission_set(std::move(*list));
  co_return held.contains(permission);
}

asio::awaitable<AuthResult<bool>> AuthService::has_any_permission(
    std::vector<std::string> permissions) {
  auto list = co_await check_permission_cached();
  if (!list) co_return base::Unexpected(std::move(list.error()));
  const auto held = operations_permission_set(std::move(*list));
  for (const std::string& permission : permissions) {
    if (held.contains(permission)) co_return true;
  }
  co_return false;
}

asio::awaitable<AuthResult<bool>> AuthService::has_all_permissions(
    std::vector<std::string> permissions) {
  auto list = co_await check_permission_cached();
  if (!list) co_return base::Unexpected(std::move(list.error()));
  const auto held = operations_permission_set(std::move(*list));
  for (const std::string& permission : permissions) {
    if (!held.contains(permission)) co_return false;
  }
  co_return true;
}

asio::awaitable<std::vector<std::string>> AuthService::get_cached_permissions() {
  auto guard = co_await state_lock_.read();
  if (!state_.user) co_return std::vector<std::string>{};
  co_return state_.user->permissions;
}

asio::awaitable<AuthResult<void>> AuthService::force_refresh_permissions() {
  PELMOR_LOG_DEBUG(kPermissionsTarget, "Force refreshing permissions from API (bypassing cache)");
  {
    auto guard = co_await state_lock_.write();
    state_.permissions_last_validated = 0;
    ++state_version_;
  }
  co_return co_await refresh_permissions_from_api();
}

asio::awaitable<void> AuthService::invalidate_permissions_cache() {
  auto guard = co_await state_lock_.write();
  state_.permissions_last_validated = 0;
  ++state_version_;
}

asio::awaitable<std::optional<User>> AuthService::get_current_user() {
  if (!co_await needs_api_validation()) {
    auto guard = co_await state_lock_.read();
    PELMOR_LOG_DEBUG(kSessionTarget, "get_current_user (cached): is_authenticated={}, has_user={}",
                     state_.is_authenticated, state_.user.has_value());
    co_return state_.user;
  }
  auto valid = co_await validate_session();
  if (valid && *valid) {
    auto guard = co_await state_lock_.read();
    PELMOR_LOG_DEBUG(kSessionTarget,
                     "get_current_user (refreshed): is_authenticated={}, has_user={}",
                     state_.is_authenticated, state_.user.has_value());
    co_return state_.user;
  }
  PELMOR_LOG_DEBUG(kSessionTarget, "get_current_user: session invalid");
  co_return std::nullopt;
}

// ---- The cached session reads --------------------------------------------------------------

asio::awaitable<bool> AuthService::is_cached_authenticated() {
  auto guard = co_await state_lock_.read();
  co_return state_.is_authenticated && state_.session_token.has_value();
}

asio::awaitable<std::optional<std::string>> AuthService::get_session_token() {
  auto guard = co_await state_lock_.read();
  co_return state_.session_token;
}

asio::awaitable<void> AuthService::invalidate_session_cache() {
  auto guard = co_await state_lock_.write();
  if (!state_.is_authenticated) co_return;
  state_.last_validated = 0;
  ++state_version_;
  PELMOR_LOG_DEBUG(kStateTarget, "Session cache invalidated");
}

// ---- Health --------------------------------------------------------------------------------

asio::awaitable<AuthResult<bool>> AuthService::check_api_health() {
  co_return co_await check_health_with_retries(3);
}

asio::awaitable<AuthResult<bool>> AuthService::check_health_with_retries(std::uint32_t attempts) {
  const std::string url = account::health_url(*client_);
  PELMOR_LOG_DEBUG(account::kClientTarget, "Checking health at {}", url);
  http::HttpRequest request;
  request.method = http::Method::kGet;
  request.url = url;
  http::HttpClient& http = client_->http();
  for (std::uint32_t attempt = 0; attempt < attempts; ++attempt) {
    auto sent = co_await runtime::run_blocking([&] { return http.send(request); });
    if (!sent) co_return base::Unexpected(AuthServiceError::network(sent.error().message));
    if (*sent) co_return is_success_status((*sent)->status);
    // The service answered once the reply's head had come, even when its body then broke off:
    // the status it gave decides, and nothing is tried again.
    if (const std::optional<int> answered = (*sent).error().status) {
      co_return is_success_status(*answered);
    }
    const std::string text = (*sent).error().message;
    const std::uint64_t backoff_secs = std::uint64_t{1} << std::min<std::uint32_t>(attempt + 1, 63);
    PELMOR_LOG_WARN(account::kClientTarget, "Health check failed: {}", text,
                    log::field("attempt", attempt + 1), log::field("backoff_secs", backoff_secs));
    if (attempt + 1 < attempts) {
      co_await runtime::sleep_for(std::chrono::seconds(backoff_secs));
      continue;
    }
    co_return base::Unexpected(AuthServiceError::network(text));
  }
  co_return base::Unexpected(AuthServiceError::network(std::string(kHealthUnreachable)));
}

}  // namespace pelmor::auth
