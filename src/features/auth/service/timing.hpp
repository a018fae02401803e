#pragma once

// The session service's six timing settings: compiled defaults, each replaceable by a
// PELMOR_AUTH_* environment variable when the service is created, never changed afterwards.

#include <cstdint>
#include <string>

#include "core/config.hpp"

namespace pelmor::auth {

struct AuthTimingConfig {
  // Renew the access token when it expires within this many seconds.
  std::int64_t token_refresh_threshold_secs = 86400;
  // How long the permission list taken from the service is trusted.
  std::int64_t permissions_cache_duration_secs = 3600;
  // How long a successful validation is trusted.
  std::int64_t session_validation_interval_secs = 120;
  // Attempts of the session request (at most kMaxSessionAttempts are made).
  std::uint32_t max_retry_attempts = 3;
  // The base of the retry back-off, in seconds.
  std::uint64_t retry_base_delay_secs = 2;
  // How long an expired access token is tolerated without asking the service.
  std::int64_t offline_grace_period_secs = 604800;

  // Reads the variables; an unusable value keeps the default silently.
  static AuthTimingConfig from_env(const core::EnvironmentLookup& lookup);

  friend bool operator==(const AuthTimingConfig&, const AuthTimingConfig&) = default;
};

inline constexpr std::string_view kTokenRefreshThresholdVariable =
    "PELMOR_AUTH_TOKEN_REFRESH_THRESHOLD_SECS";
inline constexpr std::string_view kPermissionsCacheVariable = "PELMOR_AUTH_PERMISSIONS_CACHE_SECS";
inline constexpr std::string_view kSessionCacheVariable = "PELMOR_AUTH_SESSION_CACHE_SECS";
inline constexpr std::string_view kMaxRetryAttemptsVariable = "PELMOR_AUTH_MAX_RETRY_ATTEMPTS";
inline constexpr std::string_view kRetryBaseDelayVariable = "PELMOR_AUTH_RETRY_BASE_DELAY_SECS";
inline constexpr std::string_view kOfflineGraceVariable = "PELMOR_AUTH_OFFLINE_GRACE_SECS";

// However many attempts the setting asks for, a session request is tried at most this often, so
// a mistyped setting cannot keep start-up waiting for hours.
inline constexpr std::uint32_t kMaxSessionAttempts = 10;

// "AuthTimingConfig { token_refresh_threshold_secs: 86400, ... }", the fields in order.
std::string debug_text(const AuthTimingConfig& timing);

}  // namespace pelmor::auth
