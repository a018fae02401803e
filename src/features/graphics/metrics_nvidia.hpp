#pragma once

#include <atomic>
#include <memory>
#include <variant>

#include "core/base/result.hpp"
#include "core/gpu_metrics.hpp"
#include "features/graphics/nvidia.hpp"

// Live readings of the NVIDIA GPU for the live monitor, taken on its gpu-nvidia worker thread.
namespace pelmor::graphics {

inline constexpr std::string_view kNvidiaMetricsTarget =
    "pelmor::features::system::graphics::metrics_nvidia";

// Why the metrics device is not known yet.
struct NvidiaMetricsInitError {
  struct NoDevice {
    bool operator==(const NoDevice&) const = default;
  };
  std::variant<NvmlInitFailure, NoDevice> value;
  bool operator==(const NvidiaMetricsInitError&) const = default;
};

// The job's answer for a failed initialisation: Unavailable with the named reasons and for an
// nvml.dll that cannot be loaded (the loader's text); BackendFault for any other failure.
core::GpuMetricsError nvidia_init_metrics_error(const NvidiaMetricsInitError& error);
// Unavailable for not supported, driver or library missing; Transient for a device not found,
// lost or needing a reset; BackendFault otherwise. The reason is the error's display text.
core::GpuMetricsError nvidia_collect_metrics_error(const NvmlCallError& error);

class NvidiaMetrics {
 public:
  explicit NvidiaMetrics(std::shared_ptr<NvmlAccess> nvml);
  ~NvidiaMetrics();
  NvidiaMetrics(const NvidiaMetrics&) = delete;
  NvidiaMetrics& operator=(const NvidiaMetrics&) = delete;

  // The identity of the device the metrics read: chosen by the first job that finds one, then
  // kept for the rest of the process.
  base::Result<const NvidiaDeviceIdentity*, NvidiaMetricsInitError> init_nvidia_metrics(
      const core::MetricJobContext& context);
  // One sample, reopening the device by its identity; a lost GPU is tried up to three more
  // times, 100 ms apart.
  base::Result<core::GpuMetricsResponse, NvmlCallError> collect_nvidia_metrics(
      const NvidiaDeviceIdentity& identity, const core::MetricJobContext& context);
  base::Result<core::GpuMetricsResponse, core::GpuMetricsError> nvidia_metrics_job(
      const core::MetricJobContext& context);

 private:
  std::shared_ptr<NvmlAccess> nvml_;
  std::atomic<NvidiaDeviceIdentity*> device_{nullptr};
};

// The job the live monitor runs on its gpu-nvidia worker.
core::GpuMetricJob make_nvidia_metrics_job(std::shared_ptr<NvidiaMetrics> metrics);

}  // namespace pelmor::graphics
