#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

// AMD's ADLX library (amdadlx64.dll) as the calls the program makes of it. Every call answers an
// ADLX_RESULT: 0 is success, any other value a failure (ADLX's own 1 and 2, "already enabled" and
// "already initialized", included). An interface obtained here is released
// when its object is dropped; one thread uses a session and all its interfaces.
namespace pelmor::windows {

using AdlxResult = std::int32_t;

inline constexpr AdlxResult kAdlxOk = 0;
inline constexpr AdlxResult kAdlxFail = 3;
inline constexpr AdlxResult kAdlxInvalidArgs = 4;
inline constexpr AdlxResult kAdlxIncompatibleVersion = 5;
inline constexpr AdlxResult kAdlxAdlInitError = 8;
inline constexpr AdlxResult kAdlxNotFound = 9;
inline constexpr AdlxResult kAdlxInvalidObject = 10;
inline constexpr AdlxResult kAdlxOrphanObjects = 11;
inline constexpr AdlxResult kAdlxNotSupported = 12;

// The SDK version the program asks ADLXInitialize for: 1.2.0.72.
inline constexpr std::uint64_t kAdlxFullVersion = 0x0001000200000048ULL;

// IADLXGPU::Type of a discrete adapter (GPUTYPE_DISCRETE).
inline constexpr std::int32_t kAdlxGpuTypeDiscrete = 2;

template <class T>
using AdlxOut = base::Result<T, AdlxResult>;

// The description of an ADLX_RESULT: "The item is not found" for 9, and
// "Unknown ADLX_RESULT `N`" for a code ADLX does not define.
std::string adlx_result_text(AdlxResult result);

// A range ADLX reports: {minimum, maximum, step}.
struct AdlxIntRange {
  std::int32_t minimum = 0;
  std::int32_t maximum = 0;
  std::int32_t step = 0;
  friend bool operator==(const AdlxIntRange&, const AdlxIntRange&) = default;
};

// The metrics IADLXGPUMetricsSupport answers IsSupportedGPU<Metric> for, in its order.
enum class AdlxGpuMetric : std::uint8_t {
  kUsage,
  kTemperature,
  kHotspotTemperature,
  kFanSpeed,
  kPower,
  kTotalBoardPower,
  kClockSpeed,
  kVram,
};

// IADLXGPU. Texts are the bytes ADLX returned up to their NUL, not checked for UTF-8.
class AdlxGpu {
 public:
  virtual ~AdlxGpu() = default;
  virtual AdlxOut<std::int32_t> unique_id() = 0;
  virtual AdlxOut<std::string> device_id() = 0;
  virtual AdlxOut<std::string> pnp_string() = 0;
  virtual AdlxOut<std::string> name() = 0;
  virtual AdlxOut<std::int32_t> type() = 0;
  virtual AdlxOut<bool> is_external() = 0;
  // Megabytes.
  virtual AdlxOut<std::uint32_t> total_vram() = 0;
};

// IADLXGPUList.
class AdlxGpuList {
 public:
  virtual ~AdlxGpuList() = default;
  virtual std::uint32_t size() = 0;
  virtual AdlxOut<std::unique_ptr<AdlxGpu>> at(std::uint32_t index) = 0;
};

// IADLXGPUMetricsSupport.
class AdlxGpuMetricsSupport {
 public:
  virtual ~AdlxGpuMetricsSupport() = default;
  virtual AdlxOut<bool> is_supported(AdlxGpuMetric metric) = 0;
  // GetGPUVRAMRange: {minimum, maximum} in megabytes; the step is 0.
  virtual AdlxOut<AdlxIntRange> vram_range() = 0;
};

// IADLXGPUMetrics: one buffered sample of one adapter.
class AdlxGpuMetrics {
 public:
  virtual ~AdlxGpuMetrics() = default;
  // When the sample was taken, in milliseconds; only the order of two time stamps means
  // anything to the program.
  virtual AdlxOut<std::int64_t> time_stamp() = 0;
  virtual AdlxOut<double> gpu_total_board_power() = 0;  // watts
  virtual AdlxOut<double> gpu_power() = 0;              // watts
  virtual AdlxOut<double> gpu_usage() = 0;              // percent
  virtual AdlxOut<double> gpu_temperature() = 0;        // degrees Celsius
  virtual AdlxOut<double> gpu_hotspot_temperature() = 0;
  virtual AdlxOut<std::int32_t> gpu_vram() = 0;         // megabytes in use
  virtual AdlxOut<std::int32_t> gpu_fan_speed() = 0;    // revolutions per minute
  virtual AdlxOut<std::int32_t> gpu_clock_speed() = 0;  // megahertz
};

// IADLXGPUMetricsList. ADLX does not say in which order the samples come: the time stamps tell.
class AdlxGpuMetricsList {
 public:
  virtual ~AdlxGpuMetricsList() = default;
  virtual std::uint32_t size() = 0;
  virtual AdlxOut<std::unique_ptr<AdlxGpuMetrics>> at(std::uint32_t index) = 0;
};

// IADLXPerformanceMonitoringServices.
class AdlxPerformanceMonitoring {
 public:
  virtual ~AdlxPerformanceMonitoring() = default;
  virtual AdlxOut<std::unique_ptr<AdlxGpuMetricsSupport>> supported_gpu_metrics(AdlxGpu& gpu) = 0;
  virtual AdlxOut<AdlxIntRange> sampling_interval_range() = 0;
  virtual AdlxResult set_sampling_interval(std::int32_t interval_ms) = 0;
  virtual AdlxOut<AdlxIntRange> max_history_size_range() = 0;
  // A duration in seconds, not a number of samples.
  virtual AdlxResult set_max_history_size(std::int32_t seconds) = 0;
  virtual AdlxResult clear_history() = 0;
  virtual AdlxResult start_tracking() = 0;
  virtual AdlxResult stop_tracking() = 0;
  // GetGPUMetricsHistory(gpu, start_ms, stop_ms).
  virtual AdlxOut<std::unique_ptr<AdlxGpuMetricsList>> gpu_metrics_history(
      AdlxGpu& gpu, std::int32_t start_ms, std::int32_t stop_ms) = 0;
};

// IADLXSystem.
class AdlxSystem {
 public:
  virtual ~AdlxSystem() = default;
  virtual AdlxOut<std::unique_ptr<AdlxGpuList>> gpus() = 0;
  virtual AdlxOut<std::unique_ptr<AdlxPerformanceMonitoring>> performance_monitoring_services() = 0;
};

// The loaded library after a successful ADLXInitialize. Dropping it calls ADLXTerminate and
// unloads the library; every interface obtained from it must be dropped first.
class AdlxSession {
 public:
  virtual ~AdlxSession() = default;
  virtual AdlxSystem& system() = 0;
};

// Loads amdadlx64.dll (from System32 only) and initialises ADLX at `full_version`. A failure is
// the text of the load or of the initialisation error.
class AdlxBackend {
 public:
  virtual ~AdlxBackend() = default;
  virtual base::Result<std::unique_ptr<AdlxSession>, std::string> initialize(
      std::uint64_t full_version) = 0;
};

// The library's file name.
inline constexpr const char* kAdlxLibraryName = "amdadlx64.dll";

// The text of a library that could not be loaded with the Win32 `code` LoadLibraryExW left and
// the system's `message` for it:
// "amdadlx64.dll could not be loaded from System32: {message} (error {code})".
std::string adlx_load_failure_text(std::uint32_t code, std::string_view message);

}  // namespace pelmor::windows
