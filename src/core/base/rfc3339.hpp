#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace pelmor::base {

// A UTC instant to the nanosecond: years 1677 to 2262. WallTime converts to it implicitly.
using SysNanos = std::chrono::sys_time<std::chrono::nanoseconds>;

struct TimeError {
  std::size_t offset = 0;  // position in the text (0 for errors of a number)
  std::string message;
};

// Digits of fractional seconds written: none, 3, 6 or 9 (always, even when zero), or the
// fewest of those that lose nothing. Extra precision is cut off towards the past.
enum class TimePrecision { kSeconds, kMillis, kMicros, kNanos, kShortest };

// "YYYY-MM-DDTHH:MM:SS[.fff]Z" in UTC.
std::string format_rfc3339(SysNanos time, TimePrecision precision = TimePrecision::kSeconds);

// Reads an RFC 3339 date-time as other programs write it:
//   - "T", "t" or a space between date and time;
//   - "Z", "z" or a numeric offset "+hh:mm" / "-hh:mm" ("-00:00" means UTC);
//   - 1 to 9 digits of fractional seconds.
// Refused: impossible dates and times (February 30, month 13, hour 24, minute 60), offsets
// beyond 23:59, more than nine fraction digits, missing parts and trailing text. A leap
// second ("23:59:60" once converted to UTC, on the last day of a month) is read as the last
// nanosecond of that minute, so order is kept; a ":60" anywhere else is refused. Instants
// outside SysNanos's range are refused as out of range.
Result<SysNanos, TimeError> parse_rfc3339(std::string_view text);

// The same reader for Unix seconds over the full RFC 3339 range (years 0000 to 9999);
// fractions are cut off towards the past, a leap second reads as ":59".
Result<std::int64_t, TimeError> parse_rfc3339_unix_seconds(std::string_view text);

// "YYYY-MM-DDTHH:MM:SSZ" for Unix seconds; refused outside years 0000 to 9999.
Result<std::string, TimeError> format_rfc3339_unix_seconds(std::int64_t seconds);

// Unix seconds and milliseconds, rounded towards the past.
std::int64_t to_unix_seconds(SysNanos time);
std::int64_t to_unix_millis(SysNanos time);

// Refused when the instant does not fit SysNanos.
Result<SysNanos, TimeError> from_unix_seconds(std::int64_t seconds);
Result<SysNanos, TimeError> from_unix_millis(std::int64_t millis);

}  // namespace pelmor::base
