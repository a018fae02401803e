#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.hpp"
#include "core/windows/adlx.hpp"
#include "core/windows/sim/faults.hpp"

namespace pelmor::windows::sim {

// One simulated AMD adapter. An absent text or number makes its call fail with
// ADLX_NOT_SUPPORTED; so does an absent reading of a metric the adapter supports.
struct SimAdlxGpuSeed {
  std::optional<std::string> name;
  std::optional<std::string> device_id;
  std::optional<std::string> pnp_string;
  std::optional<std::int32_t> unique_id;
  std::int32_t type = kAdlxGpuTypeDiscrete;  // 1 integrated, 2 discrete
  bool external = false;
  std::optional<std::uint32_t> total_vram_mb;
  std::optional<AdlxIntRange> vram_range;  // GetGPUVRAMRange's {minimum, maximum}
  // IsSupportedGPU<Metric>, in AdlxGpuMetric's order.
  std::array<bool, 8> supported = {true, true, true, true, true, true, true, true};
  // What every buffered sample reads.
  std::optional<double> usage;
  std::optional<double> temperature;
  std::optional<double> hotspot_temperature;
  std::optional<double> power;
  std::optional<double> total_board_power;
  std::optional<std::int32_t> vram_mb;
  std::optional<std::int32_t> fan_speed_rpm;
  std::optional<std::int32_t> clock_speed_mhz;
  friend bool operator==(const SimAdlxGpuSeed&, const SimAdlxGpuSeed&) = default;
};

struct SimAdlxSeed {
  // amdadlx64.dll is in System32; without it the load fails with error 126.
  bool installed = false;
  // What ADLXInitialize answers (0: the session opens).
  AdlxResult initialize_result = kAdlxOk;
  std::vector<SimAdlxGpuSeed> gpus;
  // Milliseconds; ADLX samples every 1000 ms until the interval is set.
  AdlxIntRange sampling_interval_range{100, 1000, 20};
  // Seconds of history, a duration rather than a number of samples; ADLX keeps 100 s until the
  // size is set.
  AdlxIntRange history_size_range{1, 100, 1};
  // How long after tracking starts (or the history is cleared) its first sample is buffered;
  // then one more per sampling interval, as many as the history's duration holds. The samples'
  // time stamps are the clock's monotonic milliseconds, the oldest sample first.
  std::int64_t first_sample_after_ms = 0;
  friend bool operator==(const SimAdlxSeed&, const SimAdlxSeed&) = default;
};

// What the simulated library has seen, for tests.
struct SimAdlxObservations {
  std::size_t sessions_opened = 0;
  std::size_t sessions_open = 0;
  std::size_t live_interfaces = 0;
  // Sessions terminated while interfaces of theirs were still alive.
  std::size_t terminated_with_live_interfaces = 0;
  std::optional<std::uint64_t> last_version;
  bool tracking = false;
  std::optional<std::int32_t> sampling_interval_ms;
  std::optional<std::int32_t> history_size;  // seconds
};

// The simulated ADLX: one library, several sessions over the same adapters. The buffered
// history grows with the machine's clock while tracking runs.
//
// Fault calls (the fault's Win32 code is the ADLX_RESULT): adlx.initialize, adlx.get_gpus,
// adlx.gpu_list_at, adlx.unique_id, adlx.device_id, adlx.pnp_string, adlx.name, adlx.type,
// adlx.is_external, adlx.total_vram (subject: the adapter's name), adlx.performance_services,
// adlx.supported_gpu_metrics, adlx.is_supported (subject: "{adapter name}\{metric label}"),
// adlx.vram_range, adlx.sampling_interval_range, adlx.set_sampling_interval,
// adlx.history_size_range, adlx.set_history_size, adlx.clear_history, adlx.start_tracking,
// adlx.stop_tracking, adlx.metrics_history, adlx.metrics_list_at, adlx.metric (subject:
// "{adapter name}\{metric label}", the labels usage, temperature, hotspot_temperature,
// fan_speed, power, total_board_power, clock_speed, vram).
class SimAdlx final : public AdlxBackend {
 public:
  static constexpr std::string_view kFaultCalls[] = {"adlx.initialize",
                                                     "adlx.get_gpus",
                                                     "adlx.gpu_list_at",
                                                     "adlx.unique_id",
                                                     "adlx.device_id",
                                                     "adlx.pnp_string",
                                                     "adlx.name",
                                                     "adlx.type",
                                                     "adlx.is_external",
                                                     "adlx.total_vram",
                                                     "adlx.performance_services",
                                                     "adlx.supported_gpu_metrics",
                                                     "adlx.is_supported",
                                                     "adlx.vram_range",
                                                     "adlx.sampling_interval_range",
                                                     "adlx.set_sampling_interval",
                                                     "adlx.history_size_range",
                                                     "adlx.set_history_size",
                                                     "adlx.clear_history",
                                                     "adlx.start_tracking",
                                                     "adlx.stop_tracking",
                                                     "adlx.metrics_history",
                                                     "adlx.metrics_list_at",
                                                     "adlx.metric"};

  explicit SimAdlx(std::shared_ptr<Faults> faults);

  base::Result<std::unique_ptr<AdlxSession>, std::string> initialize(
      std::uint64_t full_version) override;

  // The clock the history grows on; it must outlive the sessions opened after this.
  void set_clock(const base::Clock& clock);
  void set_seed(SimAdlxSeed seed);
  SimAdlxSeed seed() const;
  SimAdlxObservations observations() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<Faults> faults_;
};

// The label of a metric in fault subjects and images: "usage", "hotspot_temperature", ...
std::string_view adlx_metric_label(AdlxGpuMetric metric);

}  // namespace pelmor::windows::sim
