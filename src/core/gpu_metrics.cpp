/*
 * Turns GPU readings into text for the log and folds failures of a sampling job into the GPU error
 * kind. Absent readings stay visible in the text instead of passing for zero.
 */
#include "core/gpu_metrics.hpp"

#include "core/log/format.hpp"
namespace pelmor::core {
namespace {

// A reading with `decimals` places after the point (0: a whole number), then its unit.
std::string part(const std::optional<float>& value, int decimals, std::string_view unit) {
  if (!value) return "N/A";
  // 46.04 with one decimal and "°C" gives "46.0°C"; 1480.4 with none and " RPM" gives "1480 RPM".
  return fmt::format("{:.{}f}{}", *value, decimals, unit);
}

}  // namespace

GpuJobOutcome map_gpu_job_result(std::string_view vendor, GpuJobOutcome outcome) {
  // Success is tested first because an outcome has an error to read only when it failed.
  if (outcome || outcome.error().kind() == SystemError::Kind::kGpu) return outcome;
  return base::Unexpected(SystemError::gpu(
      GpuMetricsError::backend_fault(std::string(vendor), outcome.error().display())));
}

std::string debug_optional(const std::optional<float>& value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

std::string nvidia_metrics_summary(const GpuMetricsResponse& r) {
  std::string text = "usage: ";
  text += part(r.gpu_usage_percent, 1, "%");
  text += ", temp: ";
  text += part(r.gpu_temperature_celsius, 1, "°C");
  text += ", fan: ";
  text += part(r.gpu_fan_speed_rpm, 0, " RPM");
  text += ", memory: ";
  text += part(r.gpu_memory_usage_percent, 1, "%");
  text += ", power: ";
  text += part(r.gpu_power_usage_watts, 1, "W");
  text += ", clock: ";
  text += part(r.gpu_clock_speed_mhz, 0, "MHz");
  return text;
}

}  // namespace pelmor::core
