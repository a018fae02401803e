#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/json/json.hpp"
#include "core/system_error.hpp"

// What the graphics feature hands the live monitor: the GPU reading record and the two sampling
// jobs that produce it, behind the context a job runs in.
namespace pelmor::core {

struct GpuMetricsResponse {
  std::optional<float> gpu_usage_percent;
  std::optional<float> gpu_encode_usage_percent;
  std::optional<float> gpu_decode_usage_percent;
  std::optional<float> gpu_temperature_celsius;
  std::optional<float> gpu_hotspot_temperature_celsius;
  std::optional<float> gpu_fan_speed_rpm;
  std::optional<float> gpu_memory_usage_percent;
  std::optional<float> gpu_power_usage_watts;
  std::optional<float> gpu_clock_speed_mhz;
  std::uint16_t available_metrics = 0;
  friend bool operator==(const GpuMetricsResponse&, const GpuMetricsResponse&) = default;

  static auto json_record() {
    using R = GpuMetricsResponse;
    return json::record("GpuMetricsResponse",
                        json::nullable("gpu_usage_percent", &R::gpu_usage_percent),
                        json::nullable("gpu_encode_usage_percent", &R::gpu_encode_usage_percent),
                        json::nullable("gpu_decode_usage_percent", &R::gpu_decode_usage_percent),
                        json::nullable("gpu_temperature_celsius", &R::gpu_temperature_celsius),
                        json::nullable("gpu_hotspot_temperature_celsius",
                                       &R::gpu_hotspot_temperature_celsius),
                        json::nullable("gpu_fan_speed_rpm", &R::gpu_fan_speed_rpm),
                        json::nullable("gpu_memory_usage_percent", &R::gpu_memory_usage_percent),
                        json::nullable("gpu_power_usage_watts", &R::gpu_power_usage_watts),
                        json::nullable("gpu_clock_speed_mhz", &R::gpu_clock_speed_mhz),
                        json::required("available_metrics", &R::available_metrics))
        .doc(" Response structure containing GPU performance metrics and sensor data.");
  }
};

// What a running sampling job may ask of its worker thread: the run's clock, and a sleep on it.
// While the job sleeps, the jobs queued behind it stop holding the runtime busy, so a test clock
// can move through a slow job.
class MetricJobContext {
 public:
  virtual ~MetricJobContext() = default;
  virtual const base::Clock& clock() const = 0;
  virtual void sleep_for(std::chrono::nanoseconds duration) const = 0;
};

using GpuMetricJob =
    std::function<base::Result<GpuMetricsResponse, SystemError>(const MetricJobContext&)>;

// Managed by the graphics feature; the live monitor takes its jobs when it starts. An empty job
// leaves that vendor's readings unavailable.
struct GpuMetricJobs {
  GpuMetricJob nvidia;
  GpuMetricJob amd;
};

using GpuJobOutcome = base::Result<GpuMetricsResponse, SystemError>;

// A response and a GPU error pass unchanged; any other failure of the submission (a worker that
// timed out or went away) becomes the vendor's BackendFault with that failure's display text.
GpuJobOutcome map_gpu_job_result(std::string_view vendor, GpuJobOutcome outcome);

// "usage: 12.5%, temp: 46.0°C, fan: 1480 RPM, memory: 18.8%, power: 42.3W, clock: 1710MHz":
// usage, temperature, memory share and power with one decimal, fan speed and clock as whole
// numbers, "N/A" for a reading that is absent.
std::string nvidia_metrics_summary(const GpuMetricsResponse& response);

// A reading in the debug form of the log lines: "Some(40)", "Some(12.5)" or "None".
std::string debug_optional(const std::optional<float>& value);

}  // namespace pelmor::core
