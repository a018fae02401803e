/*
 * Checks how readings and failures turn into snapshots and JSON text, and how a MetricsRuntime
 * hands those snapshots to streams, logs and polling loops. The plain tests call the free
 * functions directly; the fixtures build a runtime over a simulated machine and a virtual clock,
 * so time passes when a test advances it. A reading travels from a job through a fetch into
 * next_snapshot, then into the slot of its kind, and from there to the sinks of open streams.
 * Publishing and sending happen apart, so tests wait for the runtime to be idle, or move the
 * clock, before they look at messages or listener counts.
 */
#include "features/live_metrics/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "commands/channel.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/runtime/virtual_clock.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "support/expect_ok.hpp"

namespace pelmor::live_metrics {
namespace {

using namespace std::chrono_literals;
using core::GpuMetricsError;
using core::MetricSnapshot;
using core::MetricStatus;
using core::SystemError;

// The new status depends on both the failure and the snapshot before it. An unavailable GPU stays
// unavailable after nothing or after another unavailable, but turns stale after a reading or an
// error. A backend fault is an error the first time and stale after an error, while a Windows
// failure after an error stays an error. Data is carried over whenever the previous snapshot had
// some, so a stale snapshot may still be without data, as in "unavailable after error".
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
  // The earlier snapshots carry time 1 and this moment is 5000 ms after the epoch, so an expected
  // 5000 shows that a snapshot built from a failure is stamped anew, even where it keeps old data.
  const base::WallTime now = base::WallTime{} + 5000ms;
  for (const Case& c : cases) {
    const Snapshot next =
        next_snapshot<GpuMetricsResponse>(base::Unexpected(c.failure), c.previous, now);
    EXPECT_EQ(next.status, c.status) << c.name;
    EXPECT_EQ(next.data.has_value(), c.has_data) << c.name;
    EXPECT_EQ(next.error, c.text) << c.name;
    EXPECT_EQ(next.collected_at_ms, 5000u) << c.name;
  }
  // A reading gives a fresh snapshot whatever came before: the error text of the previous one is
  // dropped, not carried along.
  const Snapshot read = next_snapshot<GpuMetricsResponse>(reading, error, now);
  EXPECT_EQ(read, (Snapshot{MetricStatus::kFresh, 5000, reading, std::nullopt}));
  // A clock before 1970 gives 0.
  EXPECT_EQ(next_snapshot<GpuMetricsResponse>(reading, std::nullopt, base::WallTime{} - 1s)
                .collected_at_ms,
            0u);
}

// The texts are compared whole, so a renamed, moved or omitted key fails here. A value that was
// not read is written as null and its key stays, and a whole float keeps its fraction: 40 becomes
// 40.0.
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
  // The position in the variant selects the kind, and the expected "type" is its name: index 5
  // must come out as "amd_gpu". Reordering the alternatives would change the tag of this event.
  const MetricStreamEvent event{MetricStreamEvent::Variant(
      std::in_place_index<5>,
      MetricSnapshot<GpuMetricsResponse>{MetricStatus::kUnavailable, 7, std::nullopt, "none"})};
  EXPECT_EQ(json::to_text(event).value(),
            R"({"type":"amd_gpu","payload":{"status":"unavailable","collectedAtMs":7,)"
            R"("data":null,"error":"none"}})");
  // JSON has no infinity, so a rate that is not finite must become null for the text to remain
  // parseable.
  NetworkInterfaceMetricsResponse infinite;
  infinite.download_mbps = std::numeric_limits<double>::infinity();
  EXPECT_NE(json::to_text(infinite).value().find(R"("download_mbps":null)"), std::string::npos);
}

// The prefix is matched with its case, and one leading plus is accepted but not two. 4294967295 is
// the largest 32-bit value; 4294967296 is refused rather than wrapped to 0. A trailing space
// refuses the whole text, so the number must reach to the end.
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
  RuntimeTest() : RuntimeTest(MetricJobs()) {}
  // The simulated memory and the clocks are set before the runtime is built over them. The memory
  // status lists total before free, 1000 then 900, whereas the response lists free before total;
  // that is why tests expect {37.0f, 900, 1000}.
  explicit RuntimeTest(const MetricJobs& jobs) {
    auto state = sim_.system_info().state();
    state.memory_status = windows::MemoryStatus{37, 1000, 900};
    sim_.system_info().set(state);
    sim_.system_info().set_clock(clock_);
    sim_.network_interfaces().set_clock(clock_);
    runtime_ = std::make_shared<MetricsRuntime>(sim_.machine(), rt_, jobs);
  }
  // The destructor body runs before the members are destroyed, so the tasks are shut down while
  // the metrics runtime, the clock and the simulated machine they may use still exist.
  ~RuntimeTest() override { rt_.shutdown(); }

  template <class T>
  T run(asio::awaitable<T> work) {
    return runtime::block_on(rt_, std::move(work));
  }
  // Publishes a new reading and lets the stream forwarders send it.
  template <class T>
  void refresh(SnapshotSlot<T>& slot,
               asio::awaitable<base::Result<T, SystemError>> (MetricsRuntime::*fetch)()) {
    // This does by hand what a polling tick does with a finished result. The fetch leaves the slot
    // alone; publishing is a separate step, and it needs the slot's latest snapshot because a
    // failure is judged against it. The final wait lets a test count messages as soon as this
    // returns.
    auto outcome = run(((*runtime_).*fetch)());
    slot.publish(next_snapshot(std::move(outcome), slot.latest(), clock_.wall_now()));
    rt_.wait_idle();
  }

  // A sink that records what it was sent and fails once told to.
  struct Recorder {
    // Both members are shared pointers so that copies of the sink write to the same list and see
    // the same flag. A test can therefore switch a stream's channel to failing after the stream
    // has been opened. The false returned by the sink is what reports the failure to the runtime.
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

  // The order of these members matters: the runtime takes the address of the clock, so the clock
  // must be built first. Destruction goes the other way round, which removes the metrics runtime
  // before the runtime, clock and machine it was given.
  windows::sim::SimMachine sim_;
  runtime::VirtualClock clock_;
  runtime::Runtime rt_{{.worker_threads = 2, .max_blocking_threads = 4, .virtual_clock = &clock_, .fatal_handler = {}}};
  std::shared_ptr<MetricsRuntime> runtime_;
};

TEST_F(RuntimeTest, TheFirstReadIsTakenOnTheSpotLaterReadsAnswerTheSlot) {
  const auto first = run(runtime_->latest_memory());
  EXPECT_EQ(first.status, MetricStatus::kFresh);
  EXPECT_EQ(first.data, (MemoryMetricsResponse{37.0f, 900, 1000}));
  EXPECT_EQ(runtime_->memory_slot().publications(), 1u);
  clock_.advance(1s);
  // The whole snapshot is compared, including its collection time. A second sampling would carry a
  // time 1000 ms later, so equality shows that the slot answered.
  EXPECT_EQ(run(runtime_->latest_memory()), first);
  refresh(runtime_->memory_slot(), &MetricsRuntime::fetch_memory);
  EXPECT_EQ(runtime_->memory_slot().publications(), 2u);

  const auto nvidia = run(runtime_->latest_nvidia());
  EXPECT_EQ(nvidia.status, MetricStatus::kUnavailable);
  EXPECT_EQ(nvidia.error, "NVIDIA metrics unavailable: no NVIDIA device available");
  EXPECT_EQ(run(runtime_->latest_amd()).error, "AMD metrics unavailable: No AMD GPUs found");
  // Every worker runs on a thread of its own name.
  const auto names = sim_.system_info().thread_names();
  // Just the memory and the two GPU kinds have been read at this point, yet all six names are
  // expected: a worker's thread does not wait for the first reading of its kind.
  for (const char* name : {"metrics-cpu", "metrics-memory", "metrics-network", "metrics-storage",
                           "metrics-gpu-nvidia", "metrics-gpu-amd"}) {
    EXPECT_NE(std::ranges::find(names, name), names.end()) << name;
  }
}

// An interface table that cannot be read is a reading without interfaces, not a failure.
TEST_F(RuntimeTest, AnUnreadableInterfaceTableIsAFreshEmptyNetworkSnapshot) {
  // The failure has to be armed before the read. The network slot is still empty, so
  // latest_network samples at once and meets it.
  sim_.fail_next("network_interfaces.if_table", 5);
  const auto snapshot = run(runtime_->latest_network());
  EXPECT_EQ(snapshot.status, MetricStatus::kFresh);
  EXPECT_EQ(snapshot.data, NetworkMetricsResponse{});
  EXPECT_EQ(snapshot.error, std::nullopt);
}

TEST_F(RuntimeTest, MonitoringStateAndRefreshInterval) {
  EXPECT_EQ(runtime_->monitoring_state(), MonitoringState{});
  runtime_->set_enabled(false, true, false, true, false);
  log::testing::CaptureOutput capture;
  ASSERT_OK(runtime_->set_refresh_interval(5));
  ASSERT_OK(runtime_->set_refresh_interval(5));
  // Only a change is told.
  const auto changes = capture.find(log::Level::info, "Backend monitoring refresh interval");
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].target, "pelmor::features::system::metrics::runtime");
  EXPECT_EQ(changes[0].message, "Backend monitoring refresh interval: 0s -> 5s");
  // Zero is refused with an error and changes nothing: the state compared at the end still holds 5
  // seconds, beside the switches set earlier.
  auto zero = runtime_->set_refresh_interval(0);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().reply_body(),
            R"("Monitoring Error: Refresh interval must be greater than 0 seconds")");
  MonitoringState expected;
  expected.cpu_enabled = false;
  expected.network_enabled = false;
  expected.gpu_enabled = false;
  expected.refresh_interval_secs = 5;
  EXPECT_EQ(runtime_->monitoring_state(), expected);
}

TEST_F(RuntimeTest, StreamRefusalsInTheirOrder) {
  Recorder recorder;
  // The third text depends on the order of the checks. The seven different names include "disk",
  // which is no valid kind, but the count is tested first and so its message wins over the one for
  // an unknown name.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "At least one metric type must be provided"},
      {{"cpu", "memory", "network", "storage", "nvidia_gpu", "amd_gpu", "disk"},
       "Too many metric types requested: 7 (max 6)"},
      {{"CPU"},
       "Unknown metric type: CPU. Valid types: cpu, memory, network, storage, nvidia_gpu, "
       "amd_gpu"},
  };
  for (const auto& [kinds, text] : cases) {
    auto refused = runtime_->start_stream(kinds, recorder.sink());
    ASSERT_FALSE(refused) << text;
    EXPECT_EQ(refused.error(), SystemError::monitoring(text));
  }
  // Repeats count once: seven names, six kinds.
  auto all = runtime_->start_stream(
      {"cpu", "cpu", "memory", "network", "storage", "nvidia_gpu", "amd_gpu"}, recorder.sink());
  ASSERT_OK(all);
  // Ids start at 1, refusals used none.
  EXPECT_EQ(*all, 1u);
  // The first stream has taken id 1 and all six kinds, so 31 more for "cpu" fill the limit of 32.
  // That leaves 32 listeners on the cpu event and one on the memory event. The event name has a
  // double colon; the single-colon form and the bare kind must count 0.
  for (std::uint64_t id = 2; id <= kMaxActiveStreams; ++id) {
    auto opened = runtime_->start_stream({"cpu"}, recorder.sink());
    ASSERT_OK(opened);
    EXPECT_EQ(*opened, id);
  }
  rt_.wait_idle();
  EXPECT_EQ(runtime_->listener_count("system-metrics::cpu"), kMaxActiveStreams);
  EXPECT_EQ(runtime_->listener_count("system-metrics::memory"), 1u);
  EXPECT_EQ(runtime_->listener_count("system-metrics:cpu"), 0u);
  EXPECT_EQ(runtime_->listener_count("cpu"), 0u);
  auto beyond = runtime_->start_stream({"memory"}, recorder.sink());
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error(),
            SystemError::monitoring("Too many active metrics streams: 32 (max 32)"));
  // Stopping the same stream twice, or an id that was never given out, must do nothing. If the
  // repeat released the kinds again, the cpu count would fall below 31.
  runtime_->stop_stream(1);
  runtime_->stop_stream(1);
  runtime_->stop_stream(999);
  rt_.wait_idle();
  EXPECT_EQ(runtime_->listener_count("system-metrics::memory"), 0u);
  EXPECT_EQ(runtime_->listener_count("system-metrics::cpu"), kMaxActiveStreams - 1);
  auto reopened = runtime_->start_stream({"memory"}, recorder.sink());
  ASSERT_OK(reopened);
  // Neither the refused attempt nor the stopped stream gives a number back: after ids 1 to 32 the
  // next stream is 33, so an old id cannot come to mean a new stream.
  EXPECT_EQ(*reopened, kMaxActiveStreams + 1);
}

TEST_F(RuntimeTest, AStreamSendsTheHeldSnapshotThenEachPublicationUntilStoppedOrItsChannelFails) {
  // Filling the memory slot first gives both streams something to send on opening. The first
  // stream also asked for the AMD kind, but that slot is still empty and sends nothing, hence one
  // message and not two.
  run(runtime_->latest_memory());
  Recorder first, second;
  auto one = runtime_->start_stream({"memory", "amd_gpu"}, first.sink());
  auto two = runtime_->start_stream({"memory"}, second.sink());
  ASSERT_OK(one);
  ASSERT_OK(two);
  rt_.wait_idle();
  ASSERT_EQ(first.messages->size(), 1u);
  EXPECT_TRUE(first.messages->at(0).starts_with(R"({"type":"memory","payload":{"status":"fresh")"))
      << first.messages->at(0);
  refresh(runtime_->amd_slot(), &MetricsRuntime::fetch_amd);
  ASSERT_EQ(first.messages->size(), 2u);
  EXPECT_TRUE(first.messages->at(1).starts_with(R"({"type":"amd_gpu")"));
  EXPECT_EQ(second.messages->size(), 1u);

  // A channel that fails ends its stream and releases its kinds.
  *first.failing = true;
  // The sink refuses a memory message, yet the AMD listener disappears as well: a failure ends the
  // whole stream, not just the kind that was being sent. The second stream has its own sink and
  // still gets this reading.
  refresh(runtime_->memory_slot(), &MetricsRuntime::fetch_memory);
  EXPECT_EQ(runtime_->listener_count("system-metrics::gpu-amd"), 0u);
  EXPECT_EQ(runtime_->listener_count("system-metrics::memory"), 1u);
  EXPECT_EQ(second.messages->size(), 2u);

  log::testing::CaptureOutput capture;
  runtime_->stop_stream(*two);
  refresh(runtime_->memory_slot(), &MetricsRuntime::fetch_memory);
  EXPECT_EQ(second.messages->size(), 2u);
  EXPECT_EQ(runtime_->listener_count("system-metrics::memory"), 0u);
  const auto removed = capture.find(log::Level::debug, "Metric stream listener removed");
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].target, "pelmor::features::system::metrics::streaming");
  EXPECT_EQ(removed[0].field_text("event"), "system-metrics::memory");
}

TEST_F(RuntimeTest, ASlowChannelGetsTheNewestSnapshotNotABacklog) {
  run(runtime_->latest_memory());
  // The channel holds its first send until told to go on; meanwhile three readings arrive.
  auto gate = std::make_shared<std::promise<void>>();
  // This promise tells the test that the first send has begun. Without that wait the three
  // readings could be published before the held snapshot was sent, and the expected first message
  // might be skipped.
  auto entered = std::make_shared<std::promise<void>>();
  auto released = gate->get_future().share();
  auto messages = std::make_shared<std::vector<std::string>>();
  auto stream = runtime_->start_stream(
      {"memory"}, [messages, released, entered](const std::string& text) {
        // The list is empty during the first send alone, because the text is added after the wait.
        // This keeps the promise from being set twice, which would throw.
        if (messages->empty()) {
          entered->set_value();
          released.wait();
        }
        messages->push_back(text);
        return true;
      });
  ASSERT_OK(stream);
  entered->get_future().wait();
  for (float load : {40.0f, 50.0f, 60.0f}) {
    runtime_->memory_slot().publish(
        {MetricStatus::kFresh, 1, MemoryMetricsResponse{load, 900, 1000}, std::nullopt});
  }
  // The gate must open before the wait for idleness, since the first send is blocked in the sink
  // until then.
  gate->set_value();
  rt_.wait_idle();
  // The held snapshot, then only the last of the three.
  ASSERT_EQ(messages->size(), 2u);
  EXPECT_NE(messages->at(1).find(R"("ram_usage_percent":60.0)"), std::string::npos)
      << messages->at(1);
  runtime_->stop_stream(*stream);
  rt_.wait_idle();
}

TEST(PollingRules, TickDecisionsIntervalsAndStartOffsets) {
  // The checks have a fixed precedence: a disabled kind is reported as disabled even while window
  // activity also pauses it. After those two, either of the last two arguments being true is
  // enough to keep polling; with both false the kind pauses for want of listeners.
  EXPECT_EQ(snapshot_pause_detail(false, true, true, true), "monitoring disabled");
  EXPECT_EQ(snapshot_pause_detail(true, true, true, true), "polling paused (window activity)");
  EXPECT_EQ(snapshot_pause_detail(true, false, true, false), std::nullopt);
  EXPECT_EQ(snapshot_pause_detail(true, false, false, true), std::nullopt);
  EXPECT_EQ(snapshot_pause_detail(true, false, false, false), "polling paused (no listeners)");

  // The offsets are fixed numbers because the polling loop tests build on them: after a change at
  // 500 ms, the cpu kind first ticks at 500 + 128 = 628 ms.
  const std::pair<const char*, std::chrono::milliseconds> offsets[] = {
      {"cpu", 128ms}, {"memory", 25ms}, {"network", 38ms},
      {"storage", 47ms}, {"nvidia", 195ms}, {"amd", 196ms}};
  for (const auto& [label, offset] : offsets) {
    EXPECT_EQ(poll_start_offset(label, 1s), offset) << label;
  }
  // A refresh interval of 0 leaves the choice to the intervals by kind, and an unknown label gets
  // 2 s. A kind's own interval of 0 is raised to 1 s, so a loop never gets an empty period. Any
  // other refresh interval overrides them, and the largest 32-bit value must pass through without
  // overflowing.
  MonitoringState state;
  EXPECT_EQ(effective_poll_interval(state, "storage"), 3s);
  EXPECT_EQ(effective_poll_interval(state, "amd"), 2s);
  EXPECT_EQ(effective_poll_interval(state, "other"), 2s);
  state.metric_intervals.cpu_interval_secs = 0;
  EXPECT_EQ(effective_poll_interval(state, "cpu"), 1s);
  state.refresh_interval_secs = 4294967295u;
  EXPECT_EQ(effective_poll_interval(state, "memory"), std::chrono::seconds(4294967295u));
}

TEST_F(RuntimeTest, APolledKindPublishesOneTickLaterAndPausesOnceAfterTheGrace) {
  Recorder recorder;
  auto stream = runtime_->start_stream({"memory"}, recorder.sink());
  ASSERT_OK(stream);
  runtime_->start_polling(nullptr);
  clock_.advance(0s);
  // The first tick only starts an update; its reading is published at the next one.
  EXPECT_EQ(runtime_->memory_slot().publications(), 0u);
  clock_.advance(1s);
  ASSERT_EQ(runtime_->memory_slot().publications(), 1u);
  EXPECT_EQ(runtime_->memory_slot().latest()->status, MetricStatus::kFresh);
  // The storage kind has no listener: nothing of it is read.
  EXPECT_EQ(runtime_->storage_slot().publications(), 0u);
  runtime_->stop_stream(*stream);
  // Last seen at 1 s: polled at 2 s (within the grace), paused at 3 s with one stale snapshot.
  clock_.advance(1s);
  EXPECT_EQ(runtime_->memory_slot().publications(), 2u);
  EXPECT_EQ(runtime_->memory_slot().latest()->status, MetricStatus::kFresh);
  clock_.advance(1s);
  ASSERT_EQ(runtime_->memory_slot().publications(), 3u);
  EXPECT_EQ(runtime_->memory_slot().latest()->status, MetricStatus::kStale);
  EXPECT_EQ(runtime_->memory_slot().latest()->error, "polling paused (no listeners)");
  // Five more paused ticks must add nothing; the pause is announced by a single stale snapshot,
  // not by one per tick.
  clock_.advance(5s);
  EXPECT_EQ(runtime_->memory_slot().publications(), 3u);
}

TEST_F(RuntimeTest, WindowActivityHoldsPollingUntil350MsAfterTheLastEvent) {
  // Events arrive at 0, 100 and 200 ms, and the loop leaves the clock at 300. The last event holds
  // polling until 200 + 350 = 550 ms, so 549 is still paused and 550 is not. Had later events not
  // extended the pause, it would have ended at 350.
  for (int i = 0; i < 3; ++i) {
    runtime_->pause_for_window_activity(kWindowActivityPause);
    EXPECT_TRUE(runtime_->window_activity_paused());
    clock_.advance(100ms);
  }
  clock_.advance(249ms);
  EXPECT_TRUE(runtime_->window_activity_paused());
  clock_.advance(1ms);
  EXPECT_FALSE(runtime_->window_activity_paused());
}

// GPU jobs of both vendors that answer a reading on their first call and take 5 s on the next.
MetricJobs nvidia_then_slow() {
  MetricJobs jobs;
  // Calling this once per vendor gives each its own counter, so a reading from one does not use up
  // the quick first answer of the other. The counter is shared by pointer so that copies of a job
  // go on counting together.
  const auto job = [] {
    auto calls = std::make_shared<std::atomic<int>>(0);
    return [calls](const JobContext& context) -> base::Result<GpuMetricsResponse, SystemError> {
      if (calls->fetch_add(1) > 0) context.sleep_for(5s);
      GpuMetricsResponse response;
      response.gpu_usage_percent = 12.5f;
      response.gpu_clock_speed_mhz = 1710;
      response.available_metrics = 0x101;
      return response;
    };
  };
  jobs.nvidia = job();
  jobs.amd = job();
  return jobs;
}

class NvidiaFetchTest : public RuntimeTest {
 protected:
  NvidiaFetchTest() : RuntimeTest(nvidia_then_slow()) {}

  // A slow job's wait runs on a thread of its own while the test moves the clock.
  base::Result<GpuMetricsResponse, SystemError> fetch_while_the_clock_runs(
      asio::awaitable<base::Result<GpuMetricsResponse, SystemError>> (MetricsRuntime::*fetch)()) {
    std::optional<base::Result<GpuMetricsResponse, SystemError>> outcome;
    std::atomic<bool> done{false};
    // The fetch blocks its caller until the result is there, and the job's limit passes only when
    // the clock moves, so one thread cannot do both. With steps of 500 ms the 2 s limit takes
    // about four of them, well before the job's 5 s sleep is over. The outcome is read after the
    // join, when the other thread has finished writing it.
    std::thread waiter([&] {
      outcome.emplace(run(((*runtime_).*fetch)()));
      done = true;
    });
    while (!done) {
      clock_.advance(500ms);
      std::this_thread::sleep_for(1ms);
    }
    waiter.join();
    // The abandoned job sleeps on; its thread is done before the fixture ends.
    clock_.advance(5s);
    return std::move(*outcome);
  }
};

TEST_F(NvidiaFetchTest, AReadingIsSummedUpAndATimedOutJobIsTheVendorsFault) {
  log::testing::CaptureOutput capture;
  auto reading = run(runtime_->fetch_nvidia());
  ASSERT_OK(reading);
  const auto refreshed = capture.find(log::Level::debug, "NVIDIA GPU metrics refreshed");
  ASSERT_EQ(refreshed.size(), 1u);
  EXPECT_EQ(refreshed[0].target, "pelmor::features::system::graphics::metrics_nvidia");
  // Values that were read appear with their units and the others as N/A. The duration below is
  // zero because nothing moves the virtual clock during this first, quick fetch.
  EXPECT_EQ(refreshed[0].field_text("metrics"),
            "usage: 12.5%, temp: N/A, fan: N/A, memory: N/A, power: N/A, clock: 1710MHz");
  // A duration with its unit.
  EXPECT_EQ(refreshed[0].field_text("duration"), "0ns");

  const auto late = fetch_while_the_clock_runs(&MetricsRuntime::fetch_nvidia);
  ASSERT_FALSE(late);
  // The worker's own error is a monitoring error; the fetch returns it wrapped as a backend fault
  // of the vendor, with the full inner text as detail. The log line keeps the unwrapped error in
  // its debug form, so the two are compared with different values.
  EXPECT_EQ(late.error(), SystemError::gpu(core::GpuMetricsError::backend_fault(
                              "NVIDIA", "Monitoring Error: gpu-nvidia worker timed out after 2s")));
  const auto failed = capture.find(log::Level::error, "Failed to get NVIDIA GPU metrics");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].target, "pelmor::features::system::graphics::metrics_nvidia");
  EXPECT_EQ(failed[0].field_text("err"),
            SystemError::monitoring("gpu-nvidia worker timed out after 2s").debug());
}

TEST_F(NvidiaFetchTest, AnAmdReadingIsLoggedWithItsBitsAndATimedOutJobIsTheVendorsFault) {
  log::testing::CaptureOutput capture;
  ASSERT_OK(run(runtime_->fetch_amd()));
  const auto refreshed = capture.find(log::Level::debug, "AMD GPU metrics refreshed");
  ASSERT_EQ(refreshed.size(), 1u);
  EXPECT_EQ(refreshed[0].target, "pelmor::features::system::graphics::metrics_amd");
  EXPECT_EQ(refreshed[0].field_text("available_metrics"), "0x101");
  // Unlike the summary line of the other vendor, this one logs optional values as they are,
  // "Some(12.5)" or "None", and the mask of available metrics in hexadecimal.
  EXPECT_EQ(refreshed[0].field_text("usage"), "Some(12.5)");
  EXPECT_EQ(refreshed[0].field_text("temperature"), "None");

  const auto late = fetch_while_the_clock_runs(&MetricsRuntime::fetch_amd);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), SystemError::gpu(core::GpuMetricsError::backend_fault(
                              "AMD", "Monitoring Error: gpu-amd worker timed out after 2s")));
  const auto failed = capture.find(log::Level::error, "Failed to get AMD GPU metrics");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].target, "pelmor::features::system::graphics::metrics_amd");
  EXPECT_EQ(failed[0].field_text("err"),
            SystemError::monitoring("gpu-amd worker timed out after 2s").debug());
}

// A processor job that hangs for 7 s.
MetricJobs hanging_cpu() {
  MetricJobs jobs;
  auto calls = std::make_shared<std::atomic<int>>(0);
  jobs.cpu = [calls](const JobContext& context) -> base::Result<CpuMetricsResponse, SystemError> {
    // Just the first call hangs; a later one answers at once, which lets the test tell a recovered
    // worker from one that is still stuck.
    if (calls->fetch_add(1) == 0) context.sleep_for(7s);
    CpuMetricsResponse response;
    response.cpu_usage_percent = 12.0f;
    return response;
  };
  return jobs;
}

class HungJobTest : public RuntimeTest {
 protected:
  HungJobTest() : RuntimeTest(hanging_cpu()) {}
};

TEST_F(HungJobTest, AHungJobIsAbandonedAfterTheUpdateLimitAndANewThreadTakesOver) {
  Recorder recorder;
  ASSERT_OK(runtime_->start_stream({"cpu"}, recorder.sink()));
  runtime_->start_polling(nullptr);
  // Nine steps of one second take the clock to 9 s, past the worker's 2 s limit, the limit of the
  // whole update and the 7 s hang.
  for (int second = 0; second <= 8; ++second) clock_.advance(1s);
  const auto& messages = *recorder.messages;
  const auto has = [&](std::string_view text) {
    return std::ranges::any_of(messages,
                               [&](const std::string& m) { return m.find(text) != m.npos; });
  };
  // Two limits show up in the stream: the worker's own timeout and the later one for the whole
  // update. The messages are searched for both texts instead of being counted, but the last must
  // be fresh, proving that the kind recovered.
  EXPECT_TRUE(has("Monitoring Error: cpu worker timed out after 2s"));
  EXPECT_TRUE(has("metric update timed out"));
  ASSERT_FALSE(messages.empty());
  EXPECT_TRUE(messages.back().find(R"("status":"fresh")") != std::string::npos) << messages.back();
  const auto names = sim_.system_info().thread_names();
  // The same thread name is expected twice: once for the thread left with the hung job and once
  // for its replacement.
  EXPECT_EQ(std::ranges::count(names, std::string("metrics-cpu")), 2);
}

}  // namespace
}  // namespace pelmor::live_metrics
