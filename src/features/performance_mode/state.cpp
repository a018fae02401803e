#include "features/performance_mode/state.hpp"

#include <string>

namespace pelmor::performance_mode {
namespace {

std::string poisoned(std::string_view prefix) {
  std::string text(prefix);
  text += kPoisonedLockText;
  return text;
}

}  // namespace

std::string PerformanceModeError::display() const {
  struct Text {
    std::string operator()(const DurationTooLong& e) const {
      return "Duration cannot exceed 24 hours (" + std::to_string(e.limit) + " minutes)";
    }
    std::string operator()(const Lock& e) const { return e.message; }
    std::string operator()(const Storage& e) const { return e.message; }
    std::string operator()(const InvalidEndTime& e) const {
      return "Failed to parse end time: " + e.message;
    }
  };
  return std::visit(Text{}, value_);
}

ModeResult<void> store_settings_in_state(PerformanceModeState& state,
                                         const PerformanceModeSettings& settings) {
  auto part = state.settings.lock();
  if (!part) {
    return base::Unexpected(PerformanceModeError(PerformanceModeError::Lock{
        poisoned("Failed to acquire performance mode settings lock: ")}));
  }
  **part = settings;
  return {};
}

ModeResult<std::optional<PerformanceModeSettings>> get_settings_from_state(
    PerformanceModeState& state) {
  auto part = state.settings.lock();
  if (!part) {
    return base::Unexpected(PerformanceModeError(PerformanceModeError::Lock{
        poisoned("Failed to acquire performance mode settings lock: ")}));
  }
  return std::exchange(**part, std::nullopt);
}

base::Result<std::optional<std::string>, std::string> get_original_power_scheme(
    PerformanceModeState& state) {
  auto part = state.power_scheme.lock();
  if (!part) return base::Unexpected(poisoned("Failed to lock power scheme state: "));
  return **part;
}

base::Result<void, std::string> remember_original_power_scheme(PerformanceModeState& state,
                                                               std::optional<std::string> guid) {
  if (!guid) return {};
  auto part = state.power_scheme.lock();
  if (!part) return base::Unexpected(poisoned("Failed to lock power scheme state: "));
  if (!**part) **part = std::move(guid);
  return {};
}

base::Result<std::optional<std::string>, std::string> take_original_power_scheme(
    PerformanceModeState& state) {
  auto part = state.power_scheme.lock();
  if (!part) return base::Unexpected(poisoned("Failed to lock power scheme state: "));
  return std::exchange(**part, std::nullopt);
}

base::Result<PoisonableLock<ForegroundPriorityState>::Guard, std::string>
lock_process_priority_state(PerformanceModeState& state) {
  auto part = state.process_priority.lock();
  if (!part) {
    return base::Unexpected(poisoned("Failed to acquire performance mode process priority lock: "));
  }
  return std::move(*part);
}

ModeResult<base::SysNanos> parse_end_time(std::string_view text) {
  auto parsed = base::parse_rfc3339(text);
  if (!parsed) {
    return base::Unexpected(
        PerformanceModeError(PerformanceModeError::InvalidEndTime{parsed.error().message}));
  }
  return *parsed;
}

std::string format_end_time(base::SysNanos time) {
  std::string text = base::format_rfc3339(time, base::TimePrecision::kShortest);
  if (text.ends_with('Z')) {
    text.pop_back();
    text += "+00:00";
  }
  return text;
}

}  // namespace pelmor::performance_mode
