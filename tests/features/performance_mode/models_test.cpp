// Reading and writing the performance mode records: the rules every reader of the store, the
// commands and the events relies on.
#include "features/performance_mode/models.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "core/json/json.hpp"
#include "features/performance_mode/state.hpp"

namespace pelmor::performance_mode {
namespace {

// A reading case: the record type, the text, and either the record's JSON written back or the
// start of the error text.
struct ReadCase {
  const char* record;
  const char* text;
  const char* written;  // null: the read fails
  const char* error = "";
};

template <class T>
std::string read_back(const ReadCase& c) {
  auto read = json::from_text<T>(c.text);
  if (!read) return "error: " + read.error().message;
  return *json::to_text(*read);
}

std::string read_as(const ReadCase& c) {
  const std::string record = c.record;
  if (record == "settings") return read_back<PerformanceModeSettings>(c);
  if (record == "duration") return read_back<PerformanceModeDuration>(c);
  if (record == "service") return read_back<ServiceStateRecord>(c);
  if (record == "priority") return read_back<ProcessPriorityRecord>(c);
  if (record == "active") return read_back<PerformanceModeActiveState>(c);
  if (record == "unit") return read_back<DurationUnit>(c);
  return read_back<DurationPreset>(c);
}

TEST(PerformanceModeRecords, ReadingRules) {
  const ReadCase cases[] = {
      {"settings", R"({"disable_background_services":true,"optimize_process_priority":false})",
       nullptr, "missing field `aggressive_power_mode`"},
      {"settings",
       R"({"disable_background_services":false,"optimize_process_priority":true,"aggressive_power_mode":true,"extra":1})",
       R"({"disable_background_services":false,"optimize_process_priority":true,"aggressive_power_mode":true})"},
      {"settings",
       R"({"disable_background_services":true,"disable_background_services":false,"optimize_process_priority":true,"aggressive_power_mode":true})",
       nullptr, "duplicate field `disable_background_services`"},
      {"settings", "[true,true,false]",
       R"({"disable_background_services":true,"optimize_process_priority":true,"aggressive_power_mode":false})"},
      {"settings", "[true,true]", nullptr, "invalid length 2"},
      {"settings", "[true,true,false,true]", nullptr, "invalid length 4"},
      {"settings", R"("on")", nullptr, "invalid type: string \"on\""},
      {"settings", "null", nullptr, "invalid type: null"},
      {"active", R"({"is_enabled":true})",
       R"({"is_enabled":true,"end_time":null,"modified_services":null,"original_power_scheme":null,"process_priority":null})"},
      {"active", "{}", nullptr, "missing field `is_enabled`"},
      {"active",
       R"([true,"2024-01-02T00:00:00+00:00",[["SysMain","automatic",true]],"381b4222-f694-41f0-9685-ff5bb260df2e",[9040,32]])",
       R"({"is_enabled":true,"end_time":"2024-01-02T00:00:00+00:00","modified_services":[{"name":"SysMain","original_startup_type":"automatic","was_running":true}],"original_power_scheme":"381b4222-f694-41f0-9685-ff5bb260df2e","process_priority":{"pid":9040,"original_priority_class":32}})"},
      {"active", "[true,null,null,null]", nullptr, "invalid length 4"},
      // The effects a state was switched on with: written only when it has them.
      {"active",
       R"({"is_enabled":true,"applied_settings":{"disable_background_services":false,"optimize_process_priority":false,"aggressive_power_mode":true}})",
       R"({"is_enabled":true,"end_time":null,"modified_services":null,"original_power_scheme":null,"process_priority":null,"applied_settings":{"disable_background_services":false,"optimize_process_priority":false,"aggressive_power_mode":true}})"},
      {"active", R"({"is_enabled":true,"applied_settings":null})",
       R"({"is_enabled":true,"end_time":null,"modified_services":null,"original_power_scheme":null,"process_priority":null})"},
      {"duration", R"([45,"minutes","custom"])",
       R"({"value":45,"unit":"minutes","preset":"custom"})"},
      {"duration", R"([45,"minutes"])", nullptr, "invalid length 2"},
      {"duration", R"({"value":4294967295,"unit":"hours","preset":"4hours"})",
       R"({"value":4294967295,"unit":"hours","preset":"4hours"})"},
      {"duration", R"({"value":4294967296,"unit":"hours","preset":"4hours"})", nullptr,
       "invalid value: integer `4294967296`"},
      {"duration", R"({"value":-1,"unit":"hours","preset":"4hours"})", nullptr,
       "invalid value: integer `-1`"},
      {"unit", R"("Minutes")", nullptr, "unknown variant `Minutes`, expected `minutes` or `hours`"},
      {"unit", R"({"hours":null})", R"("hours")"},
      {"preset", R"("30 min")", nullptr,
       "unknown variant `30 min`, expected one of `30min`, `1hour`, `2hours`, `4hours`, `custom`"},
      {"preset", R"("1hour")", R"("1hour")"},
      {"service", R"({"name":"DiagTrack","original_startup_type":"manual"})", nullptr,
       "missing field `was_running`"},
      {"service", R"({"name":" DiagTrack ","original_startup_type":"MANUAL","was_running":false})",
       R"({"name":" DiagTrack ","original_startup_type":"MANUAL","was_running":false})"},
      {"priority", "[4000,32768]", R"({"pid":4000,"original_priority_class":32768})"},
      {"priority", R"({"pid":4000})", nullptr, "missing field `original_priority_class`"},
  };
  for (const ReadCase& c : cases) {
    const std::string got = read_as(c);
    if (c.written != nullptr) {
      EXPECT_EQ(got, c.written) << c.record << " " << c.text;
    } else {
      EXPECT_TRUE(got.starts_with(std::string("error: ") + c.error))
          << c.record << " " << c.text << " gave " << got;
    }
  }
}

TEST(PerformanceModeRecords, DefaultsAndPayloadsAsWritten) {
  EXPECT_EQ(
      *json::to_text(PerformanceModeActiveState{}),
      R"({"is_enabled":false,"end_time":null,"modified_services":null,"original_power_scheme":null,"process_priority":null})");
  EXPECT_EQ(
      *json::to_text(PerformanceModeSettings{}),
      R"({"disable_background_services":true,"optimize_process_priority":false,"aggressive_power_mode":false})");
  EXPECT_EQ(*json::to_text(PerformanceModeDuration{}),
            R"({"value":30,"unit":"minutes","preset":"30min"})");
  EXPECT_EQ(*json::to_text(PerformanceModeStateChangedEvent{false, std::nullopt}),
            R"({"isEnabled":false,"endTime":null})");
  EXPECT_EQ(kExpiredEventPayload, "null");
}

TEST(PerformanceModeRecords, DurationInMinutes) {
  EXPECT_EQ(duration_minutes({45, DurationUnit::kMinutes, DurationPreset::kCustom}), 45u);
  EXPECT_EQ(duration_minutes({2, DurationUnit::kHours, DurationPreset::k2Hours}), 120u);
  EXPECT_EQ(duration_minutes({71582788, DurationUnit::kHours, DurationPreset::kCustom}),
            4294967280u);
  EXPECT_EQ(duration_minutes({71582789, DurationUnit::kHours, DurationPreset::kCustom}),
            std::nullopt);
}

TEST(PerformanceModeErrors, DisplayTexts) {
  EXPECT_EQ(PerformanceModeError(PerformanceModeError::DurationTooLong{}).display(),
            "Duration cannot exceed 24 hours (1440 minutes)");
  EXPECT_EQ(PerformanceModeError(PerformanceModeError::Storage{"disk full"}).display(),
            "disk full");
  EXPECT_EQ(PerformanceModeError(PerformanceModeError::InvalidEndTime{"trailing input"}).display(),
            "Failed to parse end time: trailing input");
}

TEST(PerformanceModeEndTime, FormatAndParse) {
  using std::chrono::nanoseconds;
  const base::SysNanos midnight{std::chrono::seconds(1704153600)};
  EXPECT_EQ(format_end_time(midnight), "2024-01-02T00:00:00+00:00");
  EXPECT_EQ(format_end_time(midnight + nanoseconds(500'000'000)), "2024-01-02T00:00:00.500+00:00");
  EXPECT_EQ(format_end_time(midnight + nanoseconds(123'456'789)),
            "2024-01-02T00:00:00.123456789+00:00");
  EXPECT_EQ(parse_end_time("2024-01-02T01:00:00+01:00"), midnight);
  EXPECT_EQ(parse_end_time("2024-01-02T00:00:00Z"), midnight);
  for (const char* bad : {"", "tomorrow", "2024-01-02T00:00:00", "2024-01-02T00:00:00+00:00x",
                          "2024-02-30T00:00:00Z"}) {
    auto parsed = parse_end_time(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_TRUE(parsed.error().is<PerformanceModeError::InvalidEndTime>()) << bad;
    EXPECT_TRUE(parsed.error().display().starts_with("Failed to parse end time: ")) << bad;
  }
}

TEST(PerformanceModeStateParts, SettingsAreTakenOnceAndTheFirstSchemeWins) {
  PerformanceModeState state;
  ASSERT_TRUE(store_settings_in_state(state, {false, true, true}));
  auto first = get_settings_from_state(state);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (PerformanceModeSettings{false, true, true}));
  EXPECT_EQ(get_settings_from_state(state).value(), std::nullopt);

  ASSERT_TRUE(remember_original_power_scheme(state, std::nullopt));
  EXPECT_EQ(get_original_power_scheme(state).value(), std::nullopt);
  ASSERT_TRUE(remember_original_power_scheme(state, "aaaa"));
  ASSERT_TRUE(remember_original_power_scheme(state, "bbbb"));
  EXPECT_EQ(get_original_power_scheme(state).value(), "aaaa");
  EXPECT_EQ(get_original_power_scheme(state).value(), "aaaa");
  EXPECT_EQ(take_original_power_scheme(state).value(), "aaaa");
  ASSERT_TRUE(remember_original_power_scheme(state, "bbbb"));
  EXPECT_EQ(get_original_power_scheme(state).value(), "bbbb");
}

TEST(PerformanceModeStateParts, AFailureInsideALockPoisonsItsPartOnly) {
  PerformanceModeState state;
  const auto fail_inside = [](auto& part) {
    try {
      auto guard = part.lock();
      throw std::runtime_error("inside");
    } catch (const std::runtime_error&) {
    }
  };
  fail_inside(state.settings);
  fail_inside(state.power_scheme);
  fail_inside(state.process_priority);
  const std::string poisoned = "poisoned lock: another task failed inside";
  auto stored = store_settings_in_state(state, {});
  ASSERT_FALSE(stored);
  EXPECT_TRUE(stored.error().is<PerformanceModeError::Lock>());
  EXPECT_EQ(stored.error().display(),
            "Failed to acquire performance mode settings lock: " + poisoned);
  EXPECT_EQ(get_settings_from_state(state).error().display(),
            "Failed to acquire performance mode settings lock: " + poisoned);
  EXPECT_EQ(remember_original_power_scheme(state, "a").error(),
            "Failed to lock power scheme state: " + poisoned);
  // Nothing given takes no lock, so it cannot fail.
  EXPECT_TRUE(remember_original_power_scheme(state, std::nullopt));
  EXPECT_EQ(get_original_power_scheme(state).error(),
            "Failed to lock power scheme state: " + poisoned);
  EXPECT_EQ(lock_process_priority_state(state).error(),
            "Failed to acquire performance mode process priority lock: " + poisoned);
  // A lock left normally stays usable.
  PerformanceModeState clean;
  { auto guard = clean.settings.lock(); }
  EXPECT_TRUE(store_settings_in_state(clean, {}));
}

}  // namespace
}  // namespace pelmor::performance_mode
