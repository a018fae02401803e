#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json/json.hpp"

// The records of performance mode: the user's options and chosen duration, the persisted state
// of an active mode (what it changed, so a later run can put it back after a crash), and the two
// event payloads. The same JSON form serves the store file, the commands and the events.
namespace pelmor::performance_mode {

struct PerformanceModeSettings {
  bool disable_background_services = true;
  bool optimize_process_priority = false;
  bool aggressive_power_mode = false;

  friend bool operator==(const PerformanceModeSettings&, const PerformanceModeSettings&) = default;

  static auto json_record() {
    using R = PerformanceModeSettings;
    return json::record(
               "PerformanceModeSettings",
               json::required("disable_background_services", &R::disable_background_services)
                   .doc(" Controls whether non-essential background services should be disabled"),
               json::required("optimize_process_priority", &R::optimize_process_priority)
                   .doc(" Controls whether process priority should be optimized for better "
                        "performance"),
               json::required("aggressive_power_mode", &R::aggressive_power_mode)
                   .doc(" Controls whether aggressive power mode should be enabled for maximum "
                        "performance"))
        .doc(
            " Configuration settings for the performance mode feature.\n"
            "\n"
            " Controls various system optimizations that can be enabled or disabled\n"
            " to improve system performance.");
  }
};

enum class DurationUnit { kMinutes, kHours };
enum class DurationPreset { k30Min, k1Hour, k2Hours, k4Hours, kCustom };

json::StringEnum<DurationUnit> json_enum(std::type_identity<DurationUnit>);
json::StringEnum<DurationPreset> json_enum(std::type_identity<DurationPreset>);

struct PerformanceModeDuration {
  std::uint32_t value = 30;
  DurationUnit unit = DurationUnit::kMinutes;
  DurationPreset preset = DurationPreset::k30Min;

  friend bool operator==(const PerformanceModeDuration&, const PerformanceModeDuration&) = default;

  static auto json_record() {
    using R = PerformanceModeDuration;
    return json::record("PerformanceModeDuration",
                        json::required("value", &R::value).doc(" Duration value."),
                        json::required("unit", &R::unit).doc(" Duration unit."),
                        json::required("preset", &R::preset).doc(" Selected preset in the UI."))
        .doc(" Duration configuration for performance mode.");
  }
};

struct ServiceStateRecord {
  std::string name{};
  std::string original_startup_type{};
  bool was_running = false;

  friend bool operator==(const ServiceStateRecord&, const ServiceStateRecord&) = default;

  static auto json_record() {
    using R = ServiceStateRecord;
    return json::record("ServiceStateRecord",
                        json::required("name", &R::name).doc(" Service name (e.g., \"DiagTrack\")"),
                        json::required("original_startup_type", &R::original_startup_type)
                            .doc(" Original startup type before modification"),
                        json::required("was_running", &R::was_running)
                            .doc(" Whether the service was running before modification"))
        .doc(
            " Record of a service's original state before modification.\n"
            "\n"
            " Used to track which services were modified and what their original\n"
            " state was so they can be restored on crash recovery.");
  }
};

// The priority classes as Windows numbers them.
inline constexpr std::uint32_t kIdlePriorityClass = 0x40;
inline constexpr std::uint32_t kBelowNormalPriorityClass = 0x4000;
inline constexpr std::uint32_t kNormalPriorityClass = 0x20;
inline constexpr std::uint32_t kAboveNormalPriorityClass = 0x8000;
inline constexpr std::uint32_t kHighPriorityClass = 0x80;
inline constexpr std::uint32_t kRealtimePriorityClass = 0x100;

struct ProcessPriorityRecord {
  std::uint32_t pid = 0;
  std::uint32_t original_priority_class = 0;

  friend bool operator==(const ProcessPriorityRecord&, const ProcessPriorityRecord&) = default;

  static auto json_record() {
    using R = ProcessPriorityRecord;
    return json::record("ProcessPriorityRecord",
                        json::required("pid", &R::pid).doc(" Process ID that was boosted."),
                        json::required("original_priority_class", &R::original_priority_class)
                            .doc(" Original priority class before boost."))
        .doc(" Record of a process priority change (foreground boost).");
  }
};

struct PerformanceModeActiveState {
  bool is_enabled = false;
  std::optional<std::string> end_time{};
  std::optional<std::vector<ServiceStateRecord>> modified_services{};
  std::optional<std::string> original_power_scheme{};
  std::optional<ProcessPriorityRecord> process_priority{};
  // The effects the mode is on with, as the switch that turned it on chose them (joined with
  // those of the switch before, while the mode stayed on). The resume at the next start applies
  // these again, never the settings of the store, which any process of the user can write. A
  // state stored before it was recorded has none: see `resume_settings`.
  std::optional<PerformanceModeSettings> applied_settings{};

  friend bool operator==(const PerformanceModeActiveState&,
                         const PerformanceModeActiveState&) = default;

  static auto json_record() {
    using R = PerformanceModeActiveState;
    return json::record("PerformanceModeActiveState",
                        json::required("is_enabled", &R::is_enabled)
                            .doc(" Whether performance mode is currently enabled"),
                        json::nullable("end_time", &R::end_time)
                            .doc(" Timestamp (ISO 8601) when performance mode expires, or None if "
                                 "indefinite"),
                        json::nullable("modified_services", &R::modified_services)
                            .doc(" List of services that were modified (for crash recovery)"),
                        json::nullable("original_power_scheme", &R::original_power_scheme)
                            .doc(" Original power scheme GUID (for crash recovery)"),
                        json::nullable("process_priority", &R::process_priority)
                            .doc(" Foreground process priority record (for crash recovery)"),
                        json::optional("applied_settings", &R::applied_settings)
                            .trailing()
                            .doc(" The effects the mode was switched on with, which a restart "
                                 "resumes; absent in a state of an older build"))
        .doc(
            " Active performance mode state.\n"
            "\n"
            " Tracks whether performance mode is currently enabled, when it expires,\n"
            " and what system state was modified (for crash recovery).");
  }
};

struct PerformanceModeStateChangedEvent {
  bool is_enabled = false;
  std::optional<std::string> end_time{};

  friend bool operator==(const PerformanceModeStateChangedEvent&,
                         const PerformanceModeStateChangedEvent&) = default;

  static auto json_record() {
    using R = PerformanceModeStateChangedEvent;
    return json::record("PerformanceModeStateChangedEvent",
                        json::required("isEnabled", &R::is_enabled)
                            .doc(" Whether performance mode is currently enabled"),
                        json::nullable("endTime", &R::end_time)
                            .doc(" Timestamp (ISO 8601) when performance mode expires, or null if "
                                 "indefinite"))
        .doc(" Event emitted when performance mode state changes (enabled/disabled).");
  }
};

// The expired event carries nothing: its JSON form is the literal null.
struct PerformanceModeExpiredEvent {
  friend bool operator==(const PerformanceModeExpiredEvent&,
                         const PerformanceModeExpiredEvent&) = default;
};
inline constexpr std::string_view kExpiredEventPayload = "null";

// The length in minutes a duration names (value, or value × 60 for hours), or nothing when the
// product does not fit 32 bits.
std::optional<std::uint32_t> duration_minutes(const PerformanceModeDuration& duration);

// The diagnostic forms used in logs: the record name and its fields.
std::string debug_text(const PerformanceModeSettings& settings);
std::string debug_text(const PerformanceModeDuration& duration);
std::string debug_text(const PerformanceModeActiveState& state);

}  // namespace pelmor::performance_mode
