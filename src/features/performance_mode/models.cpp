#include "features/performance_mode/models.hpp"

#include <limits>

#include "core/json/text.hpp"
#include "core/log/format.hpp"

namespace pelmor::performance_mode {
namespace {

std::string optional_text(const std::optional<std::string>& text) {
  return text ? "Some(" + json::debug_quoted(*text) + ")" : std::string("None");
}

std::string_view unit_name(DurationUnit unit) {
  return unit == DurationUnit::kHours ? "Hours" : "Minutes";
}

std::string_view preset_name(DurationPreset preset) {
  switch (preset) {
    case DurationPreset::k30Min:
      return "ThirtyMin";
    case DurationPreset::k1Hour:
      return "OneHour";
    case DurationPreset::k2Hours:
      return "TwoHours";
    case DurationPreset::k4Hours:
      return "FourHours";
    case DurationPreset::kCustom:
      return "Custom";
  }
  return {};
}

}  // namespace

json::StringEnum<DurationUnit> json_enum(std::type_identity<DurationUnit>) {
  return json::string_enum<DurationUnit>(
             "DurationUnit", {{DurationUnit::kMinutes, "minutes"}, {DurationUnit::kHours, "hours"}})
      .doc(" Unit for performance mode duration values.");
}

json::StringEnum<DurationPreset> json_enum(std::type_identity<DurationPreset>) {
  return json::string_enum<DurationPreset>("DurationPreset", {{DurationPreset::k30Min, "30min"},
                                                              {DurationPreset::k1Hour, "1hour"},
                                                              {DurationPreset::k2Hours, "2hours"},
                                                              {DurationPreset::k4Hours, "4hours"},
                                                              {DurationPreset::kCustom, "custom"}})
      .doc(" Preset selection for the performance mode duration UI.");
}

std::optional<std::uint32_t> duration_minutes(const PerformanceModeDuration& duration) {
  if (duration.unit == DurationUnit::kMinutes) return duration.value;
  const std::uint64_t minutes = std::uint64_t{duration.value} * 60;
  if (minutes > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(minutes);
}

std::string debug_text(const PerformanceModeSettings& settings) {
  return fmt::format(
      "PerformanceModeSettings {{ disable_background_services: {}, optimize_process_priority: {}, "
      "aggressive_power_mode: {} }}",
      settings.disable_background_services, settings.optimize_process_priority,
      settings.aggressive_power_mode);
}

std::string debug_text(const PerformanceModeDuration& duration) {
  return fmt::format("PerformanceModeDuration {{ value: {}, unit: {}, preset: {} }}",
                     duration.value, unit_name(duration.unit), preset_name(duration.preset));
}

std::string debug_text(const PerformanceModeActiveState& state) {
  std::string services = "None";
  if (state.modified_services) {
    services = "Some([";
    bool first = true;
    for (const ServiceStateRecord& record : *state.modified_services) {
      if (!first) services += ", ";
      first = false;
      services += fmt::format(
          "ServiceStateRecord {{ name: {}, original_startup_type: {}, was_running: {} }}",
          json::debug_quoted(record.name), json::debug_quoted(record.original_startup_type),
          record.was_running);
    }
    services += "])";
  }
  const std::string priority =
      state.process_priority
          ? fmt::format("Some(ProcessPriorityRecord {{ pid: {}, original_priority_class: {} }})",
                        state.process_priority->pid,
                        state.process_priority->original_priority_class)
          : std::string("None");
  return fmt::format(
      "PerformanceModeActiveState {{ is_enabled: {}, end_time: {}, modified_services: {}, "
      "original_power_scheme: {}, process_priority: {} }}",
      state.is_enabled, optional_text(state.end_time), services,
      optional_text(state.original_power_scheme), priority);
}

}  // namespace pelmor::performance_mode
