// The span of each kind's fetch: the lines a fetch logs itself and those of its submission carry
// it, on whichever of the runtime's threads the fetch goes on after its wait.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log/log.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/runtime/virtual_clock.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/live_metrics/runtime.hpp"
#include "support/thread_stop.hpp"

namespace pelmor::live_metrics {
namespace {

using namespace std::chrono_literals;
using log::testing::CapturedEvent;
using log::testing::CaptureOutput;

constexpr std::string_view kFetchSpanTarget = "pelmor::features::system::metrics::sources";

// Lets every stopped thread go when a case ends, also when it ends early, so the runtime and
// the workers can end.
struct FetchSpanRelease {
  std::vector<pelmor::testing::ThreadStop*> stops;
  ~FetchSpanRelease() {
    for (pelmor::testing::ThreadStop* stop : stops) stop->released.set();
  }
};

// What one kind's job does: stop on the test's `stop`, or sleep on the runtime's clock for
// longer than any fetch waits.
struct FetchSpanJob {
  bool sleep = false;
  pelmor::testing::ThreadStop stop;
  void run(const JobContext& context) {
    if (sleep) {
      context.sleep_for(10s);
    } else {
      stop.hold();
    }
  }
};

template <class T, SamplingJob<T> MetricJobs::*Member>
void fetch_span_install(MetricJobs& jobs, std::shared_ptr<FetchSpanJob> job) {
  jobs.*Member = [job](const JobContext& context) -> base::Result<T, core::SystemError> {
    job->run(context);
    return T{};
  };
}

// Runs one fetch as a task; says when it is done, after a line of its own outside the fetch.
struct FetchSpanRun {
  pelmor::testing::ThreadFlag done;
  bool read = false;
};

template <class T, asio::awaitable<base::Result<T, core::SystemError>> (MetricsRuntime::*Fetch)()>
asio::awaitable<void> fetch_span_fetch(MetricsRuntime* metrics, std::shared_ptr<FetchSpanRun> run) {
  auto outcome = co_await ((*metrics).*Fetch)();
  run->read = outcome.has_value();
  PELMOR_LOG_DEBUG("pelmor::tests", "after the fetch");
  run->done.set();
}

// Holds the runtime thread that takes it until `stop` is released.
asio::awaitable<void> fetch_span_hold_thread(pelmor::testing::ThreadStop* stop) {
  stop->hold();
  co_return;
}

struct FetchSpanCase {
  const char* span;
  const char* worker;
  // The fetch's own line after a reading, its own line when the worker fails it; none when it
  // logs none.
  const char* refreshed;
  const char* failed;
  std::chrono::seconds timeout;
  void (*install)(MetricJobs&, std::shared_ptr<FetchSpanJob>);
  asio::awaitable<void> (*fetch)(MetricsRuntime*, std::shared_ptr<FetchSpanRun>);
};

const FetchSpanCase kFetchSpanCases[] = {
    {"fetch_cpu_metrics_response", "cpu", "CPU metrics refreshed", nullptr, 2s,
     &fetch_span_install<CpuMetricsResponse, &MetricJobs::cpu>,
     &fetch_span_fetch<CpuMetricsResponse, &MetricsRuntime::fetch_cpu>},
    {"fetch_memory_metrics_response", "memory", "Memory metrics refreshed", nullptr, 1s,
     &fetch_span_install<MemoryMetricsResponse, &MetricJobs::memory>,
     &fetch_span_fetch<MemoryMetricsResponse, &MetricsRuntime::fetch_memory>},
    {"fetch_network_metrics_response", "network", nullptr, nullptr, 2s,
     &fetch_span_install<NetworkMetricsResponse, &MetricJobs::network>,
     &fetch_span_fetch<NetworkMetricsResponse, &MetricsRuntime::fetch_network>},
    {"fetch_storage_metrics_response", "storage", nullptr, nullptr, 3s,
     &fetch_span_install<StorageMetricsResponse, &MetricJobs::storage>,
     &fetch_span_fetch<StorageMetricsResponse, &MetricsRuntime::fetch_storage>},
    {"fetch_nvidia_metrics_response", "gpu-nvidia", "NVIDIA GPU metrics refreshed",
     "Failed to get NVIDIA GPU metrics", 2s,
     &fetch_span_install<GpuMetricsResponse, &MetricJobs::nvidia>,
     &fetch_span_fetch<GpuMetricsResponse, &MetricsRuntime::fetch_nvidia>},
    {"fetch_amd_metrics_response", "gpu-amd", "AMD GPU metrics refreshed",
     "Failed to get AMD GPU metrics", 2s, &fetch_span_install<GpuMetricsResponse, &MetricJobs::amd>,
     &fetch_span_fetch<GpuMetricsResponse, &MetricsRuntime::fetch_amd>},
};

class FetchSpanTest : public ::testing::Test {
 protected:
  FetchSpanTest() {
    MetricJobs jobs;
    for (const FetchSpanCase& c : kFetchSpanCases) {
      jobs_.push_back(std::make_shared<FetchSpanJob>());
      c.install(jobs, jobs_.back());
    }
    metrics_ = std::make_shared<MetricsRuntime>(sim_.machine(), rt_, std::move(jobs));
  }
  ~FetchSpanTest() override {
    // Lets every sleeping job run out before the workers go.
    clock_.advance(10s);
    metrics_.reset();
    rt_.shutdown();
  }

  // The one line of `worker` with `message` that has `field`.
  static std::optional<CapturedEvent> line(const CaptureOutput& capture, std::string_view message,
                                           std::string_view worker, std::string_view field) {
    std::optional<CapturedEvent> found;
    for (const CapturedEvent& event : capture.events()) {
      if (event.message != message || event.field_text("worker") != worker) continue;
      if (event.field(field) == nullptr) continue;
      EXPECT_FALSE(found) << message << " logged twice";
      found = event;
    }
    return found;
  }
  static std::optional<CapturedEvent> line(const CaptureOutput& capture, std::string_view message) {
    std::optional<CapturedEvent> found;
    for (const CapturedEvent& event : capture.events()) {
      if (event.message != message) continue;
      EXPECT_FALSE(found) << message << " logged twice";
      found = event;
    }
    return found;
  }

  // The event's innermost span is the fetch's: DEBUG, of the sources' target, without fields.
  static void expect_in_fetch_span(const std::optional<CapturedEvent>& event,
                                   const FetchSpanCase& c, std::string_view what) {
    ASSERT_TRUE(event) << c.span << ": no " << what;
    ASSERT_FALSE(event->spans.empty()) << c.span << ": " << what << " carries no span";
    const log::testing::CapturedSpan& span = event->spans.back();
    EXPECT_EQ(span.name, c.span) << what;
    EXPECT_EQ(span.target, kFetchSpanTarget) << c.span;
    EXPECT_EQ(span.level, log::Level::debug) << c.span;
    EXPECT_TRUE(span.fields.empty()) << c.span;
  }

  // The fetch's span opened and closed once each, and nothing after the fetch carries it.
  static void expect_span_closed(const CaptureOutput& capture, const FetchSpanCase& c) {
    std::size_t opened = 0, closed = 0;
    for (const auto& edge : capture.span_edges()) {
      if (edge.span.name != c.span) continue;
      ++(edge.opened ? opened : closed);
    }
    EXPECT_EQ(opened, 1u) << c.span;
    EXPECT_EQ(closed, 1u) << c.span;
    const auto after = line(capture, "after the fetch");
    ASSERT_TRUE(after) << c.span;
    EXPECT_FALSE(after->in_span(c.span)) << "the span is left on the thread";
  }

  windows::sim::SimMachine sim_;
  runtime::VirtualClock clock_;
  runtime::Runtime rt_{{.worker_threads = 2,
                        .max_blocking_threads = 4,
                        .virtual_clock = &clock_,
                        .fatal_handler = {}}};
  std::vector<std::shared_ptr<FetchSpanJob>> jobs_;
  std::shared_ptr<MetricsRuntime> metrics_;
};

// The runtime has two threads. One is held while the fetch starts, so it starts on the other;
// that one is held while the job answers, so the fetch goes on on the first.
TEST_F(FetchSpanTest, AFetchsLinesCarryItsSpanAlsoAfterItGoesOnOnAnotherThread) {
  for (std::size_t i = 0; i < std::size(kFetchSpanCases); ++i) {
    const FetchSpanCase& c = kFetchSpanCases[i];
    FetchSpanJob& job = *jobs_[i];
    pelmor::testing::ThreadStop first_thread, second_thread;
    const FetchSpanRelease release{{&first_thread, &second_thread, &job.stop}};
    auto run = std::make_shared<FetchSpanRun>();
    CaptureOutput capture;

    runtime::spawn(rt_, fetch_span_hold_thread(&first_thread));
    first_thread.reached.wait();
    runtime::spawn(rt_, c.fetch(metrics_.get(), run));
    job.stop.reached.wait();
    runtime::spawn(rt_, fetch_span_hold_thread(&second_thread));
    second_thread.reached.wait();
    first_thread.released.set();
    job.stop.released.set();
    run->done.wait();
    second_thread.released.set();
    rt_.wait_idle();

    EXPECT_TRUE(run->read) << c.span;
    const auto submitted = line(capture, "Submitting job", c.worker, "job_id");
    const auto completed = line(capture, "Job completed", c.worker, "job_id");
    expect_in_fetch_span(submitted, c, "Submitting job");
    expect_in_fetch_span(completed, c, "Job completed");
    ASSERT_TRUE(submitted && completed);
    EXPECT_NE(completed->thread_id, submitted->thread_id)
        << c.span << ": the fetch went on on the thread it started on";
    if (c.refreshed) {
      const auto refreshed = line(capture, c.refreshed);
      expect_in_fetch_span(refreshed, c, c.refreshed);
      ASSERT_TRUE(refreshed);
      EXPECT_EQ(refreshed->thread_id, completed->thread_id) << c.span;
    }
    expect_span_closed(capture, c);
  }
}

// A job that answers too late: the time-out warning, and a graphics fetch's own error line,
// are logged inside the fetch's span.
TEST_F(FetchSpanTest, ATimedOutFetchWarnsInsideItsSpan) {
  for (std::size_t i = 0; i < std::size(kFetchSpanCases); ++i) {
    const FetchSpanCase& c = kFetchSpanCases[i];
    jobs_[i]->sleep = true;
    auto run = std::make_shared<FetchSpanRun>();
    CaptureOutput capture;

    runtime::spawn(rt_, c.fetch(metrics_.get(), run));
    clock_.advance(c.timeout);
    run->done.wait();

    EXPECT_FALSE(run->read) << c.span;
    const auto timed_out = line(capture, "Job timed out", c.worker, "job_id");
    expect_in_fetch_span(timed_out, c, "Job timed out");
    if (timed_out) {
      EXPECT_EQ(timed_out->level, log::Level::warn);
    }
    if (c.failed) {
      const auto failed = line(capture, c.failed);
      expect_in_fetch_span(failed, c, c.failed);
      if (failed) {
        EXPECT_EQ(failed->level, log::Level::error);
      }
    }
    expect_span_closed(capture, c);
    // The job runs out before the next case.
    clock_.advance(10s);
  }
}

}  // namespace
}  // namespace pelmor::live_metrics
