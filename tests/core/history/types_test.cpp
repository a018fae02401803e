/*
 * Checks how history times and action statuses are read from JSON, written to it and described in
 * a type catalog. Time texts are parsed and converted by one helper under a fixed clock, so a
 * fallback to the current time is an exact, comparable value. The tables separate two outcomes: a
 * string that is no usable time gives the clock's time, while a value of the wrong JSON kind is an
 * error.
 */
#include "core/history/types.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json/json.hpp"

namespace pelmor::history {
namespace {

// The nanoseconds go into their own field and are not carried into the seconds.
HistoryTime utc(std::int64_t seconds, std::int64_t nanos = 0) {
  HistoryTime time = HistoryTime::from_unix_seconds(seconds);
  time.subsecond = std::chrono::nanoseconds(nanos);
  return time;
}

// Errors of the JSON parser and of the timestamp reader come back the same way, so a caller
// expecting a refusal should compare the message too. `out` is returned only after a successful
// read.
json::Result<HistoryTime> read_json(std::string_view text, const base::Clock& clock) {
  auto value = json::parse_value(text);
  if (!value) return json::fail(value.error());
  HistoryTime out;
  if (auto status = read_history_timestamp(json::Input(*value), out, clock); !status) {
    return json::fail(status.error());
  }
  return out;
}

// A moment far from every instant in the table, so "the current time" cannot pass by chance.
const base::ManualClock kClock(base::WallTime(std::chrono::seconds(2'000'000'123)),
                               base::MonoTime{});
// Has to name the same second as kClock, since the fallback cases compare against it.
const HistoryTime kNow = utc(2'000'000'123);

struct TimestampCase {
  std::string json;
  HistoryTime expected;
};

TEST(HistoryTimestamp, EveryAcceptedFormReadsAsItsInstant) {
  // An offset is subtracted to get the instant: noon UTC is 1714564800, noon at +02:00 is 7200
  // less (1714557600), and noon at -00:30 is 1800 more (1714566600). A date and time without a
  // zone, or a day such as 30 February, counts as unreadable.
  const TimestampCase cases[] = {
      {"0", utc(0)},
      {"-86400", utc(-86400)},
      {"1700000000", utc(1'700'000'000)},
      {R"("1700000000")", utc(1'700'000'000)},
      {R"("+1700000000")", utc(1'700'000'000)},
      {R"("-86400")", utc(-86400)},
      {R"("2023-11-14T22:13:20Z")", utc(1'700'000'000)},
      {R"("2023-11-14T23:13:20+01:00")", utc(1'700'000'000)},
      {R"("2023-11-14T23:13:20+0100")", utc(1'700'000'000)},
      {R"("2024-05-01T12:00:00+02:00")", utc(1'714'557'600)},
      {R"("2024-05-01 12:00:00 UTC")", utc(1'714'564'800)},
      {R"("2024-05-01t12:00:00utc")", utc(1'714'564'800)},
      {R"("2024-05-01T12:00:00Z   ")", utc(1'714'564'800)},
      {R"("2024-05-01T12:00:00 z")", utc(1'714'564'800)},
      {R"("2024-05-01T12:00:00.25Z")", utc(1'714'564'800, 250'000'000)},
      {R"("2024-05-01T12:00:00.123456789-00:30")", utc(1'714'566'600, 123'456'789)},
      // Nothing readable: the moment of reading, so a damaged stored time still loads.
      {R"("")", kNow},
      {R"("+")", kNow},
      {R"("yesterday")", kNow},
      {R"("1e9")", kNow},
      {R"("2024-05-01")", kNow},
      {R"("2024-05-01T12:00:00")", kNow},
      {R"("2024-02-30T12:00:00Z")", kNow},
      {R"("+-5")", kNow},
      // Beyond the calendar: also the moment of reading.
      {"9223372036854775807", kNow},
      {R"("9223372036854775807")", kNow},
      {"-9223372036854775808", kNow},
  };
  for (const auto& [text, expected] : cases) {
    const auto read = read_json(text, kClock);
    ASSERT_TRUE(read) << text << ": " << read.error().message;
    EXPECT_EQ(*read, expected) << text << " read as " << read->unix_seconds();
  }
}

TEST(HistoryTimestamp, OtherValuesAreRefusedWithTheUntaggedEnumText) {
  // Quotes make the difference: 1e9 as a number is a float and refused, while the string "1e9" in
  // the table above falls back to the clock. 18446744073709551615 is an integer but too large for
  // a signed 64-bit value.
  for (const std::string_view text :
       {"1.5", "1e9", "18446744073709551615", "true", "false", "null", "[1]", R"({"a":1})"}) {
    const auto read = read_json(text, kClock);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().message,
              "data did not match any variant of untagged enum TimestampFormat");
  }
}

TEST(HistoryTimestamp, TheSystemClockIsTheDefaultForUnreadableText) {
  // Taken before the read, so the result cannot be earlier. The upper bound leaves five seconds
  // for a slow machine.
  const auto before = HistoryTime::from_wall(base::system_clock().wall_now());
  HistoryTime out;
  const json::Value value = "not a time";
  ASSERT_TRUE(read_history_timestamp(json::Input(value), out));
  EXPECT_GE(out.seconds, before.seconds);
  EXPECT_LE(out.unix_seconds() - before.unix_seconds(), 5);
}

TEST(ActionStatus, TravelsAsItsLowerCaseName) {
  EXPECT_EQ(*json::to_text(ActionStatus::kReverted), R"("reverted")");
  EXPECT_EQ(*json::from_text<ActionStatus>(R"("failed")"), ActionStatus::kFailed);
  // Names are matched with their case, so the capital S makes it an unknown variant.
  const auto capital = json::from_value<ActionStatus>(json::Value("Success"));
  ASSERT_FALSE(capital);
  EXPECT_EQ(capital.error().message,
            "unknown variant `Success`, expected one of `success`, `failed`, `reverted`");
}

TEST(ActionStatus, DescribesItsValuesForTheBindings) {
  json::TypeCatalog catalog;
  json::describe<ActionStatus>(catalog);
  const auto* definition = catalog.find("ActionStatus");
  ASSERT_NE(definition, nullptr);
  EXPECT_EQ(definition->doc, " Represents the result status of a history action");
  ASSERT_EQ(definition->variants.size(), 3u);
  EXPECT_EQ(definition->variants[2].name, "reverted");
  // The leading space is part of the doc text, and the index relies on reverted being the last of
  // the three.
  EXPECT_EQ(definition->variants[2].doc, " Action was reverted to original state");
}

}  // namespace
}  // namespace pelmor::history
