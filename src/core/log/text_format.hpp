#pragma once

#include <string>

#include "core/base/clock.hpp"
#include "core/log/event.hpp"
#include "core/log/format.hpp"
#include "core/log/value.hpp"

namespace pelmor::log {

struct TextOptions {
  bool colour = false;  // ANSI colour codes
  bool time = true;
  bool thread = false;  // the thread's name, or its number when it has none
  // Values of fields that look like secrets (see is_sensitive_field) are written as
  // "[Filtered]", in the event's fields and in its spans'.
  bool filter_sensitive = false;
};

inline constexpr std::string_view kFilteredValue = "[Filtered]";

// Field names that carry passwords, tokens, secret keys, secrets, sessions, crash-report
// addresses or the arguments of a command, in any letter case: "password", "refresh_token",
// "apiKey", "session_id", "sentry_dsn", "args", ... Such values never go into a log line.
// A plain "key" is a store or registry key and is written as it is.
bool is_sensitive_field(std::string_view key) noexcept;

// The one-line text form of an event, shared by the console and the log file:
//
//   2025-03-01T09:30:12.123456Z  WARN run{job=7}:scan: pelmor::core::cache: Dropped entry id=4
//
// time (UTC), level, the open spans outermost first with their fields, target, message,
// then the event's fields as key=value. Control characters in the message and in values
// are escaped, so an event is always one line and cannot steer the terminal. Ends in '\n'.
void format_event(fmt::memory_buffer& out, const Event& event, const TextOptions& options);
std::string format_event(const Event& event, const TextOptions& options);

// A field value as it appears after `key=`: numbers and bools as they are, strings bare
// when they hold no space, '=', '"' or control character, otherwise quoted with `\"`,
// `\\`, `\n`, `\r`, `\t` and `\xHH` escapes.
void append_value(fmt::memory_buffer& out, const Value& value);

// "2025-03-01T09:30:12.123456Z".
void append_time(fmt::memory_buffer& out, base::WallTime time);

}  // namespace pelmor::log
