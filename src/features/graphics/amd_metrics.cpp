/*
 * Turns one answer of the AMD runtime into the shared GPU reading or GPU error. The job asks the
 * manager; a sample is then copied field by field with its support flags packed into a bit mask,
 * while an error keeps its kind and message.
 */
#include "features/graphics/amd_metrics.hpp"

#include <utility>

#include "core/log/format.hpp"
#include "core/log/log.hpp"
#include "core/system/registry_values.hpp"

namespace pelmor::graphics {
// Usage, temperature and power together give 1 + 8 + 128 = 137. Both power flags share bit 7
// because the sample has a single power value.
std::uint16_t amd_available_metrics(const AmdMetricAvailability& a) {
  std::uint16_t bits = 0;
  const auto set = [&bits](bool on, int bit) {
    if (on) bits = static_cast<std::uint16_t>(bits | (1u << bit));
  };
  set(a.usage, 0);
  set(a.temperature, 3);
  set(a.hotspot_temperature, 4);
  set(a.fan_speed, 5);
  set(a.vram, 6);
  set(a.power || a.total_board_power, 7);
  set(a.clock_speed, 8);
  return bits;
}

core::GpuMetricsResponse amd_gpu_metrics_response(const AmdMetricsSample& sample) {
  core::GpuMetricsResponse response;
  response.gpu_usage_percent = sample.usage_percent;
  response.gpu_temperature_celsius = sample.temperature_celsius;
  response.gpu_hotspot_temperature_celsius = sample.hotspot_temperature_celsius;
  response.gpu_fan_speed_rpm = sample.fan_speed_rpm;
  response.gpu_memory_usage_percent = sample.vram_usage_percent;
  response.gpu_power_usage_watts = sample.power_watts;
  response.gpu_clock_speed_mhz = sample.clock_speed_mhz;
  // A set bit means the adapter supports the metric; its value can still be empty when this one
  // read failed.
  response.available_metrics = amd_available_metrics(sample.availability);
  return response;
}

core::GpuMetricsError amd_gpu_metrics_error(AmdRuntimeError error) {
  // The kind must be read before the next line moves the message out of the error.
  const AmdRuntimeError::Kind kind = error.kind();
  std::string reason = std::move(error).message();
  switch (kind) {
    case AmdRuntimeError::Kind::kUnavailable:
      return core::GpuMetricsError::unavailable("AMD", std::move(reason));
    case AmdRuntimeError::Kind::kTransient:
      return core::GpuMetricsError::transient("AMD", std::move(reason));
    case AmdRuntimeError::Kind::kBackendFault:
      break;
  }
  return core::GpuMetricsError::backend_fault("AMD", std::move(reason));
}

core::GpuMetricJob amd_metrics_job(std::shared_ptr<AmdRuntimeManager> manager) {
  // The job shares ownership of the manager, which therefore lives at least as long as the job.
  return [manager = std::move(manager)](const core::MetricJobContext&)
             -> base::Result<core::GpuMetricsResponse, core::SystemError> {
    AmdRuntimeResult result = manager->run_amd_adlx_runtime();
    if (!result) {
      return base::Unexpected(
          core::SystemError::gpu(amd_gpu_metrics_error(std::move(result.error()))));
    }
    return amd_gpu_metrics_response(*result);
  };
}

}  // namespace pelmor::graphics
