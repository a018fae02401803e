// Session validation, the session request with its retries, and the token refresh.
#include <chrono>

#include "context/context.hpp"
#include "core/account/client_async.hpp"
#include "core/base/rfc3339.hpp"
#include "core/base/unicode.hpp"
#include "core/log/log.hpp"
#include "core/runtime/task.hpp"
#include "core/runtime/timer.hpp"
#include "features/auth/service/auth_service.hpp"

namespace pelmor::auth {
namespace {

using account::AuthServiceError;
using account::StoredAuthState;
using Kind = AuthServiceError::Kind;

// Where an access token stands against now: whole seconds until its expiry (negative once past)
// and whether now is at or after the expiry, fractions of a second included.
struct ValidationExpiry {
  std::int64_t seconds_until = 0;
  bool expired = false;
};

std::optional<ValidationExpiry> validation_expiry_of(const std::optional<std::string>& text,
                                                     base::WallTime now) {
  if (!text) return std::nullopt;
  const auto expires = base::parse_rfc3339_unix_seconds(*text);
  if (!expires) return std::nullopt;
  const std::int64_t now_secs =
      std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();
  // Both lie within years 0000 to 9999 (the reader's range, and any clock), so this cannot
  // overflow.
  ValidationExpiry expiry{*expires - now_secs, now_secs > *expires};
  if (now_secs == *expires) {
    // The same second: the fractions decide. Such an expiry is within the nanosecond range.
    const auto precise = base::parse_rfc3339(*text);
    expiry.expired = !precise || base::SysNanos(now) >= *precise;
  }
  return expiry;
}

// now - then, or nothing when it does not fit (a stored time far from any real one).
std::optional<std::int64_t> validation_age(std::int64_t now, std::int64_t then) {
  std::int64_t age = 0;
  if (__builtin_sub_overflow(now, then, &age)) return std::nullopt;
  return age;
}

std::uint64_t validation_saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::numeric_limits<std::uint64_t>::max();
  return product;
}

bool is_desktop_session_type(std::string_view type) {
  return base::equals_ascii_lowered(type, "desktop");
}

constexpr std::chrono::milliseconds kMaxRetryDelay{30000};

}  // namespace

struct AuthService::RefreshFlight {
  runtime::Signal done;
  std::mutex mutex;
  std::optional<AuthResult<void>> outcome;  // under mutex
};

// ---- Validation ----------------------------------------------------------------------------

asio::awaitable<bool> AuthService::should_refresh_token() {
  auto guard = co_await state_lock_.read();
  if (!state_.is_authenticated || !state_.session_token || !state_.refresh_token) co_return false;
  if (!state_.expires_at) co_return false;
  const auto expiry = validation_expiry_of(state_.expires_at, runtime_->clock().wall_now());
  if (!expiry) {
    PELMOR_LOG_WARN(kSessionTarget, "Invalid expires_at format: {}", *state_.expires_at);
    co_return false;
  }
  const bool due = expiry->seconds_until <= timing_.token_refresh_threshold_secs;
  if (due) {
    PELMOR_LOG_DEBUG(kSessionTarget, "Token expires in {} seconds, should refresh",
                     expiry->seconds_until);
  }
  co_return due;
}

asio::awaitable<bool> AuthService::needs_api_validation() {
  enum class Decision { kValidate, kCached, kGrace };
  Decision decision = Decision::kValidate;
  {
    auto guard = co_await state_lock_.read();
    const base::WallTime wall = runtime_->clock().wall_now();
    const std::int64_t now = now_secs();
    if (!state_.is_authenticated || !state_.session_token) co_return true;
    std::optional<std::int64_t> age;
    if (state_.last_validated) age = validation_age(now, *state_.last_validated);
    // A validation from the future (the clock went back) proves nothing about now.
    const bool fresh = age && *age >= 0 && *age < timing_.session_validation_interval_secs;
    decision = fresh ? Decision::kCached : Decision::kValidate;
    const auto expiry = validation_expiry_of(state_.expires_at, wall);
    std::int64_t since_expiry = 0;
    bool beyond_grace = false;
    if (expiry && expiry->expired) {
      since_expiry = -expiry->seconds_until;
      beyond_grace = since_expiry > timing_.offline_grace_period_secs;
      decision = beyond_grace ? Decision::kValidate : Decision::kGrace;
    }
    if (decision == Decision::kGrace) {
      PELMOR_LOG_DEBUG(kSessionTarget, "Token expired {} seconds ago, but within grace period",
                       since_expiry);
    } else if (decision == Decision::kValidate) {
      if (beyond_grace) {
        PELMOR_LOG_DEBUG(kSessionTarget,
                         "Token expired beyond grace period ({} seconds ago), need validation",
                         since_expiry);
      } else if (state_.last_validated) {
        PELMOR_LOG_DEBUG(
            kSessionTarget,
            "Session last validated {} seconds ago (threshold {}), forcing API validation",
            age ? std::to_string(*age) : std::string("an unknown number of"),
            timing_.session_validation_interval_secs);
      } else {
        PELMOR_LOG_DEBUG(kSessionTarget,
                         "Session has never been validated by this runtime instance, forcing API "
                         "validation");
      }
    }
  }
  if (decision == Decision::kGrace) {
    spawn_background_token_refresh();
    co_return false;
  }
  co_return decision == Decision::kValidate;
}

asio::awaitable<AuthResult<bool>> AuthService::validate_session() {
  if (co_await should_refresh_token()) {
    PELMOR_LOG_DEBUG(kSessionTarget, "Token needs refresh, attempting to refresh");
    auto refreshed = co_await refresh_access_token();
    if (refreshed) {
      PELMOR_LOG_DEBUG(kSessionTarget, "Token refreshed successfully");
      co_return true;
    }
    PELMOR_LOG_WARN(kSessionTarget, "Token refresh failed: {}", refreshed.error().display());
  }
  if (co_await needs_api_validation()) {
    PELMOR_LOG_DEBUG(kSessionTarget, "Validating session with API");
    co_return co_await validate_session_with_api();
  }
  PELMOR_LOG_DEBUG(kSessionTarget, "Using cached session validation");
  co_return true;
}

asio::awaitable<AuthResult<bool>> AuthService::validate_session_with_api() {
  const StoredAuthState copy = co_await copy_state();
  if (!copy.session_token) {
    PELMOR_LOG_DEBUG(kSessionTarget, "No session token found");
    const bool leftovers = copy.is_authenticated || copy.user || copy.refresh_token ||
                           copy.expires_at || copy.last_validated ||
                           copy.permissions_last_validated;
    if (leftovers) {
      // Only a state still without a token: a sign-in meanwhile is left alone.
      std::function<bool(const StoredAuthState&)> still_without_token =
          [](const StoredAuthState& state) { return !state.session_token.has_value(); };
      auto cleared = co_await clear_where(std::move(still_without_token));
      if (!cleared) co_return base::Unexpected(std::move(cleared.error()));
    } else {
      update_crash_report_user(std::nullopt);
    }
    co_return false;
  }
  const std::string token = *copy.session_token;
  PELMOR_LOG_DEBUG(kSessionTarget, "Validating session with API");
  auto reply = co_await fetch_session_with_retry(token);
  if (reply) {
    std::optional<AuthServiceError> refused;
    if (!is_desktop_session_type(reply->session_type)) {
      PELMOR_LOG_ERROR(kSessionTarget, "Session type mismatch detected ({}), expected desktop",
                       reply->session_type);
      refused = AuthServiceError::invalid_session_type();
    } else if (reply->user.status == "suspended") {
      PELMOR_LOG_ERROR(kSessionTarget, "User account is suspended");
      refused = AuthServiceError::account_suspended();
    }
    if (refused) {
      auto cleared = co_await clear_if_token(token);
      if (!cleared) co_return base::Unexpected(std::move(cleared.error()));
      co_return base::Unexpected(std::move(*refused));
    }
    StoredAuthState updated;
    std::uint64_t version = 0;
    std::string user_id = reply->user.id;
    {
      auto guard = co_await state_lock_.write();
      // The reply speaks for the token sent: a sign-out or another sign-in meanwhile wins.
      if (state_.session_token != token) co_return false;
      state_.is_authenticated = true;
      state_.user = std::move(reply->user);
      const std::int64_t now = now_secs();
      state_.last_validated = now;
      state_.permissions_last_validated = now;
      updated = state_;
      version = ++state_version_;
    }
    auto written = co_await write_auth_state_store(std::move(updated), version);
    if (!written) {
      PELMOR_LOG_ERROR(kSessionTarget, "Failed to save session state: {}",
                       written.error().display());
      co_return base::Unexpected(std::move(written.error()));
    }
    update_crash_report_user(std::move(user_id));
    co_return true;
  }

  AuthServiceError error = std::move(reply.error());
  bool clear = true;
  switch (error.kind()) {
    case Kind::kNetworkError:
      PELMOR_LOG_WARN(kSessionTarget, "Network error during session validation, keeping session: {}",
                      error.display());
      clear = false;
      break;
    case Kind::kSessionExpired:
      PELMOR_LOG_ERROR(kSessionTarget, "Session is no longer valid: {}", error.display());
      break;
    case Kind::kInvalidSessionType:
      PELMOR_LOG_ERROR(kSessionTarget,
                       "Session type mismatch detected (likely non-desktop session): {}",
                       error.display());
      break;
    case Kind::kMissingBetaAccess:
    case Kind::kAccountSuspended:
      PELMOR_LOG_ERROR(kSessionTarget, "Authentication requirement failed: {}", error.display());
      break;
    default:
      PELMOR_LOG_WARN(kSessionTarget, "Unknown error during session validation, keeping session: {}",
                      error.display());
      clear = false;
      break;
  }
  if (clear) {
    auto cleared = co_await clear_if_token(token);
    if (!cleared) co_return base::Unexpected(std::move(cleared.error()));
  }
  co_return base::Unexpected(std::move(error));
}

asio::awaitable<AuthResult<bool>> AuthService::force_validate_session() {
  PELMOR_LOG_DEBUG(kSessionTarget, "Force validating session with API (bypassing cache)");
  if (co_await should_refresh_token()) {
    PELMOR_LOG_DEBUG(kSessionTarget,
                     "Force validation: token needs refresh, attempting to refresh first");
    auto refreshed = co_await refresh_access_token();
    if (refreshed) {
      PELMOR_LOG_DEBUG(kSessionTarget, "Force validation: token refreshed successfully");
    } else {
      PELMOR_LOG_WARN(kSessionTarget, "Force validation: token refresh failed: {}",
                      refreshed.error().display());
    }
  }
  co_return co_await validate_session_with_api();
}

asio::awaitable<base::Result<account::AuthenticatedSession, std::string>>
AuthService::require_authenticated_session(bool validate) {
  using Failure = base::Result<account::AuthenticatedSession, std::string>;
  if (validate) {
    auto valid = co_await validate_session();
    if (!valid) co_return Failure(base::Unexpected(valid.error().display()));
    if (!*valid) co_return Failure(base::Unexpected(std::string("Not authenticated")));
  } else {
    auto guard = co_await state_lock_.read();
    if (!state_.is_authenticated || !state_.session_token) {
      co_return Failure(base::Unexpected(std::string("Not authenticated")));
    }
  }
  std::optional<std::string> token;
  {
    auto guard = co_await state_lock_.read();
    token = state_.session_token;
  }
  if (!token) co_return Failure(base::Unexpected(std::string("Not authenticated")));
  co_return account::AuthenticatedSession{client_, std::move(*token)};
}

// ---- The session request -------------------------------------------------------------------

asio::awaitable<AuthResult<account::LoginResponse>> AuthService::request_auth_session(
    std::string token) {
  const account::AuthClient& client = *client_;
  co_return co_await account::run_api_request([&] {
    return account::get_authenticated<account::LoginResponse>(client, "/auth/session", token,
                                                              true);
  });
}

asio::awaitable<AuthResult<account::LoginResponse>> AuthService::fetch_session_with_retry(
    std::string token) {
  const std::uint32_t attempts = std::min(timing_.max_retry_attempts, kMaxSessionAttempts);
  std::uint32_t retries_left = attempts == 0 ? 0 : attempts - 1;
  const std::uint64_t base_ms = validation_saturating_mul(timing_.retry_base_delay_secs, 1000);
  std::uint64_t current = base_ms;
  const std::uint64_t factor = 1;
  for (;;) {
    auto reply = co_await request_auth_session(token);
    if (reply) co_return reply;
    if (reply.error().kind() != Kind::kNetworkError) {
      PELMOR_LOG_DEBUG(kSessionTarget, "Non-retryable auth error: {}", reply.error().display());
      co_return reply;
    }
    PELMOR_LOG_WARN(kSessionTarget, "Network error during session validation, will retry: {}",
                    reply.error().display());
    if (retries_left == 0) co_return reply;
    --retries_left;
    const std::uint64_t delay = validation_saturating_mul(current, factor);
    if (delay > static_cast<std::uint64_t>(kMaxRetryDelay.count())) {
      co_await runtime::sleep_for(kMaxRetryDelay);
    } else {
      co_await runtime::sleep_for(std::chrono::milliseconds(delay));
      current = validation_saturating_mul(current, base_ms);
    }
  }
}

// ---- Token refresh -------------------------------------------------------------------------

asio::awaitable<AuthResult<void>> AuthService::refresh_access_token() {
  std::shared_ptr<RefreshFlight> flight;
  bool leader = false;
  {
    std::lock_guard lock(refresh_mutex_);
    if (refresh_flight_) {
      flight = refresh_flight_;
    } else {
      flight = refresh_flight_ = std::make_shared<RefreshFlight>();
      leader = true;
    }
  }
  if (!leader) {
    for (;;) {
      auto notified = flight->done.notified();
      {
        std::lock_guard lock(flight->mutex);
        if (flight->outcome) co_return *flight->outcome;
      }
      co_await std::move(notified);
    }
  }
  AuthResult<void> outcome = co_await refresh_once();
  {
    std::lock_guard lock(flight->mutex);
    flight->outcome = outcome;
  }
  {
    std::lock_guard lock(refresh_mutex_);
    refresh_flight_.reset();
  }
  flight->done.notify_all();
  co_return outcome;
}

asio::awaitable<AuthResult<void>> AuthService::refresh_once() {
  std::optional<std::string> refresh_token;
  {
    auto guard = co_await state_lock_.read();
    refresh_token = state_.refresh_token;
  }
  if (!refresh_token) {
    PELMOR_LOG_ERROR(kSessionTarget, "No refresh token available");
    co_return base::Unexpected(AuthServiceError::session_expired());
  }
  PELMOR_LOG_DEBUG(kSessionTarget, "Attempting to refresh access token");
  const account::AuthClient& client = *client_;
  const account::RefreshTokenRequest body{*refresh_token};
  auto reply = co_await account::run_api_request([&] {
    return account::post_json<account::TokenResponse>(client, "/auth/refresh", body, true);
  });
  if (!reply) {
    if (reply.error().kind() == Kind::kSessionExpired) {
      PELMOR_LOG_WARN(kSessionTarget, "Refresh token was revoked or expired, clearing session");
      // Only the session this token belonged to: a newer sign-in keeps its own.
      // Named, not a temporary in the co_await: g++ 12 would destroy its capture twice.
      std::function<bool(const StoredAuthState&)> still_current =
          [sent = *refresh_token](const StoredAuthState& state) {
            return state.refresh_token == sent;
          };
      auto cleared = co_await clear_where(std::move(still_current));
      if (!cleared) co_return base::Unexpected(std::move(cleared.error()));
    } else {
      PELMOR_LOG_ERROR(kSessionTarget, "Token refresh request failed: {}",
                       reply.error().display());
    }
    co_return base::Unexpected(std::move(reply.error()));
  }
  PELMOR_LOG_INFO(kSessionTarget, "Access token refreshed successfully");
  StoredAuthState copy;
  std::uint64_t version = 0;
  {
    auto guard = co_await state_lock_.write();
    if (state_.refresh_token != refresh_token) {
      // Signed out, or signed in again, while the request was out: the new tokens belong to a
      // session that is gone.
      co_return base::Unexpected(AuthServiceError::session_expired());
    }
    state_.session_token = std::move(reply->token);
    state_.refresh_token = std::move(reply->refresh_token);
    state_.expires_at = std::move(reply->expires_at);
    state_.last_validated = now_secs();
    copy = state_;
    version = ++state_version_;
  }
  co_return co_await write_auth_state_store(std::move(copy), version);
}

void AuthService::spawn_background_token_refresh() {
  auto body = [](std::shared_ptr<AuthService> self) -> asio::awaitable<void> {
    auto refreshed = co_await self->refresh_access_token();
    if (!refreshed) {
      PELMOR_LOG_DEBUG(kSessionTarget, "Background token refresh failed: {}",
                       refreshed.error().display());
    }
  };
  auto self = shared_from_this();
  const auto state = managed_.lock();
  if (!state) {
    runtime::spawn(*runtime_, body(std::move(self)));
    return;
  }
  context::spawn_background_token_refresh(commands::AppHandle(state), *runtime_,
                                          body(std::move(self)));
}

}  // namespace pelmor::auth
