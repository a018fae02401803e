#include "core/json/adapters.hpp"

#include <cstdint>
#include <limits>

#include "core/base/clock.hpp"

namespace pelmor::json {
namespace {

// Days from 1970-01-01 to the given proleptic Gregorian date (H. Hinnant's algorithm).
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kFirstSecond = days_from_civil(-262144, 1, 1) * kSecondsPerDay;
constexpr std::int64_t kLastSecond = days_from_civil(262144, 1, 1) * kSecondsPerDay - 1;

}  // namespace

Status UnixSeconds::read(const Input& in, value_type& out) {
  std::int64_t seconds = 0;
  switch (in.kind()) {
    case Kind::kNegative:
      seconds = in.negative();
      break;
    case Kind::kUnsigned:
      if (in.unsigned_value() >
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return fail(in.invalid_value("i64"));
      }
      seconds = static_cast<std::int64_t>(in.unsigned_value());
      break;
    default:
      return fail(in.invalid_type("i64"));
  }
  if (seconds < kFirstSecond || seconds > kLastSecond) {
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
      out = in.string() != false_text;
      return {};
    default:
      return fail(in.invalid_type(expecting));
  }
}

}  // namespace pelmor::json
