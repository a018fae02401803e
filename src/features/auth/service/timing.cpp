#include "features/auth/service/timing.hpp"

#include "core/log/format.hpp"
namespace pelmor::auth {

AuthTimingConfig AuthTimingConfig::from_env(const core::EnvironmentLookup& lookup) {
  AuthTimingConfig timing;
  timing.token_refresh_threshold_secs =
      core::read_env_i64(lookup, kTokenRefreshThresholdVariable)
          .value_or(timing.token_refresh_threshold_secs);
  timing.permissions_cache_duration_secs = core::read_env_i64(lookup, kPermissionsCacheVariable)
                                               .value_or(timing.permissions_cache_duration_secs);
  timing.session_validation_interval_secs = core::read_env_i64(lookup, kSessionCacheVariable)
                                                .value_or(timing.session_validation_interval_secs);
  timing.max_retry_attempts = static_cast<std::uint32_t>(
      core::read_env_u64(lookup, kMaxRetryAttemptsVariable, std::numeric_limits<std::uint32_t>::max())
          .value_or(timing.max_retry_attempts));
  timing.retry_base_delay_secs =
      core::read_env_u64(lookup, kRetryBaseDelayVariable).value_or(timing.retry_base_delay_secs);
  timing.offline_grace_period_secs = core::read_env_i64(lookup, kOfflineGraceVariable)
                                         .value_or(timing.offline_grace_period_secs);
  return timing;
}

std::string debug_text(const AuthTimingConfig& timing) {
  return fmt::format(
      "AuthTimingConfig {{ token_refresh_threshold_secs: {}, permissions_cache_duration_secs: {}, "
      "session_validation_interval_secs: {}, max_retry_attempts: {}, retry_base_delay_secs: {}, "
      "offline_grace_period_secs: {} }}",
      timing.token_refresh_threshold_secs, timing.permissions_cache_duration_secs,
      timing.session_validation_interval_secs, timing.max_retry_attempts,
      timing.retry_base_delay_secs, timing.offline_grace_period_secs);
}

}  // namespace pelmor::auth
