#include "core/config.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "core/base/unicode.hpp"
#include "core/base/utf.hpp"
#include "core/http/url.hpp"
#include "core/log/log.hpp"
#include "core/log/secrets.hpp"
#include "core/windows/environment.hpp"
#include "core/windows/machine.hpp"

namespace pelmor::core {
namespace {

constexpr std::string_view kTarget = "pelmor::config";

// The variable's text, or nothing when it is unset or not valid UTF-8.
std::optional<std::string> read_text(const EnvironmentLookup& lookup, std::string_view name) {
  auto value = lookup(name);
  if (!value || !base::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return lower;
}

// An unsigned decimal number with an optional leading "+"; nothing on any other character or
// on overflow.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// A count or size where 0 and everything unreadable mean the default.
std::uint64_t read_positive(const EnvironmentLookup& lookup, std::string_view name,
                            std::uint64_t fallback) {
  const auto text = read_text(lookup, name);
  if (!text) return fallback;
  const auto value = parse_unsigned(trim_unicode_white_space(*text));
  return value && *value != 0 ? *value : fallback;
}

log::Level read_level(const EnvironmentLookup& lookup, std::string_view name) {
  const auto text = read_text(lookup, name);
  if (!text) return log::Level::warn;
  return read_env_log_level(*text).value_or(log::Level::warn);
}

bool is_decimal_float(std::string_view text) {
  // Sign, digits with an optional fraction, optional exponent; at least one digit.
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  return i == text.size();
}

// A rate that is not a number is treated as not given: NaN would pass every clamp and then
// sample nothing, or everything, depending on how it is compared later.
std::optional<float> read_sample_rate(const EnvironmentLookup& lookup) {
  const auto text = read_text(lookup, "PELMOR_SENTRY_TRACES_SAMPLE_RATE");
  if (!text) return std::nullopt;
  auto trimmed = trim_unicode_white_space(*text);
  std::string_view unsigned_part = trimmed;
  bool negative = false;
  if (!unsigned_part.empty() && (unsigned_part.front() == '+' || unsigned_part.front() == '-')) {
    negative = unsigned_part.front() == '-';
    unsigned_part.remove_prefix(1);
  }
  const auto word = ascii_lower(unsigned_part);
  double value = 0;
  if (word == "inf" || word == "infinity") {
    value = negative ? -HUGE_VAL : HUGE_VAL;
  } else if (word == "nan") {
    return std::nullopt;
  } else if (is_decimal_float(trimmed)) {
    value = std::strtod(std::string(trimmed).c_str(), nullptr);
  } else {
    return std::nullopt;
  }
  return static_cast<float>(std::clamp(value, 0.0, 1.0));
}

// Addresses from the environment replace compiled https ones only when they are https as well:
// a plain-http override would send crash reports or trust update policies over the network in
// clear.
bool is_https_url(std::string_view text) {
  constexpr std::string_view kScheme = "https://";
  if (text.size() <= kScheme.size()) return false;
  if (ascii_lower(text.substr(0, kScheme.size())) != kScheme) return false;
  const auto rest = text.substr(kScheme.size());
  const auto host_end = rest.find_first_of("/?#");
  const auto authority = rest.substr(0, host_end);
  if (authority.empty() || authority.find('@') == 0) return false;
  return std::none_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f || c == '\\';
  });
}

// Plain http where it never leaves the machine: a loopback address by its text.
bool is_loopback_http_url(std::string_view text) {
  auto url = http::parse_url(text);
  return url && url->scheme == "http" && http::is_loopback_literal(url->host);
}

}  // namespace

std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto step = base::decode_utf8(text.substr(begin));
    if (!step.valid || !base::is_white_space(step.code_point)) break;
    begin += step.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last character.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const auto step = base::decode_utf8(text.substr(start, end - start));
    if (!step.valid || step.length != end - start || !base::is_white_space(step.code_point)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::optional<std::string> accepted_origin(std::string_view text) {
  text = trim_unicode_white_space(text);
  const auto separator = text.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  const std::string scheme = ascii_lower(text.substr(0, separator));
  if (scheme != "https" && scheme != "http") return std::nullopt;
  std::string_view authority = text.substr(separator + 3);
  if (authority.ends_with('/')) authority.remove_suffix(1);
  if (authority.empty() || authority.find_first_of("/?#@\\") != std::string_view::npos) {
    return std::nullopt;
  }
  auto url = http::parse_url(scheme + "://" + std::string(authority) + "/");
  if (!url || url->target != "/") return std::nullopt;
  // Plain http only where it never leaves the machine.
  if (!url->secure() && !http::is_loopback_literal(url->host)) return std::nullopt;
  return url->scheme + "://" + url->authority();
}

std::string read_origin_override(const EnvironmentLookup& lookup, std::string_view variable,
                                 std::string_view compiled) {
  const auto text = read_text(lookup, variable);
  if (!text || trim_unicode_white_space(*text).empty()) return std::string(compiled);
  if (auto origin = accepted_origin(*text)) return std::move(*origin);
  PELMOR_LOG_WARN(kTarget,
                  "Ignoring {}: only an https origin, or http on a loopback host, without a path, "
                  "is accepted.",
                  variable);
  return std::string(compiled);
}

EnvironmentLookup strict_environment_lookup(windows::Environment& environment) {
  return [&environment](std::string_view name) -> std::optional<std::string> {
    auto value = environment.get_strict(name);
    if (!value) return std::nullopt;
    return *value;
  };
}

std::optional<std::int64_t> read_env_i64(const EnvironmentLookup& lookup, std::string_view name) {
  const auto text = read_text(lookup, name);
  if (!text) return std::nullopt;
  std::string_view number = trim_unicode_white_space(*text);
  bool negative = false;
  if (!number.empty() && (number.front() == '+' || number.front() == '-')) {
    negative = number.front() == '-';
    number.remove_prefix(1);
  }
  if (number.empty()) return std::nullopt;
  // The magnitude with its own reader, which takes no sign, so "+-1" and "--1" are refused.
  std::uint64_t magnitude = 0;
  const auto* end = number.data() + number.size();
  const auto [ptr, ec] = std::from_chars(number.data(), end, magnitude);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!negative) {
    if (magnitude > kMax) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax + 1) return std::nullopt;
  if (magnitude == kMax + 1) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(magnitude);
}

std::optional<std::uint64_t> read_env_u64(const EnvironmentLookup& lookup, std::string_view name,
                                          std::uint64_t max) {
  const auto text = read_text(lookup, name);
  if (!text) return std::nullopt;
  const auto value = parse_unsigned(trim_unicode_white_space(*text));
  if (!value || *value > max) return std::nullopt;
  return value;
}

EnvironmentLookup environment_lookup(windows::Environment& environment) {
  return [&environment](std::string_view name) -> std::optional<std::string> {
    auto value = environment.get(name);
    if (!value) return std::nullopt;
    return *value;
  };
}

std::optional<bool> read_env_flag(const EnvironmentLookup& lookup, std::string_view name) {
  const auto text = read_text(lookup, name);
  if (!text) return std::nullopt;
  const auto word = base::to_simple_lowercase(trim_unicode_white_space(*text));
  if (word == "1" || word == "on" || word == "yes" || word == "true") return true;
  if (word == "0" || word == "off" || word == "no" || word == "false") return false;
  return std::nullopt;
}

std::optional<log::Level> read_env_log_level(std::string_view value) {
  const auto trimmed = trim_unicode_white_space(value);
  if (trimmed.empty()) return log::Level::error;
  const auto word = ascii_lower(trimmed);
  if (word == "off") return log::Level::off;
  if (word == "error") return log::Level::error;
  if (word == "warn" || word == "warning") return log::Level::warn;
  if (word == "info") return log::Level::info;
  if (word == "debug") return log::Level::debug;
  if (word == "trace") return log::Level::trace;
  const auto number = parse_unsigned(trimmed);
  if (!number || *number > 5) return std::nullopt;
  constexpr log::Level kByNumber[] = {log::Level::off,  log::Level::error, log::Level::warn,
                                      log::Level::info, log::Level::debug, log::Level::trace};
  return kByNumber[*number];
}

EnvironmentLookup machine_environment_lookup(windows::Environment& environment) {
  return [&environment](std::string_view name) -> std::optional<std::string> {
    auto value = environment.machine_get(name);
    if (!value) return std::nullopt;
    return *value;
  };
}

EnvironmentLookup machine_environment_lookup(std::shared_ptr<windows::Machine> machine) {
  if (!machine) return no_machine_variable;
  return [machine = std::move(machine)](std::string_view name) -> std::optional<std::string> {
    auto value = machine->environment().machine_get(name);
    if (!value) return std::nullopt;
    return *value;
  };
}

std::optional<std::string> no_machine_variable(std::string_view) { return std::nullopt; }

void warn_ignored_user_addresses(const EnvironmentLookup& process,
                                 const EnvironmentLookup& machine) {
  for (const std::string_view name : kMachineOnlyVariables) {
    const auto given = process(name);
    if (!given || given == machine(name)) continue;
    PELMOR_LOG_WARN(kTarget,
                    "Ignoring {} from the user's environment: the program takes this value "
                    "from the machine's environment only.",
                    name);
  }
}

BackendConfig load_backend_config(const EnvironmentLookup& process,
                                  const EnvironmentLookup& machine) {
  const EnvironmentLookup& lookup = process;
  BackendConfig config;
  config.api_host = read_origin_override(machine, kServiceOriginVariable, kServiceOrigin);
  config.api_url = config.api_host + "/api/v1";
  config.update_origin = read_origin_override(machine, kUpdateOriginVariable, kUpdateOrigin);
  config.emergency_policy_url = config.update_origin + std::string(kEmergencyPolicyPath);

  PELMOR_LOG_DEBUG(kTarget,
                   "Release build: skipping backend_config.json and using compiled "
                   "defaults.");

  if (!kCompiledSentryDsn.empty()) config.sentry_dsn = std::string(kCompiledSentryDsn);
  if (const auto dsn = read_text(machine, kSentryDsnVariable);
      dsn && !trim_unicode_white_space(*dsn).empty()) {
    // Kept as set, blanks included; only its shape is checked.
    if (is_https_url(trim_unicode_white_space(*dsn))) {
      config.sentry_dsn = *dsn;
    } else {
      PELMOR_LOG_WARN(kTarget, "Ignoring PELMOR_SENTRY_DSN: only https addresses are accepted.");
    }
  }

  if (read_env_flag(lookup, "PELMOR_ENABLE_SENTRY").value_or(false)) {
    if (config.sentry_dsn) {
      config.sentry_enabled = true;
    } else {
      PELMOR_LOG_WARN(kTarget, "Sentry enabled but no DSN provided; disabling observability.");
    }
  }

  config.sentry_traces_sample_rate = read_sample_rate(lookup);
  config.sentry_logs_enabled = read_env_flag(lookup, "PELMOR_ENABLE_SENTRY_LOGS").value_or(true);
  config.log_level = read_level(lookup, "PELMOR_LOG_LEVEL");
  config.devtools_logging = read_env_flag(lookup, "PELMOR_DEVTOOLS_LOGGING").value_or(false);
  config.file_logging = read_env_flag(lookup, "PELMOR_FILE_LOGGING").value_or(true);
  config.file_log_level = read_level(lookup, "PELMOR_FILE_LOG_LEVEL");
  config.log_file_max_bytes =
      read_positive(lookup, "PELMOR_LOG_FILE_MAX_BYTES", kDefaultLogFileMaxBytes);
  config.log_file_max_files =
      read_positive(lookup, "PELMOR_LOG_FILE_MAX_FILES", kDefaultLogFileMaxFiles);

  if (const auto url = read_text(machine, kEmergencyUpdateUrlVariable)) {
    const auto trimmed = trim_unicode_white_space(*url);
    if (!trimmed.empty()) {
      if (is_https_url(trimmed) || is_loopback_http_url(trimmed)) {
        config.emergency_policy_url = std::string(trimmed);
      } else {
        PELMOR_LOG_WARN(kTarget,
                        "Ignoring PELMOR_EMERGENCY_UPDATE_URL: only https addresses, or http to "
                        "a loopback host, are accepted.",
                        log::field("value", log::redact_url(trimmed)));
      }
    }
  }
  return config;
}

BackendConfig load_backend_config(windows::Environment& environment) {
  return load_backend_config(environment_lookup(environment),
                             machine_environment_lookup(environment));
}

}  // namespace pelmor::core
