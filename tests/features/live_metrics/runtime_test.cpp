#include "features/live_metrics/runtime.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "commands/channel.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "support/expect_ok.hpp"

namespace pelmor::live_metrics {
namespace {

using namespace std::chrono_literals;
using core::GpuMetricsError;
using core::MetricSnapshot;
using core::MetricStatus;
using core::SystemError;

TEST(MetricSnapshotSuccession, StatusFollowsTheErrorClassAndThePreviousSnapshot) {
  using Snapshot = MetricSnapshot<GpuMetricsResponse>;
  GpuMetricsResponse reading;
  reading.gpu_usage_percent = 40.0f;
  const Snapshot fresh{MetricStatus::kFresh, 1, reading, std::nullopt};
  const Snapshot stale{MetricStatus::kStale, 1, reading, "x"};
  const Snapshot unavailable{MetricStatus::kUnavailable, 1, std::nullopt, "x"};
  const Snapshot error{MetricStatus::kError, 1, std::nullopt, "x"};
  const SystemError gone =
      SystemError::gpu(GpuMetricsError::unavailable("AMD", "No AMD GPUs found"));
  const SystemError fault = SystemError::gpu(GpuMetricsError::backend_fault("NVIDIA", "lost"));
  const SystemError windows = SystemError::windows("denied");
  struct Case {
    const char* name;
    SystemError failure;
    std::optional<Snapshot> previous;
    MetricStatus status;
    bool has_data;
    std::string text;
  };
  const Case cases[] = {
      {"unavailable, first", gone, std::nullopt, MetricStatus::kUnavailable, false,
       "AMD metrics unavailable: No AMD GPUs found"},
      {"unavailable after unavailable", gone, unavailable, MetricStatus::kUnavailable, false,
       "AMD metrics unavailable: No AMD GPUs found"},
      {"unavailable after fresh", gone, fresh, MetricStatus::kStale, true,
       "AMD metrics unavailable: No AMD GPUs found"},
      {"unavailable after error", gone, error, MetricStatus::kStale, false,
       "AMD metrics unavailable: No AMD GPUs found"},
      {"fault, first", fault, std::nullopt, MetricStatus::kError, false,
       "NVIDIA metrics backend fault: lost"},
      {"fault after error", fault, error, MetricStatus::kStale, false,
       "NVIDIA metrics backend fault: lost"},
      {"windows, first", windows, std::nullopt, MetricStatus::kError, false,
       "Windows API Error: denied"},
      {"windows after error", windows, error, MetricStatus::kError, false,
       "Windows API Error: denied"},
      {"windows after stale keeps the data", windows, stale, MetricStatus::kStale, true,
       "Windows API Error: denied"},
      {"windows after unavailable", windows, unavailable, MetricStatus::kStale, false,
       "Windows API Error: denied"},
  };
  const base::WallTime now = base::WallTime{} + 5000ms;
  for (const Case& c : cases) {
    const Snapshot next =
        next_snapshot<GpuMetricsResponse>(base::Unexpected(c.failure), c.previous, now);
    EXPECT_EQ(next.status, c.status) << c.name;
    EXPECT_EQ(next.data.has_value(), c.has_data) << c.name;
    EXPECT_EQ(next.error, c.text) << c.name;
    EXPECT_EQ(next.collected_at_ms, 5000u) << c.name;
  }
  const Snapshot read = next_snapshot<GpuMetricsResponse>(reading, error, now);
  EXPECT_EQ(read, (Snapshot{MetricStatus::kFresh, 5000, reading, std::nullopt}));
  // A clock before 1970 gives 0.
  EXPECT_EQ(next_snapshot<GpuMetricsResponse>(reading, std::nullopt, base::WallTime{} - 1s)
                .collected_at_ms,
            0u);
}

TEST(MetricRecords, WrittenWithEveryKeyInOrder) {
  GpuMetricsResponse gpu;
  gpu.gpu_usage_percent = 40.0f;
  gpu.gpu_temperature_celsius = 61.5f;
  gpu.available_metrics = 9;
  EXPECT_EQ(json::to_text(gpu).value(),
            R"({"gpu_usage_percent":40.0,"gpu_encode_usage_percent":null,)"
            R"("gpu_decode_usage_percent":null,"gpu_temperature_celsius":61.5,)"
            R"("gpu_hotspot_temperature_celsius":null,"gpu_fan_speed_rpm":null,)"
            R"("gpu_memory_usage_percent":null,"gpu_power_usage_watts":null,)"
            R"("gpu_clock_speed_mhz":null,"available_metrics":9})");
  EXPECT_EQ(json::to_text(MonitoringState{}).value(),
            R"({"cpu_enabled":true,"ram_enabled":true,"network_enabled":true,)"
            R"("disk_enabled":true,"gpu_enabled":true,"refresh_interval_secs":0,)"
            R"("metric_intervals":{"cpu_interval_secs":1,"memory_interval_secs":1,)"
            R"("network_interval_secs":2,"storage_interval_secs":3,"gpu_interval_secs":2}})");
  const MetricStreamEvent event{MetricStreamEvent::Variant(
      std::in_place_index<5>,
      MetricSnapshot<GpuMetricsResponse>{MetricStatus::kUnavailable, 7, std::nullopt, "none"})};
  EXPECT_EQ(json::to_text(event).value(),
            R"({"type":"amd_gpu","payload":{"status":"unavailable","collectedAtMs":7,)"
            R"("data":null,"error":"none"}})");
  NetworkInterfaceMetricsResponse infinite;
  infinite.download_mbps = std::numeric_limits<double>::infinity();
  EXPECT_NE(json::to_text(infinite).value().find(R"("download_mbps":null)"), std::string::npos);
}

TEST(ChannelValue, OnlyThePrefixAndADecimalU32) {
  const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
      {"__CHANNEL__:7", 7u},
      {"__CHANNEL__:+42", 42u},
      {"__CHANNEL__:4294967295", 4294967295u},
      {"__CHANNEL__:4294967296", std::nullopt},
      {"__CHANNEL__:", std::nullopt},
      {"__CHANNEL__:-1", std::nullopt},
      {"__CHANNEL__:++1", std::nullopt},
      {"__CHANNEL__:1 ", std::nullopt},
      {"__channel__:1", std::nullopt},
      {"7", std::nullopt},
  };
  for (const auto& [text, id] : cases) EXPECT_EQ(commands::parse_channel_value(text), id) << text;
}

class RuntimeTest : public ::testing::Test {
 protected:
  RuntimeTest() {
    auto state = sim_.system_info().state();
    state.memory_status = windows::MemoryStatus{37, 1000, 900};
    sim_.system_info().set(state);
    sim_.system_info().set_clock(clock_);
    sim_.network_interfaces().set_clock(clock_);
  }

  // A sink that records what it was sent and fails once told to.
  struct Recorder {
    std::shared_ptr<std::vector<std::string>> messages =
        std::make_shared<std::vector<std::string>>();
    std::shared_ptr<bool> failing = std::make_shared<bool>(false);
    StreamSink sink() const {
      return [messages = messages, failing = failing](const std::string& text) {
        if (*failing) return false;
        messages->push_back(text);
        return true;
      };
    }
  };

  windows::sim::SimMachine sim_;
  base::ManualClock clock_;
  MetricsRuntime runtime_{sim_.machine(), clock_};
};

TEST_F(RuntimeTest, TheFirstReadIsTakenOnTheSpotLaterReadsAnswerTheSlot) {
  const auto first = runtime_.latest_memory();
  EXPECT_EQ(first.status, MetricStatus::kFresh);
  EXPECT_EQ(first.data, (MemoryMetricsResponse{37.0f, 900, 1000}));
  EXPECT_EQ(runtime_.memory_slot().publications(), 1u);
  clock_.advance(1s);
  EXPECT_EQ(runtime_.latest_memory(), first);
  runtime_.refresh_memory();
  EXPECT_EQ(runtime_.memory_slot().publications(), 2u);

  const auto nvidia = runtime_.latest_nvidia();
  EXPECT_EQ(nvidia.status, MetricStatus::kUnavailable);
  EXPECT_EQ(nvidia.error, "NVIDIA metrics unavailable: no NVIDIA device available");
  EXPECT_EQ(runtime_.latest_amd().error, "AMD metrics unavailable: No AMD GPUs found");
}

TEST_F(RuntimeTest, MonitoringStateAndRefreshInterval) {
  EXPECT_EQ(runtime_.monitoring_state(), MonitoringState{});
  runtime_.set_enabled(false, true, false, true, false);
  ASSERT_OK(runtime_.set_refresh_interval(5));
  auto zero = runtime_.set_refresh_interval(0);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().reply_body(),
            R"("Monitoring Error: Refresh interval must be greater than 0 seconds")");
  MonitoringState expected;
  expected.cpu_enabled = false;
  expected.network_enabled = false;
  expected.gpu_enabled = false;
  expected.refresh_interval_secs = 5;
  EXPECT_EQ(runtime_.monitoring_state(), expected);
}

TEST_F(RuntimeTest, StreamRefusalsInTheirOrder) {
  Recorder recorder;
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "At least one metric type must be provided"},
      {{"cpu", "memory", "network", "storage", "nvidia_gpu", "amd_gpu", "disk"},
       "Too many metric types requested: 7 (max 6)"},
      {{"CPU"},
       "Unknown metric type: CPU. Valid types: cpu, memory, network, storage, nvidia_gpu, "
       "amd_gpu"},
  };
  for (const auto& [kinds, text] : cases) {
    auto refused = runtime_.start_stream(kinds, recorder.sink());
    ASSERT_FALSE(refused) << text;
    EXPECT_EQ(refused.error(), SystemError::monitoring(text));
  }
  // Repeats count once: seven names, six kinds.
  auto all = runtime_.start_stream(
      {"cpu", "cpu", "memory", "network", "storage", "nvidia_gpu", "amd_gpu"}, recorder.sink());
  ASSERT_OK(all);
  // Ids start at 1, refusals used none.
  EXPECT_EQ(*all, 1u);
  for (std::uint64_t id = 2; id <= kMaxActiveStreams; ++id) {
    auto opened = runtime_.start_stream({"cpu"}, recorder.sink());
    ASSERT_OK(opened);
    EXPECT_EQ(*opened, id);
  }
  EXPECT_EQ(runtime_.listener_count("cpu"), kMaxActiveStreams);
  EXPECT_EQ(runtime_.listener_count("memory"), 1u);
  auto beyond = runtime_.start_stream({"memory"}, recorder.sink());
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error(),
            SystemError::monitoring("Too many active metrics streams: 32 (max 32)"));
  runtime_.stop_stream(1);
  runtime_.stop_stream(1);
  runtime_.stop_stream(999);
  EXPECT_EQ(runtime_.listener_count("memory"), 0u);
  auto reopened = runtime_.start_stream({"memory"}, recorder.sink());
  ASSERT_OK(reopened);
  EXPECT_EQ(*reopened, kMaxActiveStreams + 1);
}

TEST_F(RuntimeTest, AStreamSendsTheHeldSnapshotThenEachPublicationUntilStoppedOrItsChannelFails) {
  runtime_.latest_memory();
  Recorder first, second;
  auto one = runtime_.start_stream({"memory", "amd_gpu"}, first.sink());
  auto two = runtime_.start_stream({"memory"}, second.sink());
  ASSERT_OK(one);
  ASSERT_OK(two);
  ASSERT_EQ(first.messages->size(), 1u);
  EXPECT_TRUE(first.messages->at(0).starts_with(R"({"type":"memory","payload":{"status":"fresh")"))
      << first.messages->at(0);
  runtime_.refresh_amd();
  ASSERT_EQ(first.messages->size(), 2u);
  EXPECT_TRUE(first.messages->at(1).starts_with(R"({"type":"amd_gpu")"));
  EXPECT_EQ(second.messages->size(), 1u);

  // A channel that fails ends its stream and releases its kinds.
  *first.failing = true;
  runtime_.refresh_memory();
  EXPECT_EQ(runtime_.listener_count("amd_gpu"), 0u);
  EXPECT_EQ(runtime_.listener_count("memory"), 1u);
  EXPECT_EQ(second.messages->size(), 2u);

  runtime_.stop_stream(*two);
  runtime_.refresh_memory();
  EXPECT_EQ(second.messages->size(), 2u);
}

}  // namespace
}  // namespace pelmor::live_metrics
