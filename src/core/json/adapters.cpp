/*
 * Reads two wire forms by branching on the kind of the JSON input; a failed read leaves `out` as
 * it was.
 */
#include "core/json/adapters.hpp"

#include <cstdint>
#include <limits>

#include "core/base/civil_date.hpp"
#include "core/base/clock.hpp"

namespace pelmor::json {
Status UnixSeconds::read(const Input& in, value_type& out) {
  std::int64_t seconds = 0;
  switch (in.kind()) {
    case Kind::kNegative:
      seconds = in.negative();
      break;
    case Kind::kUnsigned:
      // Compared while still unsigned: 9223372036854775808, one past the signed maximum, would
      // turn negative in the cast below.
      if (in.unsigned_value() >
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return fail(in.invalid_value("i64"));
      }
      seconds = static_cast<std::int64_t>(in.unsigned_value());
      break;
    default:
      return fail(in.invalid_type("i64"));
  }
  // This branch succeeds, and its result depends on the clock, so reading one such entry twice can
  // give two different times.
  if (!base::in_calendar_range(seconds)) {
    out = std::chrono::floor<std::chrono::seconds>(base::system_clock().wall_now());
  } else {
    out = value_type(std::chrono::seconds(seconds));
  }
  return {};
}

Status BoolOrText::read(const Input& in, bool& out) const {
  switch (in.kind()) {
    case Kind::kBool:
      out = in.boolean();
      return {};
    case Kind::kString:
      // The match is exact: with a `false_text` of "off", both "OFF" and the empty string read as
      // true.
      out = in.string() != false_text;
      return {};
    default:
      return fail(in.invalid_type(expecting));
  }
}

}  // namespace pelmor::json
