// The polling loops on a virtual clock: when each kind starts a sampling (its jobs record the
// moment they are called), what it publishes while it skips, the GPU hold-off, and the timer
// after a change of the refresh interval.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/log/testing/capture_output.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/virtual_clock.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/live_metrics/runtime.hpp"
#include "support/expect_ok.hpp"

namespace pelmor::live_metrics {
namespace {

using namespace std::chrono_literals;
using core::GpuMetricsError;
using core::MetricStatus;
using core::SystemError;

// When a kind's sampling jobs were called, in milliseconds since the loop started.
class CallTimes {
 public:
  explicit CallTimes(const runtime::VirtualClock& clock)
      : clock_(clock), start_(clock.mono_now()) {}
  std::size_t record() {
    std::lock_guard lock(mutex_);
    times_.push_back(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_.mono_now() - start_).count());
    return times_.size() - 1;
  }
  std::vector<long long> times() const {
    std::lock_guard lock(mutex_);
    return times_;
  }

 private:
  const runtime::VirtualClock& clock_;
  const base::MonoTime start_;
  mutable std::mutex mutex_;
  std::vector<long long> times_;
};

class PollingLoopTest : public ::testing::Test {
 protected:
  PollingLoopTest() {
    sim_.system_info().set_clock(clock_);
    sim_.network_interfaces().set_clock(clock_);
  }
  ~PollingLoopTest() override { rt_.shutdown(); }

  // The runtime over `jobs`; a stream open on `kinds`, so that they are polled.
  void start(MetricJobs jobs, const std::vector<std::string>& kinds) {
    runtime_ = std::make_shared<MetricsRuntime>(sim_.machine(), rt_, std::move(jobs));
    auto stream = runtime_->start_stream(kinds, [](const std::string&) { return true; });
    ASSERT_OK(stream);
  }
  // A memory job whose readings carry the number of the call in their usage.
  SamplingJob<MemoryMetricsResponse> memory_job(std::shared_ptr<CallTimes> calls) {
    return [calls](const JobContext&) -> base::Result<MemoryMetricsResponse, SystemError> {
      const std::size_t call = calls->record();
      return MemoryMetricsResponse{static_cast<float>(call), 900, 1000};
    };
  }

  windows::sim::SimMachine sim_;
  runtime::VirtualClock clock_;
  runtime::Runtime rt_{{.worker_threads = 2,
                        .max_blocking_threads = 4,
                        .virtual_clock = &clock_,
                        .fatal_handler = {}}};
  std::shared_ptr<MetricsRuntime> runtime_;
};

TEST_F(PollingLoopTest, ARefreshIntervalChangedWhileATickIsHandledIsNotLost) {
  auto calls = std::make_shared<CallTimes>(clock_);
  MetricJobs jobs;
  jobs.memory = memory_job(calls);
  ASSERT_NO_FATAL_FAILURE(start(std::move(jobs), {"memory"}));
  // The change arrives inside the tick that publishes the first reading.
  bool changed = false;
  runtime_->memory_slot().subscribe([this, &changed](const auto&) {
    if (std::exchange(changed, true)) return;
    EXPECT_OK(runtime_->set_refresh_interval(5));
  });
  runtime_->start_polling(nullptr);
  clock_.advance(0s);
  clock_.advance(6500ms);
  ASSERT_TRUE(changed);
  // Ticks at 0 and 1 s; the new timer's first tick 25 ms after the change, then every 5 s.
  EXPECT_EQ(calls->times(), (std::vector<long long>{0, 1000, 1025, 6025}));
}

TEST_F(PollingLoopTest, AfterAnIntervalChangeEachKindTicksAfterItsStartOffsetThenEveryPeriod) {
  auto cpu = std::make_shared<CallTimes>(clock_);
  auto memory = std::make_shared<CallTimes>(clock_);
  auto amd = std::make_shared<CallTimes>(clock_);
  MetricJobs jobs;
  jobs.cpu = [cpu](const JobContext&) -> base::Result<CpuMetricsResponse, SystemError> {
    cpu->record();
    return CpuMetricsResponse{};
  };
  jobs.memory = memory_job(memory);
  jobs.amd = [amd](const JobContext&) -> base::Result<GpuMetricsResponse, SystemError> {
    amd->record();
    return GpuMetricsResponse{};
  };
  ASSERT_NO_FATAL_FAILURE(start(std::move(jobs), {"cpu", "memory", "amd_gpu"}));
  runtime_->start_polling(nullptr);
  clock_.advance(0s);
  clock_.advance(500ms);
  // What update_refresh_interval does.
  ASSERT_OK(runtime_->set_refresh_interval(5));
  clock_.advance(10500ms);
  EXPECT_EQ(cpu->times(), (std::vector<long long>{0, 628, 5628, 10628}));
  EXPECT_EQ(memory->times(), (std::vector<long long>{0, 525, 5525, 10525}));
  EXPECT_EQ(amd->times(), (std::vector<long long>{0, 696, 5696, 10696}));
}

TEST_F(PollingLoopTest, TheGpuHoldOffGrowsFrom5To60SecondsAndAReadingResetsIt) {
  // The AMD job's answers, call by call: no adapter, except a transient fault and one reading.
  enum Answer { kNone, kBusy, kReading };
  const std::vector<Answer> answers = {kNone, kNone, kBusy,    kNone, kNone,
                                       kNone, kNone, kReading, kNone, kNone};
  auto calls = std::make_shared<CallTimes>(clock_);
  MetricJobs jobs;
  jobs.amd = [calls, answers](const JobContext&) -> base::Result<GpuMetricsResponse, SystemError> {
    const std::size_t call = calls->record();
    const Answer answer = call < answers.size() ? answers[call] : kNone;
    if (answer == kReading) return GpuMetricsResponse{};
    if (answer == kBusy) {
      return base::Unexpected(SystemError::gpu(GpuMetricsError::transient("AMD", "busy")));
    }
    return base::Unexpected(SystemError::gpu(GpuMetricsError::unavailable("AMD", "none")));
  };
  ASSERT_NO_FATAL_FAILURE(start(std::move(jobs), {"amd_gpu"}));
  // Ticks every second, so each start shows the hold-off to the second.
  ASSERT_OK(runtime_->set_refresh_interval(1));
  runtime_->start_polling(nullptr);
  clock_.advance(0s);
  for (int second = 0; second < 215; ++second) clock_.advance(1s);
  // A result is collected one tick after its start. After "none" collected at 1 s the next start
  // waits 5 s (6), then 10 (17); the transient fault at 18 changes nothing, so the next starts at
  // once; then 20 (39), 40 (80), 60 (141) and 60 (202). The reading collected at 203 ends the
  // wait (203) and brings the hold-off back to 5 s (209).
  EXPECT_EQ(calls->times(), (std::vector<long long>{0, 6000, 17000, 18000, 39000, 80000, 141000,
                                                    202000, 203000, 209000}));
}

TEST_F(PollingLoopTest, ADisabledKindPublishesOneStaleSnapshotAndSamplesNothing) {
  auto calls = std::make_shared<CallTimes>(clock_);
  MetricJobs jobs;
  jobs.memory = memory_job(calls);
  ASSERT_NO_FATAL_FAILURE(start(std::move(jobs), {"memory"}));
  runtime_->start_polling(nullptr);
  clock_.advance(0s);
  clock_.advance(1s);
  ASSERT_EQ(runtime_->memory_slot().publications(), 1u);
  const auto fresh = *runtime_->memory_slot().latest();
  ASSERT_EQ(fresh.status, MetricStatus::kFresh);
  // The reading started at 1 s has finished but is never published.
  ASSERT_EQ(calls->times().size(), 2u);

  log::testing::CaptureOutput capture;
  runtime_->set_enabled(true, false, true, true, true);
  for (int second = 0; second < 4; ++second) clock_.advance(1s);
  EXPECT_EQ(runtime_->memory_slot().publications(), 2u);
  const auto stale = *runtime_->memory_slot().latest();
  EXPECT_EQ(stale.status, MetricStatus::kStale);
  EXPECT_EQ(stale.error, "monitoring disabled");
  EXPECT_EQ(stale.data, fresh.data);
  EXPECT_EQ(stale.collected_at_ms, fresh.collected_at_ms + 1000);
  EXPECT_EQ(calls->times().size(), 2u);
  const auto skipped = capture.find(log::Level::trace, "monitoring disabled, skipping poll");
  ASSERT_EQ(skipped.size(), 4u);
  for (const auto& line : skipped) {
    EXPECT_EQ(line.target, "system_metrics");
    EXPECT_EQ(line.field_text("task"), "system-metrics:memory");
  }

  // Switched on again: the next tick starts a reading, the one after publishes it.
  runtime_->set_enabled(true, true, true, true, true);
  clock_.advance(1s);
  EXPECT_EQ(calls->times(), (std::vector<long long>{0, 1000, 6000}));
  EXPECT_EQ(runtime_->memory_slot().publications(), 2u);
  clock_.advance(1s);
  ASSERT_EQ(runtime_->memory_slot().publications(), 3u);
  EXPECT_EQ(runtime_->memory_slot().latest()->status, MetricStatus::kFresh);
  EXPECT_EQ(runtime_->memory_slot().latest()->data->ram_usage_percent, 2.0f);
}

}  // namespace
}  // namespace pelmor::live_metrics
