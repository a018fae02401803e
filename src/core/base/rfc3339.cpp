/*
 * Turns RFC 3339 text into instants and back, and converts between Unix counts and SysNanos.
 * Reading is one strict left-to-right pass in read_instant, which yields whole seconds plus
 * nanoseconds; the public parsers then narrow that to their own result. Writing goes through one
 * format function that expects seconds already known to lie in years 0000 to 9999. Seconds and
 * nanoseconds are kept apart until the last step because SysNanos covers far fewer years than
 * four-digit text can name. Failures come back as a TimeError whose offset points into the text,
 * or is 0 when the value as a whole does not fit.
 */
#include "core/base/rfc3339.hpp"

#include "core/base/civil_date.hpp"

namespace pelmor::base {
namespace {

using std::chrono::days;
using std::chrono::floor;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using std::chrono::sys_days;

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
// 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z: the range four-digit years can write.
constexpr std::int64_t kFirstUnixSecond = -62'167'219'200;
constexpr std::int64_t kLastUnixSecond = 253'402'300'799;

// An instant as read from text: Unix seconds plus nanoseconds within the second.
struct Instant {
  std::int64_t seconds;
  // Runs from 0 to 999'999'999 and counts forward even before 1970: half a second before the epoch
  // is seconds -1 with nanos 500'000'000.
  std::int64_t nanos;
};

// A cursor with one character of lookahead. It holds only a view, so the text must outlive it, and
// its position never moves back.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::size_t pos() const { return pos_; }
  bool at_end() const { return pos_ == text_.size(); }
  // The end reads as '\0', which matches no digit, separator or zone letter, so text that stops
  // early fails the ordinary checks.
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  // Makes no end check of its own: call it only once peek() has matched a real character.
  void skip() { ++pos_; }

  // Reads exactly `count` digits.
  bool digits(int count, int& value) {
    value = 0;
    // On a missing digit the position stays at the character that failed, which is the offset
    // field() reports. Callers ask for 2 or 4 digits, so the value cannot overflow an int.
    for (int i = 0; i < count; ++i) {
      if (!is_digit(peek())) return false;
      value = value * 10 + (peek() - '0');
      ++pos_;
    }
    return true;
  }

  bool literal(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

Unexpected<TimeError> fail(std::size_t offset, std::string message) {
  return Unexpected(TimeError{offset, std::move(message)});
}

// The number, checked against its range; on failure reports at the number's start.
Result<int, TimeError> field(Reader& in, int count, int min, int max, const char* what) {
  // For "2024-1x" the month fails at offset 6, where a digit is missing; for "2024-13" it fails at
  // offset 5, where the number starts.
  const std::size_t start = in.pos();
  int value = 0;
  if (!in.digits(count, value)) {
    return fail(in.pos(),
                std::string("expected ") + std::to_string(count) + " digits of the " + what);
  }
  if (value < min || value > max) return fail(start, std::string(what) + " out of range");
  return value;
}

Result<void, TimeError> expect(Reader& in, char c, const char* where) {
  if (!in.literal(c)) return fail(in.pos(), std::string("expected '") + c + "' " + where);
  return {};
}

bool is_last_day_of_month(std::int64_t unix_day) {
  // The day count starts at 1970-01-01. The calendar types settle leap years, so 28 February is a
  // last day in 2023 but not in 2024.
  const std::chrono::year_month_day date{sys_days{days{unix_day}}};
  const std::chrono::year_month_day_last last{date.year(), date.month() / std::chrono::last};
  return date.day() == last.day();
}

Result<Instant, TimeError> read_instant(std::string_view text) {
  Reader in(text);
  const auto year = field(in, 4, 0, 9999, "year");
  if (!year) return Unexpected(year.error());
  if (auto r = expect(in, '-', "after the year"); !r) return Unexpected(r.error());
  const auto month = field(in, 2, 1, 12, "month");
  if (!month) return Unexpected(month.error());
  if (auto r = expect(in, '-', "after the month"); !r) return Unexpected(r.error());
  const std::size_t day_pos = in.pos();
  const auto day = field(in, 2, 1, 31, "day");
  if (!day) return Unexpected(day.error());
  const std::chrono::year_month_day date{std::chrono::year{*year},
                                         std::chrono::month{static_cast<unsigned>(*month)},
                                         std::chrono::day{static_cast<unsigned>(*day)}};
  // field() lets days up to 31 through for each month; this refuses 2024-04-31 and 2023-02-29.
  if (!date.ok()) return fail(day_pos, "day out of range for the month");

  const char separator = in.peek();
  if (separator != 'T' && separator != 't' && separator != ' ') {
    return fail(in.pos(), "expected 'T' between date and time");
  }
  in.skip();
  const auto hour = field(in, 2, 0, 23, "hour");
  if (!hour) return Unexpected(hour.error());
  if (auto r = expect(in, ':', "after the hour"); !r) return Unexpected(r.error());
  const auto minute = field(in, 2, 0, 59, "minute");
  if (!minute) return Unexpected(minute.error());
  if (auto r = expect(in, ':', "after the minute"); !r) return Unexpected(r.error());
  const std::size_t second_pos = in.pos();
  // 60 is let through here and judged further down, because whether it is a leap second depends on
  // the offset, which has not been read yet.
  const auto second = field(in, 2, 0, 60, "second");
  if (!second) return Unexpected(second.error());

  std::int64_t nanos = 0;
  if (in.literal('.')) {
    int count = 0;
    while (Reader::is_digit(in.peek())) {
      if (count == 9) return fail(in.pos(), "more than nine digits of fractional seconds");
      nanos = nanos * 10 + (in.peek() - '0');
      ++count;
      in.skip();
    }
    if (count == 0) return fail(in.pos(), "expected digits after '.'");
    // Scales the digits read to nanoseconds: ".5" gives 5 after one digit, and eight
    // multiplications by ten make it 500'000'000.
    for (; count < 9; ++count) nanos *= 10;
  }

  int offset_minutes = 0;
  const char zone = in.peek();
  if (zone == 'Z' || zone == 'z') {
    in.skip();
  } else if (zone == '+' || zone == '-') {
    in.skip();
    const auto offset_hours = field(in, 2, 0, 23, "offset hour");
    if (!offset_hours) return Unexpected(offset_hours.error());
    if (auto r = expect(in, ':', "in the offset"); !r) return Unexpected(r.error());
    const auto offset_mins = field(in, 2, 0, 59, "offset minute");
    if (!offset_mins) return Unexpected(offset_mins.error());
    // The sign is applied to hours and minutes together, so "-05:30" is -330 minutes, not -5 hours
    // plus 30 minutes.
    offset_minutes = (*offset_hours * 60 + *offset_mins) * (zone == '-' ? -1 : 1);
  } else {
    return fail(in.pos(), "expected 'Z' or an offset such as +02:00");
  }
  if (!in.at_end()) return fail(in.pos(), "unexpected text after the time");

  const bool leap = *second == 60;
  // The offset is subtracted because the text gives local time: 10:00+02:00 is 08:00 UTC, and
  // 12:00-05:30 is 17:30 UTC. A second of 60 is counted as 59, so the sum stays inside the day
  // that the check below examines.
  std::int64_t unix_seconds =
      days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) *
          kSecondsPerDay +
      *hour * 3600 + *minute * 60 + (leap ? 59 : *second) - offset_minutes * 60;
  if (leap) {
    // A leap second is inserted after 23:59:59 UTC; "23:59:60" at any other time (or with an
    // offset that moves it elsewhere) names no instant.
    const std::int64_t next = unix_seconds + 1;
    const std::int64_t unix_day = floor<days>(seconds{unix_seconds}).count();
    // 2016-12-31T23:59:60Z counts as 1483228799; one more is 17167 whole days, and the day before
    // that midnight ends a month, so it passes. 2017-01-01T00:59:60+01:00 names the same instant
    // and passes too. The remainder test also holds for negative seconds, since only zero matters.
    if (next % kSecondsPerDay != 0 || !is_last_day_of_month(unix_day)) {
      return fail(second_pos, "second 60 is only a leap second at 23:59:60 UTC at month end");
    }
    // Replaces whatever fraction was written: "23:59:60.3" also becomes 59.999999999.
    nanos = kNanosPerSecond - 1;
  }
  // An offset can carry 0000-01-01 or 9999-12-31 past the range RFC 3339 can write.
  if (unix_seconds < kFirstUnixSecond || unix_seconds > kLastUnixSecond) {
    return fail(0, "time out of range");
  }
  return Instant{unix_seconds, nanos};
}

// Writes `value` as exactly `width` digits.
void put_digits(std::string& out, std::int64_t value, int width) {
  char buffer[20];
  // Fills from the right, so short values get leading zeros: 7 in width 2 gives "07". The value
  // must not be negative, and digits beyond the width would be lost.
  for (int i = width - 1; i >= 0; --i) {
    buffer[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(buffer, static_cast<std::size_t>(width));
}

int fraction_digits(std::int64_t nanos, TimePrecision precision) {
  switch (precision) {
    case TimePrecision::kSeconds:
      return 0;
    case TimePrecision::kMillis:
      return 3;
    case TimePrecision::kMicros:
      return 6;
    case TimePrecision::kNanos:
      return 9;
    case TimePrecision::kShortest:
      break;
  }
  // Only kShortest gets here. 120'000'000 takes 3 digits, 120'500 takes 9 and 120'000 takes 6; a
  // zero fraction is left out together with its point.
  if (nanos == 0) return 0;
  if (nanos % 1'000'000 == 0) return 3;
  if (nanos % 1'000 == 0) return 6;
  return 9;
}

// `unix_seconds` must lie within years 0000 to 9999.
std::string format(std::int64_t unix_seconds, std::int64_t nanos, TimePrecision precision) {
  const auto day = floor<days>(seconds{unix_seconds});
  const std::chrono::year_month_day date{sys_days{day}};
  // The day was floored, so this is never negative: second -1 falls on day -1 with 86399 left,
  // which prints as 1969-12-31T23:59:59.
  const std::int64_t second_of_day = unix_seconds - day.count() * kSecondsPerDay;

  std::string out;
  // The longest text, with nine fraction digits and the 'Z', is exactly 30 characters.
  out.reserve(30);
  put_digits(out, static_cast<int>(date.year()), 4);
  out.push_back('-');
  put_digits(out, static_cast<unsigned>(date.month()), 2);
  out.push_back('-');
  put_digits(out, static_cast<unsigned>(date.day()), 2);
  out.push_back('T');
  put_digits(out, second_of_day / 3600, 2);
  out.push_back(':');
  put_digits(out, second_of_day / 60 % 60, 2);
  out.push_back(':');
  put_digits(out, second_of_day % 60, 2);
  if (const int digits = fraction_digits(nanos, precision); digits > 0) {
    std::int64_t scaled = nanos;
    // Integer division cuts rather than rounds: 1'234'567 ns at three digits is divided six times,
    // leaving 1, which is written as "001".
    for (int i = digits; i < 9; ++i) scaled /= 10;
    out.push_back('.');
    put_digits(out, scaled, digits);
  }
  out.push_back('Z');
  return out;
}

}  // namespace

std::string format_rfc3339(SysNanos time, TimePrecision precision) {
  // Split with integers: the whole second below SysNanos::min() is not a SysNanos itself.
  const std::int64_t count = time.time_since_epoch().count();
  std::int64_t unix_seconds = count / kNanosPerSecond;
  std::int64_t nanos = count % kNanosPerSecond;
  // Division truncates towards zero, so a time before the epoch leaves a negative remainder. A
  // count of -1 splits into 0 and -1, which becomes second -1 with 999'999'999 ns.
  if (nanos < 0) {
    nanos += kNanosPerSecond;
    --unix_seconds;
  }
  return format(unix_seconds, nanos, precision);
}

Result<SysNanos, TimeError> parse_rfc3339(std::string_view text) {
  const auto instant = read_instant(text);
  if (!instant) return Unexpected(instant.error());
  // Before the epoch, add the fraction to the next whole second: the earliest SysNanos lies
  // part-way into a second whose start does not fit.
  std::int64_t whole = instant->seconds;
  std::int64_t fraction = instant->nanos;
  if (whole < 0 && fraction > 0) {
    // Second -2 with 500'000'000 ns becomes -1 with -500'000'000; both add up to -1.5 seconds, but
    // the second form keeps the product below closer to zero.
    ++whole;
    fraction -= kNanosPerSecond;
  }
  std::int64_t total = 0;
  // The builtins report overflow instead of causing undefined behaviour, so dates that are valid
  // text but outside SysNanos end as an error.
  if (__builtin_mul_overflow(whole, kNanosPerSecond, &total) ||
      __builtin_add_overflow(total, fraction, &total)) {
    return fail(0, "time out of range (years 1677 to 2262)");
  }
  return SysNanos{nanoseconds{total}};
}

Result<std::int64_t, TimeError> parse_rfc3339_unix_seconds(std::string_view text) {
  const auto instant = read_instant(text);
  if (!instant) return Unexpected(instant.error());
  return instant->seconds;
}

Result<std::string, TimeError> format_rfc3339_unix_seconds(std::int64_t seconds) {
  // Must come before format(), which writes four year digits and has no way to report failure.
  if (seconds < kFirstUnixSecond || seconds > kLastUnixSecond) {
    return fail(0, "time out of range (years 0000 to 9999)");
  }
  return format(seconds, 0, TimePrecision::kSeconds);
}

std::int64_t to_unix_seconds(SysNanos time) {
  // floor, unlike a plain duration_cast, sends one nanosecond before the epoch to -1 and not to 0.
  return floor<seconds>(time).time_since_epoch().count();
}

std::int64_t to_unix_millis(SysNanos time) {
  return floor<std::chrono::milliseconds>(time).time_since_epoch().count();
}

Result<SysNanos, TimeError> from_unix_seconds(std::int64_t seconds) {
  std::int64_t total = 0;
  // Anything beyond about 9.22 billion seconds either side of 1970 does not fit in 64 bits of
  // nanoseconds.
  if (__builtin_mul_overflow(seconds, kNanosPerSecond, &total)) {
    return fail(0, "time out of range (years 1677 to 2262)");
  }
  return SysNanos{nanoseconds{total}};
}

Result<SysNanos, TimeError> from_unix_millis(std::int64_t millis) {
  std::int64_t total = 0;
  if (__builtin_mul_overflow(millis, std::int64_t{1'000'000}, &total)) {
    return fail(0, "time out of range (years 1677 to 2262)");
  }
  return SysNanos{nanoseconds{total}};
}

}  // namespace pelmor::base
