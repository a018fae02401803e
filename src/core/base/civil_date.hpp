#pragma once

#include <cstdint>

namespace pelmor::base {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar (H. Hinnant's algorithm).
// It works for years far past the +-32767 that std::chrono::year holds.
constexpr std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yoe = static_cast<unsigned>(year - era * 400);
  const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Whether Unix seconds fall in the years -262144 to 262143, the span a stored date-time of the
// program's records may hold; a count outside it is damage, read as the current time.
constexpr bool in_calendar_range(std::int64_t unix_seconds) {
  constexpr std::int64_t kSecondsPerDay = 86400;
  return unix_seconds >= days_from_civil(-262144, 1, 1) * kSecondsPerDay &&
         unix_seconds < days_from_civil(262144, 1, 1) * kSecondsPerDay;
}

}  // namespace pelmor::base
