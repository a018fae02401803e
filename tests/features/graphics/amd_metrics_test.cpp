// The AMD sampling job: the availability bits, the reading's mapping onto the GPU record and
// the runtime's errors onto the GPU errors of the vendor "AMD".
#include "features/graphics/amd_metrics.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "amd_test_machine.hpp"
#include "core/json/json.hpp"
#include "core/log/testing/capture_output.hpp"

namespace pelmor::graphics {
namespace {

using testing::amd_gpu;
using testing::AmdMachine;

// Eight flags fold into seven bits, because power and total board power share 0x080. Usage is
// 0x001, clock speed 0x100, and the two temperatures, fan and VRAM together make 0x078. With every
// flag set the sum is 1 + 120 + 128 + 256 = 505, the number the other tests in this folder expect
// from a fully supported adapter.
TEST(AmdMetrics, AvailabilityBits) {
  const std::pair<AmdMetricAvailability, std::uint16_t> cases[] = {
      {{true, true, true, true, true, true, true, true}, 505},
      {{}, 0},
      {{.total_board_power = true}, 0x080},
      {{.power = true}, 0x080},
      {{.usage = true, .clock_speed = true}, 0x101},
      {{.temperature = true, .hotspot_temperature = true, .fan_speed = true, .vram = true}, 0x078},
  };
  for (const auto& [availability, bits] : cases) {
    EXPECT_EQ(amd_available_metrics(availability), bits) << availability.debug();
  }
}

// The mask comes from the availability flags and not from which readings are present, so the two
// can differ in one record. GPU power is left unsupported here, yet the mask is still 505, since
// total board power alone sets the shared power bit. The encode and decode usages have no
// counterpart in the sample and come out as null.
TEST(AmdMetrics, ASampleFillsTheRecord) {
  AmdMetricsSample sample;
  sample.usage_percent = 37.5f;
  sample.temperature_celsius = 58.25f;
  sample.hotspot_temperature_celsius = 71.0f;
  sample.fan_speed_rpm = 1320.0f;
  sample.power_watts = 232.5f;
  sample.vram_usage_percent = 25.0f;
  sample.availability = {.usage = true,
                         .temperature = true,
                         .hotspot_temperature = true,
                         .fan_speed = true,
                         .total_board_power = true,
                         .clock_speed = true,
                         .vram = true};
  // A supported clock whose reading failed keeps its bit and stays absent.
  const core::GpuMetricsResponse response = amd_gpu_metrics_response(sample);
  EXPECT_EQ(json::to_text(response).value(),
            R"({"gpu_usage_percent":37.5,"gpu_encode_usage_percent":null,)"
            R"("gpu_decode_usage_percent":null,"gpu_temperature_celsius":58.25,)"
            R"("gpu_hotspot_temperature_celsius":71.0,"gpu_fan_speed_rpm":1320.0,)"
            R"("gpu_memory_usage_percent":25.0,"gpu_power_usage_watts":232.5,)"
            R"("gpu_clock_speed_mhz":null,"available_metrics":505})");
}

TEST(AmdMetrics, RuntimeErrorsBecomeGpuErrorsOfAmd) {
  const std::pair<AmdRuntimeError, core::GpuMetricsError> cases[] = {
      {AmdRuntimeError::unavailable("No AMD GPUs found"),
       core::GpuMetricsError::unavailable("AMD", "No AMD GPUs found")},
      {AmdRuntimeError::transient("AMD metrics history buffer is not primed yet"),
       core::GpuMetricsError::transient("AMD", "AMD metrics history buffer is not primed yet")},
      {AmdRuntimeError::backend_fault("x"), core::GpuMetricsError::backend_fault("AMD", "x")},
  };
  for (const auto& [error, expected] : cases) {
    EXPECT_EQ(amd_gpu_metrics_error(error), expected) << error.debug();
  }
}

// Hands the job the machine's manual clock and makes its sleeps return at once, so the test does
// not wait in real time. It keeps only a reference, so the clock must outlive it; the test
// declares the machine before the context for that reason.
class TestJobContext final : public core::MetricJobContext {
 public:
  explicit TestJobContext(const base::Clock& clock) : clock_(clock) {}
  const base::Clock& clock() const override { return clock_; }
  void sleep_for(std::chrono::nanoseconds) const override {}

 private:
  const base::Clock& clock_;
};

TEST(AmdMetrics, TheJobAsksTheRuntime) {
  AmdMachine amd({amd_gpu("GPU", 1)});
  // The job needs shared ownership, so the manager leaves the fixture here. From this line on
  // amd.manager is null and amd.run() must not be called; readings have to go through the job.
  std::shared_ptr<AmdRuntimeManager> manager = std::move(amd.manager);
  const core::GpuMetricJob job = amd_metrics_job(manager);
  const TestJobContext context(amd.clock);
  log::testing::CaptureOutput log;
  auto reading = job(context);
  ASSERT_TRUE(reading);
  EXPECT_EQ(reading->gpu_usage_percent, 40.0f);
  EXPECT_EQ(reading->gpu_power_usage_watts, 180.0f);
  EXPECT_EQ(reading->available_metrics, 505);

  // The edit alone does not restart anything. The single failed metrics_list_at makes the call
  // restart the runtime, and the new session finds every support flag cleared, so the job succeeds
  // with a mask of 0 and no readings.
  amd.edit([](windows::sim::SimAdlxSeed& seed) { seed.gpus[0].supported.fill(false); });
  amd.machine->add_fault({.call = "adlx.metrics_list_at", .path = {}, .code = 3, .times = 1});
  auto restarted = job(context);
  ASSERT_TRUE(restarted);
  EXPECT_EQ(restarted->available_metrics, 0);
  EXPECT_FALSE(restarted->gpu_usage_percent);

  // The same fault forces another restart, but now the library is gone. The job reports the error
  // of the failed restart, an unavailable one, and not the backend fault that caused it.
  amd.edit([](windows::sim::SimAdlxSeed& seed) { seed.installed = false; });
  amd.machine->add_fault({.call = "adlx.metrics_list_at", .path = {}, .code = 3, .times = 1});
  auto failed = job(context);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            core::SystemError::gpu(core::GpuMetricsError::unavailable(
                "AMD",
                "Failed to initialize ADLX: amdadlx64.dll could not be loaded from System32: The "
                "specified module could not be found. (error 126)")));
  manager.reset();
}

}  // namespace
}  // namespace pelmor::graphics
