// The six timing settings from the environment, and the number reader under them.
#include "features/auth/service/timing.hpp"

#include <gtest/gtest.h>

#include <map>

namespace pelmor::auth {
namespace {

// Feeds environment texts to AuthTimingConfig::from_env and core::read_env_i64 through a lookup
// that answers from a map, so the tests do not depend on the process environment. The lambda takes
// the map by move and so owns the variables for as long as the lookup lives; a name not in the map
// gives nullopt. The table test builds a new configuration per row and reads back the one field
// its variable feeds.
core::EnvironmentLookup lookup_of(std::map<std::string, std::string, std::less<>> variables) {
  return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
    auto it = variables.find(name);
    if (it == variables.end()) return std::nullopt;
    return it->second;
  };
}

TEST(AuthTimingConfig, EnvironmentValues) {
  struct Case {
    std::string_view variable;
    std::string value;
    std::int64_t expected;  // as read back from the field
  };
  // The expected 120, 604800, 3 and 2 are the defaults that stay when a text is refused. Signed
  // fields take the whole 64-bit range, so 9223372036854775807 is kept and one more gives 120. The
  // attempts stop at 4294967295, and the unsigned delay refuses even "-0".
  const Case cases[] = {
      {kSessionCacheVariable, "  300\t", 300},
      {kSessionCacheVariable, "\u3000300\u00a0", 300},  // Unicode white space
      {kSessionCacheVariable, "+300", 300},
      {kSessionCacheVariable, "5m", 120},
      {kSessionCacheVariable, "", 120},
      {kSessionCacheVariable, "1e3", 120},
      {kSessionCacheVariable, "+", 120},
      {kSessionCacheVariable, "3 00", 120},
      {kSessionCacheVariable, "0x10", 120},
      {kSessionCacheVariable, "9223372036854775807", 9223372036854775807},
      {kSessionCacheVariable, "9223372036854775808", 120},
      {kOfflineGraceVariable, "-1", -1},
      {kOfflineGraceVariable, "0", 0},
      {kOfflineGraceVariable, "-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {kOfflineGraceVariable, "--1", 604800},
      {kTokenRefreshThresholdVariable, "-5", -5},
      {kPermissionsCacheVariable, "0", 0},
      {kMaxRetryAttemptsVariable, "-1", 3},
      {kMaxRetryAttemptsVariable, "4294967296", 3},
      {kMaxRetryAttemptsVariable, "4294967295", 4294967295},
      {kMaxRetryAttemptsVariable, "0", 0},
      {kMaxRetryAttemptsVariable, "+7", 7},
      {kRetryBaseDelayVariable, "-0", 2},
      {kRetryBaseDelayVariable, "1.5", 2},
  };
  for (const Case& c : cases) {
    const AuthTimingConfig timing =
        AuthTimingConfig::from_env(lookup_of({{std::string(c.variable), c.value}}));
    // A new variable needs its own line below: without one, read stays 0 and a row that expects 0
    // would pass without looking at its field.
    std::int64_t read = 0;
    if (c.variable == kSessionCacheVariable) read = timing.session_validation_interval_secs;
    if (c.variable == kOfflineGraceVariable) read = timing.offline_grace_period_secs;
    if (c.variable == kTokenRefreshThresholdVariable) read = timing.token_refresh_threshold_secs;
    if (c.variable == kPermissionsCacheVariable) read = timing.permissions_cache_duration_secs;
    if (c.variable == kMaxRetryAttemptsVariable) read = timing.max_retry_attempts;
    // The cast loses nothing for the small delays in the table. The largest unsigned value would
    // turn into -1 here, so it has a test of its own.
    if (c.variable == kRetryBaseDelayVariable) read = static_cast<std::int64_t>(timing.retry_base_delay_secs);
    EXPECT_EQ(read, c.expected) << c.variable << "=" << c.value;
  }
}

TEST(AuthTimingConfig, TheLargestDelayIsAcceptedAndTheOthersKeepTheirDefaults) {
  const AuthTimingConfig timing =
      AuthTimingConfig::from_env(lookup_of({{std::string(kRetryBaseDelayVariable),
                                             "18446744073709551615"}}));
  EXPECT_EQ(timing.retry_base_delay_secs, std::numeric_limits<std::uint64_t>::max());
  // Copying only the delay into a default configuration makes the comparison cover the remaining
  // fields at once.
  AuthTimingConfig expected;
  expected.retry_base_delay_secs = timing.retry_base_delay_secs;
  EXPECT_EQ(timing, expected);
}

TEST(AuthTimingConfig, DebugTextNamesEveryFieldInOrder) {
  EXPECT_EQ(debug_text(AuthTimingConfig{}),
            "AuthTimingConfig { token_refresh_threshold_secs: 86400, "
            "permissions_cache_duration_secs: 3600, session_validation_interval_secs: 120, "
            "max_retry_attempts: 3, retry_base_delay_secs: 2, offline_grace_period_secs: 604800 }");
}

TEST(ReadEnvI64, StartUpTable) {
  const auto read = [](std::string value) {
    return core::read_env_i64(lookup_of({{"X", std::move(value)}}), "X");
  };
  EXPECT_EQ(read(" 42 "), 42);
  EXPECT_EQ(read("+7"), 7);
  EXPECT_EQ(read("-5"), -5);
  EXPECT_EQ(read(""), std::nullopt);
  EXPECT_EQ(read("+"), std::nullopt);
  EXPECT_EQ(read("4 2"), std::nullopt);
  EXPECT_EQ(read("0x10"), std::nullopt);
  EXPECT_EQ(read("9223372036854775808"), std::nullopt);
  // The literal is split because a hex escape takes in every hex digit that follows; written as
  // one piece it would be a single escape, ff1.
  EXPECT_EQ(read("\xff" "1"), std::nullopt);  // not UTF-8
  EXPECT_EQ(core::read_env_i64(lookup_of({}), "X"), std::nullopt);
}

}  // namespace
}  // namespace pelmor::auth
