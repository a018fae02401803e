#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

#include "core/base/clock.hpp"
#include "core/json/json.hpp"

// What the history records of every feature share: the outcome of a recorded action and the
// forms in which a history timestamp is read.
namespace pelmor::history {

// The outcome of a recorded action.
enum class ActionStatus { kSuccess, kFailed, kReverted };

inline auto json_enum(std::type_identity<ActionStatus>) {
  using enum ActionStatus;
  return json::string_enum<ActionStatus>(
             "ActionStatus", {{kSuccess, "success", " Action completed successfully"},
                              {kFailed, "failed", " Action failed to complete"},
                              {kReverted, "reverted", " Action was reverted to original state"}})
      .doc(" Represents the result status of a history action");
}

// A UTC instant of a history record: whole seconds since 1970-01-01T00:00:00Z and the
// nanoseconds within that second. Stored and sent as whole seconds only.
struct HistoryTime {
  std::chrono::sys_seconds seconds{};
  std::chrono::nanoseconds subsecond{};

  static HistoryTime from_unix_seconds(std::int64_t seconds) {
    return {std::chrono::sys_seconds(std::chrono::seconds(seconds)), {}};
  }
  static HistoryTime from_wall(base::WallTime time);
  std::int64_t unix_seconds() const { return seconds.time_since_epoch().count(); }

  friend auto operator<=>(const HistoryTime&, const HistoryTime&) = default;
};

// Reads a history timestamp, trying in order:
//   1. a JSON integer of the signed 64-bit range: Unix seconds;
//   2. a JSON string: an RFC 3339 date-time, read leniently ("T", "t" or a blank between date
//      and time, an optional fraction, optional blanks before the offset, which is "Z", "z",
//      "UTC" in any case or +hh:mm / +hhmm, and blanks after it), converted to UTC; else an
//      optional sign and decimal digits of the signed 64-bit range: Unix seconds; else the
//      current time. A string never fails, so a damaged stored time still loads.
// Seconds outside the calendar range read as the current time. Anything else (a fraction, an
// exponent, an integer above the signed range, a boolean, null, an array, an object) fails with
// "data did not match any variant of untagged enum TimestampFormat".
json::Status read_history_timestamp(const json::Input& in, HistoryTime& out,
                                    const base::Clock& clock = base::system_clock());

// The lenient RFC 3339 reading of step 2 alone; nothing when the text is not one.
std::optional<HistoryTime> parse_lenient_rfc3339(std::string_view text);

inline constexpr std::string_view kTimestampFormatError =
    "data did not match any variant of untagged enum TimestampFormat";

// The field adapter of history timestamps: read by read_history_timestamp, written as a JSON
// integer of whole Unix seconds (the fraction dropped).
//   json::required("timestamp", &R::timestamp).with(history::timestamp_format)
struct TimestampFormat {
  using value_type = HistoryTime;
  static json::Status read(const json::Input& in, HistoryTime& out) {
    return read_history_timestamp(in, out);
  }
  static void write(json::Writer& w, const HistoryTime& value) { w.integer(value.unix_seconds()); }
  static json::TypeDescription describe(json::TypeCatalog&) {
    return json::TypeDescription::of(json::Primitive::kI64);
  }
};
inline constexpr TimestampFormat timestamp_format{};

}  // namespace pelmor::history
