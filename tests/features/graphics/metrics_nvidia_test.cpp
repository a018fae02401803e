/*
 * Runs the NVIDIA metrics job against a simulated NVML and checks the sample, its availability
 * mask, the log lines and the error for each kind of failure. A job initialises NVML and picks a
 * device if none is known yet, opens that device, takes the readings and retries when the GPU is
 * lost. The fixture's simulator, clock and job context are shared by the jobs of one test, so
 * sleeps during a retry move the same clock that times the sample. The last tests check the plain
 * functions that map a job's result and write its summary.
 */
#include "features/graphics/metrics_nvidia.hpp"

#include <gtest/gtest.h>

#include "core/log/testing/capture_output.hpp"
#include "features/graphics/nvidia_support.hpp"

namespace pelmor::graphics {
namespace {

using namespace std::chrono_literals;
using core::GpuMetricsError;
using core::GpuMetricsResponse;
using testing::full_device;
using testing::installed;
using windows::sim::SimNvmlDevice;
using windows::sim::SimNvmlState;

// metrics_ remembers its device after the first successful initialisation, so successive job()
// calls in one test build on each other. Tests that need a fresh start for each case make their
// own simulator and metrics.
class NvidiaMetricsTest : public ::testing::Test {
 protected:
  // The simulated NVML and the job context run on one manual clock, so elapsed times in the log
  // are exact.
  NvidiaMetricsTest() { sim_.nvml().set_clock(clock_); }
  // Replaces the whole simulated state. Calling it again after an initialisation plays a machine
  // whose devices have changed.
  void set(SimNvmlState state) { sim_.nvml().set(std::move(state)); }
  base::Result<GpuMetricsResponse, GpuMetricsError> job() {
    return metrics_.nvidia_metrics_job(context_);
  }

  // The order of the members matters: context_ is built on clock_, access_ on the simulator's
  // NVML, and metrics_ on access_.
  windows::sim::SimMachine sim_;
  base::ManualClock clock_;
  testing::ManualJobContext context_{clock_};
  std::shared_ptr<NvmlAccess> access_ = std::make_shared<NvmlAccess>(sim_.nvml());
  NvidiaMetrics metrics_{access_};
};

TEST_F(NvidiaMetricsTest, AFullSampleHasEveryReadingButTheHotspot) {
  set(installed({full_device("GPU-1", "00000000:01:00.0")}));
  log::testing::CaptureOutput capture;
  auto sample = job();
  ASSERT_TRUE(sample);
  GpuMetricsResponse expected;
  expected.gpu_usage_percent = 37;
  expected.gpu_encode_usage_percent = 5;
  expected.gpu_decode_usage_percent = 7;
  expected.gpu_temperature_celsius = 46;
  expected.gpu_fan_speed_rpm = 1480;
  // 2000 of 8000 bytes used is 25 percent; the fan reading above is the faster of 1450 and 1480,
  // and the power below is 42350 mW in watts.
  expected.gpu_memory_usage_percent = 25;
  expected.gpu_power_usage_watts = 42.35f;
  expected.gpu_clock_speed_mhz = 1710;
  // 0x1EF is 1 1110 1111 in binary: eight bits for the eight readings set above, with only bit
  // 0x10, the hotspot's, left clear.
  expected.available_metrics = 0x1EF;
  EXPECT_EQ(*sample, expected);
  const auto collected = capture.find(log::Level::debug, "NVIDIA metrics collected");
  ASSERT_EQ(collected.size(), 1u);
  EXPECT_EQ(collected[0].field_text("available"), "0x1EF");
  EXPECT_EQ(collected[0].field_text("device_id"), "UUID:GPU-1");
  EXPECT_EQ(collected[0].field_text("gpu_usage"), "Some(37)");
  const auto initialized = capture.find(log::Level::debug, "NVIDIA metrics initialized");
  ASSERT_EQ(initialized.size(), 1u);
  EXPECT_EQ(initialized[0].target, "pelmor::features::system::graphics::metrics_nvidia");
  EXPECT_EQ(initialized[0].field_text("device_id"), "UUID:GPU-1");
  // The field is checked for presence before it is dereferenced, and its kind must be an unsigned
  // integer, not a text.
  ASSERT_NE(initialized[0].field("elapsed_ms"), nullptr);
  EXPECT_EQ(initialized[0].field("elapsed_ms")->kind(), log::Value::Kind::unsigned_integer);
}

// Percentages are cut at 100: 101 and 250 both become 100, and 9000 of 8000 bytes would be 112.5.
// The temperature is not a percentage and passes through. An encoder at 0 is a valid reading of 0,
// not a missing one.
TEST_F(NvidiaMetricsTest, ReadingsAreCappedAndKeptInRange) {
  SimNvmlDevice device = full_device("GPU-1", "00000000:01:00.0");
  device.utilization = {101};
  device.encoder_utilization = {0};
  device.decoder_utilization = {250};
  device.memory_used = {9000};  // more than the total
  device.temperature = {105};   // no cap
  set(installed({device}));
  auto sample = job();
  ASSERT_TRUE(sample);
  EXPECT_EQ(sample->gpu_usage_percent, 100.0f);
  EXPECT_EQ(sample->gpu_encode_usage_percent, 0.0f);
  EXPECT_EQ(sample->gpu_decode_usage_percent, 100.0f);
  EXPECT_EQ(sample->gpu_memory_usage_percent, 100.0f);
  EXPECT_EQ(sample->gpu_temperature_celsius, 105.0f);
}

TEST_F(NvidiaMetricsTest, TheFastestFanIsTheReading) {
  SimNvmlDevice device = full_device("GPU-1", "00000000:01:00.0");
  device.fans = {{900}, {1700}, {1200}};  // the fourth is not supported
  // The statuses are used up one per call, so the first two fans answer 900 and 1700 and the third
  // and fourth fail. A fan that fails does not discard the speeds already read.
  device.statuses["nvmlDeviceGetFanSpeedRPM"] = {0, 0, 999, 3};
  set(installed({device}));
  auto sample = job();
  ASSERT_TRUE(sample);
  EXPECT_EQ(sample->gpu_fan_speed_rpm, 1700.0f);
}

// A reading that fails costs only itself: the sample still succeeds and one bit of 0x1EF is
// cleared. Each case starts from a full device and breaks one thing.
TEST_F(NvidiaMetricsTest, ReadingsThatDoNotAnswerLeaveOnlyTheirBitClear) {
  struct Case {
    const char* name;
    std::function<void(SimNvmlState&)> change;
    std::uint16_t available;
    const char* trace;
    std::size_t traces;
  };
  // The cleared bits follow from the masks: fan 0x20 (0x1EF to 0x1CF), memory 0x40, power 0x80,
  // temperature 0x08 and clock 0x100. The fan case expects four trace lines, one for each fan
  // asked. A total memory of 0 gives no percentage, since it cannot be divided by.
  const Case cases[] = {
      {"no fan answers",
       [](SimNvmlState& s) { s.devices[0].fans.clear(); }, 0x1CF,
       "NVML fan speed metric not available on this GPU", 4},
      {"a total memory of 0",
       [](SimNvmlState& s) { s.devices[0].memory_total = 0; s.devices[0].memory_used = {1}; },
       0x1AF, "NVML reported total VRAM as 0", 1},
      {"a missing export",
       [](SimNvmlState& s) { s.missing_functions = {"nvmlDeviceGetPowerUsage"}; }, 0x16F,
       "NVML metric unavailable", 1},
      {"no permission for the temperature",
       [](SimNvmlState& s) { s.devices[0].statuses["nvmlDeviceGetTemperature"] = {4}; }, 0x1E7,
       "NVML metric not available on this GPU", 1},
      {"another status for the clock",
       [](SimNvmlState& s) { s.devices[0].statuses["nvmlDeviceGetClockInfo"] = {10}; }, 0x0EF,
       "NVML metric unavailable", 1},
  };
  for (const Case& c : cases) {
    // A new simulator and new metrics for each case keep the device choice and the queued statuses
    // of one case out of the next.
    windows::sim::SimMachine sim;
    SimNvmlState state = installed({full_device("GPU-1", "00000000:01:00.0")});
    c.change(state);
    sim.nvml().set(state);
    auto access = std::make_shared<NvmlAccess>(sim.nvml());
    NvidiaMetrics metrics(access);
    log::testing::CaptureOutput capture;
    auto sample = metrics.nvidia_metrics_job(context_);
    ASSERT_TRUE(sample) << c.name;
    EXPECT_EQ(sample->available_metrics, c.available) << c.name;
    EXPECT_EQ(capture.find(log::Level::trace, c.trace).size(), c.traces) << c.name;
  }
}

// Status 15 is queued once, so the first attempt loses the GPU at the temperature and the second
// one gets the full sample.
TEST_F(NvidiaMetricsTest, ALostGpuIsTriedAgainAfterAPause) {
  SimNvmlDevice device = full_device("GPU-1", "00000000:01:00.0");
  device.statuses["nvmlDeviceGetTemperature"] = {15};
  set(installed({device}));
  // Initialising before the capture starts leaves only the lines of the sample itself to be
  // checked.
  ASSERT_TRUE(metrics_.init_nvidia_metrics(context_));
  log::testing::CaptureOutput capture;
  auto sample = job();
  ASSERT_TRUE(sample);
  EXPECT_EQ(sample->available_metrics, 0x1EF);
  const auto warnings = capture.events(log::Level::warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].message, "GPU lost while collecting NVIDIA metrics, retrying");
  EXPECT_EQ(warnings[0].target, "pelmor::features::system::graphics::metrics_nvidia");
  EXPECT_EQ(warnings[0].field_text("retry"), "1");
  EXPECT_EQ(context_.sleeps, std::vector<std::chrono::nanoseconds>{100ms});
  // The collected line times the second attempt only.
  const auto collected = capture.find(log::Level::debug, "NVIDIA metrics collected");
  ASSERT_EQ(collected.size(), 1u);
  EXPECT_EQ(collected[0].target, "pelmor::features::system::graphics::metrics_nvidia");
  ASSERT_NE(collected[0].field("elapsed_ms"), nullptr);
  EXPECT_EQ(collected[0].field("elapsed_ms")->kind(), log::Value::Kind::unsigned_integer);
  // The pause moved the shared clock by 100 ms, so a timer that had started before the first
  // attempt would show 100 here, not 0.
  EXPECT_EQ(collected[0].field("elapsed_ms")->unsigned_integer(), 0u);
}

// One attempt and three retries use up the four queued statuses. The last loss is not followed by
// a pause, hence three warnings and three sleeps, and the job ends with a transient error.
TEST_F(NvidiaMetricsTest, AGpuLostFourTimesIsTransient) {
  SimNvmlDevice device = full_device("GPU-1", "00000000:01:00.0");
  device.statuses["nvmlDeviceGetUtilizationRates"] = {15, 15, 15, 15};
  set(installed({device}));
  log::testing::CaptureOutput capture;
  auto sample = job();
  ASSERT_FALSE(sample);
  EXPECT_EQ(sample.error(), GpuMetricsError::transient(
                                "NVIDIA", "device fell off the bus or has otherwise become inacessible"));
  const auto warnings = capture.events(log::Level::warn);
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings[2].field_text("retry"), "3");
  EXPECT_EQ(context_.sleeps.size(), 3u);
}

TEST_F(NvidiaMetricsTest, ADeviceThatNoLongerOpensIsNotFoundWithoutRetry) {
  SimNvmlDevice device = full_device("GPU-1", "00000000:01:00.0");
  set(installed({device}));
  ASSERT_TRUE(metrics_.init_nvidia_metrics(context_));
  // The known device is GPU-1, but now neither its UUID nor its bus ID resolves, and the index it
  // was found at refuses to open. All three ways to reopen it fail.
  SimNvmlState gone = installed({full_device("GPU-other", "00000000:09:00.0")});
  gone.devices[0].statuses["nvmlDeviceGetHandleByIndex_v2"] = {15, 15};
  set(gone);
  log::testing::CaptureOutput capture;
  auto sample = job();
  ASSERT_FALSE(sample);
  // The error is the one for an object that was not found, although the index failed with status
  // 15. Only a GPU lost during the readings is retried, so there is no sleep.
  EXPECT_EQ(sample.error(),
            GpuMetricsError::transient("NVIDIA", "a query to find an object was unsuccessful"));
  EXPECT_TRUE(capture.contains(log::Level::debug,
                               "Falling back to bootstrap device index for NVIDIA metrics"));
  EXPECT_TRUE(context_.sleeps.empty());
}

TEST_F(NvidiaMetricsTest, FailedInitialisationsAnswerByTheirCause) {
  struct Case {
    const char* name;
    SimNvmlState state;
    GpuMetricsError error;
  };
  const auto init_status = [](std::uint32_t status) {
    SimNvmlState state = installed({full_device("GPU-1", "00000000:01:00.0")});
    state.statuses["nvmlInit_v2"] = {status};
    return state;
  };
  // A library that cannot be loaded counts as unavailable, like a missing driver, an unsupported
  // system or an empty device list. Status 999 has no such meaning and becomes a backend fault.
  const Case cases[] = {
      {"no nvml.dll", SimNvmlState{},
       GpuMetricsError::unavailable(
           "NVIDIA", "Failed to load nvml.dll: The specified module could not be found. (error 126)")},
      {"driver not loaded", init_status(9),
       GpuMetricsError::unavailable("NVIDIA", "NVIDIA driver not loaded")},
      {"library not found", init_status(12),
       GpuMetricsError::unavailable("NVIDIA", "NVML library not found")},
      {"not supported", init_status(3),
       GpuMetricsError::unavailable("NVIDIA", "NVML not supported on this system")},
      {"another status", init_status(999),
       GpuMetricsError::backend_fault("NVIDIA", "an internal driver error occurred")},
      {"no device", installed({}),
       GpuMetricsError::unavailable("NVIDIA", "no NVIDIA device available")},
  };
  for (const Case& c : cases) {
    windows::sim::SimMachine sim;
    sim.nvml().set(c.state);
    NvidiaMetrics metrics(std::make_shared<NvmlAccess>(sim.nvml()));
    auto sample = metrics.nvidia_metrics_job(context_);
    ASSERT_FALSE(sample) << c.name;
    EXPECT_EQ(sample.error(), c.error) << c.name;
  }
}

// A failed initialisation is not remembered: the first job finds no device, the second starts over
// and finds the one that has appeared since.
TEST_F(NvidiaMetricsTest, InitialisationIsTriedAgainUntilADeviceAppears) {
  set(installed({}));
  EXPECT_FALSE(job());
  set(installed({full_device("GPU-1", "00000000:01:00.0")}));
  ASSERT_TRUE(job());
  // Once known, the device stays the one the metrics read.
  auto identity = metrics_.init_nvidia_metrics(context_);
  ASSERT_TRUE(identity);
  EXPECT_EQ((*identity)->uuid, "GPU-1");
}

TEST_F(NvidiaMetricsTest, CollectFailuresAreSortedByKind) {
  struct Case {
    std::uint32_t status;
    // Position of the alternative in the error's variant, so reordering the alternatives would
    // change these numbers.
    std::size_t kind;  // Unavailable, Transient, BackendFault
  };
  const Case cases[] = {{3, 0}, {9, 0}, {12, 0}, {13, 0}, {6, 1}, {15, 1}, {16, 1}, {2, 2}, {999, 2}};
  for (const Case& c : cases) {
    const GpuMetricsError error = nvidia_collect_metrics_error(NvmlCallError::status(c.status));
    EXPECT_EQ(error.value().index(), c.kind) << c.status;
    // Whatever the kind, the reason is the plain text of the NVML status.
    EXPECT_EQ(error.reason(), NvmlCallError::status(c.status).display()) << c.status;
  }
}

// A reading and an error that already is a GPU error pass through unchanged. Other errors, such as
// a worker timeout, are wrapped as a backend fault of the named vendor with their full display
// text as the reason, prefix included.
TEST(GpuJobResult, OnlyFailuresOfTheSubmissionBecomeTheVendorsFault) {
  using core::SystemError;
  GpuMetricsResponse response;
  response.gpu_usage_percent = 3;
  EXPECT_EQ(core::map_gpu_job_result("NVIDIA", response), core::GpuJobOutcome(response));
  const SystemError gpu = SystemError::gpu(GpuMetricsError::unavailable("NVIDIA", "x"));
  EXPECT_EQ(core::map_gpu_job_result("NVIDIA", base::Unexpected(gpu)),
            core::GpuJobOutcome(base::Unexpected(gpu)));
  const SystemError timeout = SystemError::monitoring("gpu-nvidia worker timed out after 2s");
  EXPECT_EQ(core::map_gpu_job_result("NVIDIA", base::Unexpected(timeout)),
            core::GpuJobOutcome(base::Unexpected(SystemError::gpu(GpuMetricsError::backend_fault(
                "NVIDIA", "Monitoring Error: gpu-nvidia worker timed out after 2s")))));
}

// Percentages, temperature and power have one decimal, fan speed and clock none, and a missing
// reading is N/A. A reading of 0 is written as a number, so it is not mistaken for a missing one.
TEST(GpuJobResult, TheSummaryGivesEachReadingWithItsOwnPrecision) {
  const auto reading = [](std::optional<float> usage, std::optional<float> temp,
                          std::optional<float> fan, std::optional<float> memory,
                          std::optional<float> power, std::optional<float> clock) {
    GpuMetricsResponse response;
    response.gpu_usage_percent = usage;
    response.gpu_temperature_celsius = temp;
    response.gpu_fan_speed_rpm = fan;
    response.gpu_memory_usage_percent = memory;
    response.gpu_power_usage_watts = power;
    response.gpu_clock_speed_mhz = clock;
    return core::nvidia_metrics_summary(response);
  };
  // Rounding works on the exact float value: 42.35f lies just below 42.35 and gives 42.3, 18.75 is
  // a tie and gives 18.8, 2210.6 gives 2211, and 99.96 is carried up to 100.0.
  const struct {
    std::string summary;
    const char* expected;
  } cases[] = {
      {reading(12.5f, 46, 1480, std::nullopt, 42.35f, 1710),
       "usage: 12.5%, temp: 46.0°C, fan: 1480 RPM, memory: N/A, power: 42.3W, clock: 1710MHz"},
      {reading(0, 0, 0, 0, 0, 0),
       "usage: 0.0%, temp: 0.0°C, fan: 0 RPM, memory: 0.0%, power: 0.0W, clock: 0MHz"},
      {reading(99.96f, 71.04f, 2210.6f, 18.75f, 250.125f, 1995.4f),
       "usage: 100.0%, temp: 71.0°C, fan: 2211 RPM, memory: 18.8%, power: 250.1W, clock: "
       "1995MHz"},
      {reading(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt),
       "usage: N/A, temp: N/A, fan: N/A, memory: N/A, power: N/A, clock: N/A"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.summary, c.expected);
}

}  // namespace
}  // namespace pelmor::graphics
