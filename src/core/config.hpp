#pragma once

// The back-end configuration: computed once at start-up, before logging exists, from values
// compiled into the program and the PELMOR_ environment variables (the addresses among them from
// the machine's own variables alone). No configuration file is read. Every bad value falls back
// to its default, so loading never fails.

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/log/level.hpp"

namespace pelmor::windows {
class Environment;
class Machine;
}

namespace pelmor::core {

// Compiled addresses. The crash-reporting DSN is a setting of the build as well: empty in a
// build that reports nowhere unless PELMOR_SENTRY_DSN names one.
inline constexpr std::string_view kServiceOrigin = "https://api.pelmor.app";
inline constexpr std::string_view kServiceOriginVariable = "PELMOR_SERVICE_ORIGIN";
inline constexpr std::string_view kUpdateOrigin = "https://updates.pelmor.app";
inline constexpr std::string_view kUpdateOriginVariable = "PELMOR_UPDATE_ORIGIN";
inline constexpr std::string_view kEmergencyPolicyPath = "/windows/emergency.json";
inline constexpr std::string_view kUpdateDescriptionPath = "/windows/latest/exe.json";
inline constexpr std::string_view kCompiledSentryDsn = "";

inline constexpr std::uint64_t kDefaultLogFileMaxBytes = 10485760;
inline constexpr std::uint64_t kDefaultLogFileMaxFiles = 5;

struct BackendConfig {
  // Logging and crash reporting: the part program entry hands to the logging set-up.
  log::Level log_level = log::Level::warn;
  log::Level file_log_level = log::Level::warn;
  bool file_logging = true;
  std::uint64_t log_file_max_bytes = kDefaultLogFileMaxBytes;
  std::uint64_t log_file_max_files = kDefaultLogFileMaxFiles;
  bool devtools_logging = false;
  bool sentry_enabled = false;  // only ever true together with a DSN
  std::optional<std::string> sentry_dsn;
  std::optional<float> sentry_traces_sample_rate;  // within 0.0..1.0
  bool sentry_logs_enabled = true;

  // The web-service addresses.
  std::string api_host;  // scheme and host of the account web service: kServiceOrigin or PELMOR_SERVICE_ORIGIN
  std::string api_url;   // api_host followed by "/api/v1"
  std::string emergency_policy_url;
  // The update host's origin, kUpdateOrigin or PELMOR_UPDATE_ORIGIN: the updater's descriptions
  // come from it, as the default emergency policy does.
  std::string update_origin;
};

// Reads one variable: nothing when it is unset (or not readable as text).
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The variables of the machine's environment facility.
EnvironmentLookup environment_lookup(windows::Environment& environment);

// The machine's own variables of the environment facility (machine_get): only an administrator
// can set them, where the process environment is the user's to shape. A variable the machine does
// not set, or whose value cannot be read, is nothing.
EnvironmentLookup machine_environment_lookup(windows::Environment& environment);
// The same of a shared machine, which the lookup keeps; without a machine, no variable at all (the
// compiled addresses).
EnvironmentLookup machine_environment_lookup(std::shared_ptr<windows::Machine> machine);
// A machine that sets no variable.
std::optional<std::string> no_machine_variable(std::string_view name);

// The addresses the elevated program fetches its policy, updates, flags and account replies from
// and sends its crash reports to, and the analytics project key its flags are fetched with. They
// are read from the machine's own variables only: a value the user's processes can set would let
// any of them steer what the program installs or trusts, or which project's flags gate it.
inline constexpr std::string_view kEmergencyUpdateUrlVariable = "PELMOR_EMERGENCY_UPDATE_URL";
inline constexpr std::string_view kSentryDsnVariable = "PELMOR_SENTRY_DSN";
inline constexpr std::string_view kAnalyticsOriginVariable = "PELMOR_ANALYTICS_ORIGIN";
inline constexpr std::string_view kAnalyticsProjectKeyVariable = "PELMOR_ANALYTICS_PROJECT_KEY";
inline constexpr std::string_view kMachineOnlyVariables[] = {
    kEmergencyUpdateUrlVariable, kServiceOriginVariable, kUpdateOriginVariable,
    kAnalyticsOriginVariable,    kSentryDsnVariable,     kAnalyticsProjectKeyVariable};

// One WARN for each of kMachineOnlyVariables whose process value is not the machine's (set by
// the user, or over the machine's own): that value is ignored. Never names the value, which may
// hold a key. The start-up calls it once.
void warn_ignored_user_addresses(const EnvironmentLookup& process,
                                 const EnvironmentLookup& machine);

// `process` gives the log, crash-report and timing settings; `machine` the addresses above.
BackendConfig load_backend_config(const EnvironmentLookup& process,
                                  const EnvironmentLookup& machine);
BackendConfig load_backend_config(windows::Environment& environment);

// The boolean words: 1/on/yes/true and 0/off/no/false, in any case and with white space around
// them. Anything else, the empty value included, is nothing.
std::optional<bool> read_env_flag(const EnvironmentLookup& lookup, std::string_view name);

// A level word (off, error, warn or warning, info, debug, trace, in any ASCII case) or a number
// 0..5 with an optional leading "+". Blank text means error. Nothing for anything else.
std::optional<log::Level> read_env_log_level(std::string_view value);

// The origin a PELMOR_*_ORIGIN variable names, in the form a client joins paths to
// ("https://host[:port]", scheme and host lower-cased): an https origin, or an http one on a
// loopback host (127.0.0.0/8, ::1, localhost). No user info, path, query or fragment; one
// trailing "/" is dropped. Nothing for any other text.
std::optional<std::string> accepted_origin(std::string_view text);

// The origin under `variable`, or `compiled` when it is unset, blank or not accepted (a WARN
// then names the variable). The service, update and analytics origins all read this way, each
// from machine_environment_lookup.
std::string read_origin_override(const EnvironmentLookup& lookup, std::string_view variable,
                                 std::string_view compiled);

// The variables of the machine's environment facility, where a value that is not valid Unicode
// (UTF-16 with an unpaired surrogate) counts as unset instead of arriving with U+FFFD in it.
EnvironmentLookup strict_environment_lookup(windows::Environment& environment);

// A decimal signed 64-bit number: Unicode white space around it is trimmed, then one optional
// "+" or "-" and at least one ASCII digit, nothing else, within range. Nothing when the
// variable is unset, not valid UTF-8 or not such a number. Logs nothing.
std::optional<std::int64_t> read_env_i64(const EnvironmentLookup& lookup, std::string_view name);
// The unsigned twin: only "+" may lead, and the value must fit `max`.
std::optional<std::uint64_t> read_env_u64(
    const EnvironmentLookup& lookup, std::string_view name,
    std::uint64_t max = std::numeric_limits<std::uint64_t>::max());

// Trims Unicode white space from both ends.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace pelmor::core
