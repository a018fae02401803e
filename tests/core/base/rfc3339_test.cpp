/*
 * Checks how times are written as RFC 3339 text and read back, and how they convert to and from
 * Unix seconds and milliseconds. Two ranges are in play: nanosecond times reach only from 1677 to
 * 2262, while the functions on whole Unix seconds cover the years 0000 to 9999. Fractions are cut
 * towards the past, so times before the epoch behave like those after it. Refused text must report
 * where it went wrong and why.
 */
#include "core/base/rfc3339.hpp"

#include <gtest/gtest.h>

#include "core/base/clock.hpp"
#include "support/case_name.hpp"

namespace pelmor::base {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Builds an expected time by calendar arithmetic, independent of the parser and formatter under
// test. With the defaults a date alone means midnight UTC, and coarser durations such as 999ms
// convert to nanoseconds by themselves.
SysNanos at(int y, unsigned m, unsigned d, hours h = 0h, minutes mi = 0min, seconds s = 0s,
            nanoseconds ns = 0ns) {
  return sys_days{year{y} / month{m} / day{d}} + h + mi + s + ns;
}

TEST(Rfc3339Format, WritesUtcWithTheChosenPrecision) {
  // The fraction tells cutting from rounding: microseconds must give .123456, where rounding would
  // give .123457.
  const SysNanos t = at(2024, 2, 29, 13h, 5min, 9s, 123456789ns);
  EXPECT_EQ(format_rfc3339(t), "2024-02-29T13:05:09Z");
  EXPECT_EQ(format_rfc3339(t, TimePrecision::kMillis), "2024-02-29T13:05:09.123Z");
  EXPECT_EQ(format_rfc3339(t, TimePrecision::kMicros), "2024-02-29T13:05:09.123456Z");
  EXPECT_EQ(format_rfc3339(t, TimePrecision::kNanos), "2024-02-29T13:05:09.123456789Z");
  EXPECT_EQ(format_rfc3339(t, TimePrecision::kShortest), "2024-02-29T13:05:09.123456789Z");

  const SysNanos whole = at(1999, 12, 31, 23h, 59min, 59s);
  EXPECT_EQ(format_rfc3339(whole, TimePrecision::kMillis), "1999-12-31T23:59:59.000Z");
  // The shortest form uses groups of three digits: none for a whole second, .250 for 250 ms and
  // .000007 for 7 us. It drops only groups of zeros at the end, so nothing is lost.
  EXPECT_EQ(format_rfc3339(whole, TimePrecision::kShortest), "1999-12-31T23:59:59Z");
  EXPECT_EQ(format_rfc3339(whole + 250ms, TimePrecision::kShortest), "1999-12-31T23:59:59.250Z");
  EXPECT_EQ(format_rfc3339(whole + 7us, TimePrecision::kShortest), "1999-12-31T23:59:59.000007Z");
  EXPECT_EQ(format_rfc3339(SysNanos{}), "1970-01-01T00:00:00Z");
}

TEST(Rfc3339Format, CutsTowardsThePastBeforeTheEpoch) {
  // 1.5 s before the epoch is 23:59:58.5 of the day before, not :59.
  const SysNanos t = SysNanos{} - 1500ms;
  EXPECT_EQ(format_rfc3339(t), "1969-12-31T23:59:58Z");
  EXPECT_EQ(format_rfc3339(t, TimePrecision::kMillis), "1969-12-31T23:59:58.500Z");
  // -1.5 s goes down to -2. Plain integer division would give -1, one second late, and would
  // disagree with the text above.
  EXPECT_EQ(to_unix_seconds(t), -2);
  EXPECT_EQ(to_unix_millis(t), -1500);
  // The ends of a signed 64-bit count of nanoseconds. The lowest is -9223372036.854775808 s; its
  // fraction is counted up from the second below, so the digits read .145224192.
  EXPECT_EQ(format_rfc3339(SysNanos::min(), TimePrecision::kNanos),
            "1677-09-21T00:12:43.145224192Z");
  EXPECT_EQ(format_rfc3339(SysNanos::max(), TimePrecision::kNanos),
            "2262-04-11T23:47:16.854775807Z");
}

TEST(Rfc3339Format, TakesWallTime) {
  const WallTime wall = at(2030, 1, 2, 3h, 4min, 5s);
  EXPECT_EQ(format_rfc3339(wall), "2030-01-02T03:04:05Z");
}

// `expected` is in UTC, after the offset in `text` has been applied.
struct ParseCase {
  std::string_view name;
  std::string_view text;
  SysNanos expected;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class Rfc3339Parse : public testing::TestWithParam<ParseCase> {};

TEST_P(Rfc3339Parse, ReadsTheFormsOthersWrite) {
  const ParseCase& c = GetParam();
  const auto parsed = parse_rfc3339(c.text);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message << " at " << parsed.error().offset;
  EXPECT_EQ(*parsed, c.expected) << format_rfc3339(*parsed, TimePrecision::kNanos);
  // The seconds-only parser reads the same text and must agree with the full parser cut to
  // seconds, also for leap seconds and for fractions before the epoch.
  const auto unix_seconds = parse_rfc3339_unix_seconds(c.text);
  ASSERT_TRUE(unix_seconds.has_value());
  EXPECT_EQ(*unix_seconds, to_unix_seconds(c.expected));
}

// Offsets are subtracted: 01:30 at +02:00 is 23:30 UTC the day before, and 20:00 at -05:30 is
// 01:30 the next day. A leap second has no place in the count, so it becomes the last nanosecond
// of second 59, whatever its fraction, and still sorts before the following midnight.
INSTANTIATE_TEST_SUITE_P(
    Rfc3339, Rfc3339Parse,
    testing::Values(
        ParseCase{"utc", "2024-02-29T13:05:09Z", at(2024, 2, 29, 13h, 5min, 9s)},
        ParseCase{"lower case z and t", "2024-02-29t13:05:09z", at(2024, 2, 29, 13h, 5min, 9s)},
        ParseCase{"space separator", "2024-02-29 13:05:09Z", at(2024, 2, 29, 13h, 5min, 9s)},
        ParseCase{"positive offset", "2024-03-01T01:30:00+02:00", at(2024, 2, 29, 23h, 30min)},
        ParseCase{"negative offset", "2023-12-31T20:00:00-05:30", at(2024, 1, 1, 1h, 30min)},
        ParseCase{"unknown local offset", "2024-01-01T00:00:00-00:00", at(2024, 1, 1)},
        ParseCase{"one fraction digit", "2024-01-01T00:00:00.5Z", at(2024, 1, 1) + 500ms},
        ParseCase{"millis", "2024-01-01T00:00:00.123Z", at(2024, 1, 1) + 123ms},
        ParseCase{"seven digits as from .NET", "2024-01-01T00:00:00.1234567Z",
                  at(2024, 1, 1) + 123456700ns},
        ParseCase{"nanos", "2024-01-01T00:00:00.000000001Z", at(2024, 1, 1) + 1ns},
        ParseCase{"before the epoch", "1969-12-31T23:59:59.5Z", SysNanos{} - 500ms},
        ParseCase{"leap year day 2000", "2000-02-29T00:00:00Z", at(2000, 2, 29)},
        ParseCase{"leap second", "2016-12-31T23:59:60Z",
                  at(2016, 12, 31, 23h, 59min, 59s, 999999999ns)},
        ParseCase{"leap second with offset", "2017-01-01T00:59:60.5+01:00",
                  at(2016, 12, 31, 23h, 59min, 59s, 999999999ns)},
        ParseCase{"leap second at end of June", "2015-06-30T23:59:60Z",
                  at(2015, 6, 30, 23h, 59min, 59s, 999999999ns)},
        ParseCase{"earliest", "1677-09-21T00:12:43.145224192Z", SysNanos::min()},
        ParseCase{"latest", "2262-04-11T23:47:16.854775807Z", SysNanos::max()}),
    testing_support::CaseName());

// `offset` is zero-based in the text, and `message_part` needs to match only a piece of the
// message.
struct RefusedCase {
  std::string_view name;
  std::string_view text;
  std::size_t offset;
  std::string_view message_part;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class Rfc3339Refuses : public testing::TestWithParam<RefusedCase> {};

TEST_P(Rfc3339Refuses, WithWhereAndWhy) {
  const RefusedCase& c = GetParam();
  const auto parsed = parse_rfc3339(c.text);
  // The streamed text is evaluated only when the assertion fails, which is when `parsed` holds a
  // value, so the dereference is valid.
  ASSERT_FALSE(parsed.has_value()) << format_rfc3339(*parsed, TimePrecision::kNanos);
  EXPECT_EQ(parsed.error().offset, c.offset) << parsed.error().message;
  EXPECT_NE(parsed.error().message.find(c.message_part), std::string::npos)
      << parsed.error().message;
}

// A number out of range is reported at the start of its field: month 5, day 8, hour 11, minute 14,
// second 17. A wrong or missing character is reported where it stands, as in "224-", whose year
// breaks off at 3. A well-formed time that does not fit the type gives 0. A leap second is judged
// in UTC: 23:59:60+01:00 is 22:59:60 there and is refused.
INSTANTIATE_TEST_SUITE_P(
    Rfc3339, Rfc3339Refuses,
    testing::Values(
        RefusedCase{"empty", "", 0, "digits of the year"},
        RefusedCase{"date only", "2024-01-01", 10, "expected 'T'"},
        RefusedCase{"february 30", "2024-02-30T00:00:00Z", 8, "day out of range for the month"},
        RefusedCase{"february 29 in 2023", "2023-02-29T00:00:00Z", 8, "day out of range"},
        RefusedCase{"february 29 in 1900", "1900-02-29T00:00:00Z", 8, "day out of range"},
        RefusedCase{"april 31", "2024-04-31T00:00:00Z", 8, "day out of range"},
        RefusedCase{"day 0", "2024-01-00T00:00:00Z", 8, "day out of range"},
        RefusedCase{"month 13", "2024-13-01T00:00:00Z", 5, "month out of range"},
        RefusedCase{"month 0", "2024-00-01T00:00:00Z", 5, "month out of range"},
        RefusedCase{"hour 24", "2024-01-01T24:00:00Z", 11, "hour out of range"},
        RefusedCase{"minute 60", "2024-01-01T23:60:00Z", 14, "minute out of range"},
        RefusedCase{"second 61", "2024-01-01T23:59:61Z", 17, "second out of range"},
        RefusedCase{"leap second mid-day", "2016-12-31T12:59:60Z", 17, "leap second"},
        RefusedCase{"leap second mid-month", "2016-12-15T23:59:60Z", 17, "leap second"},
        RefusedCase{"leap second not at UTC midnight", "2016-12-31T23:59:60+01:00", 17,
                    "leap second"},
        RefusedCase{"short year", "224-01-01T00:00:00Z", 3, "digits of the year"},
        RefusedCase{"single digit month", "2024-1-01T00:00:00Z", 6, "digits of the month"},
        RefusedCase{"slash", "2024/01/01T00:00:00Z", 4, "expected '-'"},
        RefusedCase{"no seconds", "2024-01-01T00:00Z", 16, "expected ':'"},
        RefusedCase{"no zone", "2024-01-01T00:00:00", 19, "expected 'Z'"},
        RefusedCase{"zone letter", "2024-01-01T00:00:00A", 19, "expected 'Z'"},
        RefusedCase{"offset without colon", "2024-01-01T00:00:00+0200", 22, "expected ':'"},
        RefusedCase{"offset hour 24", "2024-01-01T00:00:00+24:00", 20, "offset hour"},
        RefusedCase{"offset minute 60", "2024-01-01T00:00:00+01:60", 23, "offset minute"},
        RefusedCase{"dot without digits", "2024-01-01T00:00:00.Z", 20, "digits after '.'"},
        RefusedCase{"ten fraction digits", "2024-01-01T00:00:00.1234567890Z", 29,
                    "more than nine digits"},
        RefusedCase{"comma fraction", "2024-01-01T00:00:00,5Z", 19, "expected 'Z'"},
        RefusedCase{"trailing text", "2024-01-01T00:00:00Z ", 20, "unexpected text"},
        RefusedCase{"leading space", " 2024-01-01T00:00:00Z", 0, "digits of the year"},
        RefusedCase{"sign in field", "2024-01-+1T00:00:00Z", 8, "digits of the day"},
        RefusedCase{"after 2262", "2262-04-11T23:47:16.854775808Z", 0, "out of range"},
        RefusedCase{"year 9999", "9999-12-31T23:59:59Z", 0, "out of range"},
        RefusedCase{"before 1677", "1677-09-21T00:12:43.145224191Z", 0, "out of range"}),
    testing_support::CaseName());

TEST(Rfc3339, RoundTripsThroughFormatAndParse) {
  for (const SysNanos t :
       {SysNanos{}, at(2024, 2, 29, 23h, 59min, 59s, 999999999ns),
        at(1900, 3, 1, 0h, 0min, 0s, 1ns), at(2100, 12, 31, 12h), SysNanos{} - 1ns}) {
    // Only these two precisions keep all nanoseconds; the others would cut the fraction and the
    // comparison would fail.
    for (const auto precision : {TimePrecision::kNanos, TimePrecision::kShortest}) {
      const std::string text = format_rfc3339(t, precision);
      const auto back = parse_rfc3339(text);
      ASSERT_TRUE(back.has_value()) << text;
      EXPECT_EQ(*back, t) << text;
    }
  }
  // Every day from 1680 to 2260 in steps of 13 hours and 7 seconds, exercising the calendar.
  for (SysNanos t = at(1680, 1, 1); t < at(2260, 1, 1); t += 13h + 7s) {
    const std::string text = format_rfc3339(t);
    const auto back = parse_rfc3339(text);
    ASSERT_TRUE(back.has_value()) << text;
    ASSERT_EQ(*back, t) << text;
  }
}

// The bounds are the first second of year 0000 and the last of year 9999. Both directions are
// tried at the bounds, and formatting also one second beyond each.
TEST(Rfc3339UnixSeconds, CoversYearsZeroToNineThousandNineHundredNinetyNine) {
  EXPECT_EQ(parse_rfc3339_unix_seconds("0000-01-01T00:00:00Z"), -62167219200);
  EXPECT_EQ(parse_rfc3339_unix_seconds("9999-12-31T23:59:59.999Z"), 253402300799);
  EXPECT_EQ(parse_rfc3339_unix_seconds("1969-12-31T23:59:59.5Z"), -1);  // towards the past
  // 23:59:59 of that day: the leap second folds into the second before it.
  EXPECT_EQ(parse_rfc3339_unix_seconds("2016-12-31T23:59:60Z"), 1483228799);
  // The limit applies after the offset: 00:30 at +01:00 is 23:30 UTC on the last day before year
  // 0000. The next line goes over the upper end in the same way, to 00:30 in year 10000.
  EXPECT_FALSE(parse_rfc3339_unix_seconds("0000-01-01T00:30:00+01:00").has_value());
  EXPECT_FALSE(parse_rfc3339_unix_seconds("9999-12-31T23:30:00-01:00").has_value());

  EXPECT_EQ(format_rfc3339_unix_seconds(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(format_rfc3339_unix_seconds(-62167219200), "0000-01-01T00:00:00Z");
  EXPECT_EQ(format_rfc3339_unix_seconds(253402300799), "9999-12-31T23:59:59Z");
  EXPECT_EQ(format_rfc3339_unix_seconds(1709211909), "2024-02-29T13:05:09Z");
  EXPECT_FALSE(format_rfc3339_unix_seconds(-62167219201).has_value());
  EXPECT_FALSE(format_rfc3339_unix_seconds(253402300800).has_value());
}

TEST(UnixTime, ConvertsAndRefusesWhatDoesNotFit) {
  EXPECT_EQ(from_unix_seconds(1709211909), at(2024, 2, 29, 13h, 5min, 9s));
  EXPECT_EQ(from_unix_millis(-1500), SysNanos{} - 1500ms);
  EXPECT_EQ(to_unix_seconds(at(2024, 2, 29, 13h, 5min, 9s, 999ms)), 1709211909);
  // 9.3e9 s is 9.3e18 ns, above the 64-bit limit of about 9.22e18, so the conversion has to give
  // no value rather than wrap. The millisecond case below reaches the same 9.3e18 ns.
  EXPECT_FALSE(from_unix_seconds(9'300'000'000).has_value());
  EXPECT_FALSE(from_unix_seconds(-9'300'000'000).has_value());
  EXPECT_FALSE(from_unix_millis(9'300'000'000'000).has_value());
}

}  // namespace
}  // namespace pelmor::base
