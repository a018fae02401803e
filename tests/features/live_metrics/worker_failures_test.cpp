// How a reading fails when its collector worker does: a job that throws, a worker whose thread
// is gone or was forgotten at the wrong moment, the per-kind time-outs, and the job numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/log/dispatch.hpp"
#include "core/log/output.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/runtime/virtual_clock.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/live_metrics/runtime.hpp"
#include "support/expect_ok.hpp"

namespace pelmor::live_metrics {
namespace {

using namespace std::chrono_literals;
using MetricFailure = core::SystemError;

// Holds the first thread that logs `message` for worker `label` inside the log call until the
// test lets it go: the one seam that stops a worker or a submission between two of its steps.
// The held thread is let go at the latest when this goes, before the output is detached.
class LogLineHold {
 public:
  LogLineHold(std::string message, std::string label, log::Level level)
      : output_(std::make_shared<Output>(std::move(message), std::move(label))),
        attachment_(log::attach(output_, level)) {}
  ~LogLineHold() {
    output_->release();
    attachment_.detach();
  }
  LogLineHold(const LogLineHold&) = delete;
  LogLineHold& operator=(const LogLineHold&) = delete;

  // Real time, bounded: the held thread gets there on its own.
  bool wait_until_holding() { return output_->wait_until_holding(); }
  void release() { output_->release(); }

 private:
  class Output final : public log::Output {
   public:
    Output(std::string message, std::string label)
        : message_(std::move(message)), label_(std::move(label)) {}

    void write(const log::Event& event) override {
      if (event.message != message_) return;
      bool ours = false;
      for (const log::Field& field : event.fields) {
        if (field.key == "worker" && field.value.text() == label_) ours = true;
      }
      if (!ours) return;
      std::unique_lock lock(mutex_);
      if (used_) return;
      used_ = true;
      holding_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
      holding_ = false;
    }
    bool wait_until_holding() {
      std::unique_lock lock(mutex_);
      return changed_.wait_for(lock, 10s, [this] { return holding_; });
    }
    void release() {
      {
        std::lock_guard lock(mutex_);
        released_ = true;
      }
      changed_.notify_all();
    }

   private:
    const std::string message_;
    const std::string label_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool used_ = false;
    bool holding_ = false;
    bool released_ = false;
  };

  std::shared_ptr<Output> output_;
  log::Attachment attachment_;
};

// A thread's identity as text, so that jobs can tell which thread ran them.
std::string worker_failures_thread_id() {
  std::ostringstream text;
  text << std::this_thread::get_id();
  return text.str();
}

CpuMetricsResponse worker_failures_cpu_reading(float usage) {
  CpuMetricsResponse response;
  response.cpu_usage_percent = usage;
  return response;
}

class CollectorWorkerFailures : public ::testing::Test {
 protected:
  ~CollectorWorkerFailures() override {
    // Lets every abandoned job run out before the workers go.
    clock_.advance(10s);
    metrics_.reset();
    rt_.shutdown();
  }

  void start(MetricJobs jobs) {
    metrics_ = std::make_shared<MetricsRuntime>(sim_.machine(), rt_, std::move(jobs));
  }

  // Runs one reading as a task and moves the clock by `span` meanwhile; the reading must be
  // over by then.
  template <class T>
  base::Result<T, MetricFailure> read(
      asio::awaitable<base::Result<T, MetricFailure>> (MetricsRuntime::*fetch)(),
      std::chrono::nanoseconds span = 0s) {
    std::optional<base::Result<T, MetricFailure>> outcome;
    auto handle = runtime::spawn(rt_, keep_reading(((*metrics_).*fetch)(), &outcome));
    clock_.advance(span);
    rt_.wait_idle();
    EXPECT_TRUE(handle.finished()) << "the reading still waits";
    if (!outcome) return base::Unexpected(MetricFailure::monitoring("no outcome"));
    return std::move(*outcome);
  }

  template <class T>
  static asio::awaitable<void> keep_reading(asio::awaitable<T> work, std::optional<T>* out) {
    out->emplace(co_await std::move(work));
  }

  // The job numbers of the submissions to `label`, in order.
  static std::vector<std::string> job_ids(const log::testing::CaptureOutput& capture,
                                          std::string_view label) {
    std::vector<std::string> ids;
    for (const auto& event : capture.find(log::Level::trace, "Submitting job")) {
      if (event.field_text("worker") == label) ids.push_back(event.field_text("job_id").value());
    }
    return ids;
  }

  static std::size_t lines(const log::testing::CaptureOutput& capture, log::Level level,
                           std::string_view message, std::string_view label) {
    std::size_t count = 0;
    for (const auto& event : capture.find(level, message)) {
      if (event.message == message && event.field_text("worker") == label) ++count;
    }
    return count;
  }

  long threads_named(std::string_view name) const {
    const auto names = sim_.system_info().thread_names();
    return std::ranges::count(names, std::string(name));
  }

  windows::sim::SimMachine sim_;
  runtime::VirtualClock clock_;
  runtime::Runtime rt_{{.worker_threads = 2,
                        .max_blocking_threads = 4,
                        .virtual_clock = &clock_,
                        .fatal_handler = {}}};
  std::shared_ptr<MetricsRuntime> metrics_;
};

// The submitter waits while the job throws: its answer is lost, the worker is forgotten, and the
// next reading starts a new thread of its own, with no restart line since nothing was left in
// the worker to restart.
TEST_F(CollectorWorkerFailures, AThrowingJobLosesItsAnswerAndTheNextReadingRunsOnANewThread) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto ran_on = std::make_shared<std::vector<std::string>>();
  MetricJobs jobs;
  jobs.cpu = [calls, ran_on](const JobContext&) -> base::Result<CpuMetricsResponse, MetricFailure> {
    ran_on->push_back(worker_failures_thread_id());
    if (calls->fetch_add(1) == 0) throw std::runtime_error("counter driver went away");
    return worker_failures_cpu_reading(12.0f);
  };
  start(std::move(jobs));
  log::testing::CaptureOutput capture;

  const auto lost = read(&MetricsRuntime::fetch_cpu);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error(), MetricFailure::monitoring("cpu worker response lost"));
  EXPECT_EQ(lost.error().display(), "Monitoring Error: cpu worker response lost");
  const auto closed = capture.find(log::Level::warn, "Job response channel closed");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].field_text("worker"), "cpu");
  EXPECT_EQ(closed[0].field_text("job_id"), "0");
  EXPECT_EQ(lines(capture, log::Level::debug, "Worker reset, will respawn on next job", "cpu"), 1u);

  const auto next = read(&MetricsRuntime::fetch_cpu);
  ASSERT_OK(next);
  EXPECT_EQ(next->cpu_usage_percent, 12.0f);
  ASSERT_EQ(ran_on->size(), 2u);
  EXPECT_NE((*ran_on)[0], (*ran_on)[1]);
  EXPECT_EQ(threads_named("metrics-cpu"), 2);
  EXPECT_EQ(lines(capture, log::Level::debug, "Worker spawned successfully", "cpu"), 1u);
  EXPECT_EQ(
      lines(capture, log::Level::debug, "Worker thread finished unexpectedly, restarting", "cpu"),
      0u);
  // The numbers go on across the new thread.
  EXPECT_EQ(job_ids(capture, "cpu"), (std::vector<std::string>{"0", "1"}));
}

// The job throws after its submitter gave up waiting: nobody forgets the worker, its ended thread
// stays in it, and the worker check finds it ended and restarts it; the reading after that runs
// on the new thread.
TEST_F(CollectorWorkerFailures, AThreadThatEndedUnseenIsRestartedByTheWorkerCheck) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  MetricJobs jobs;
  jobs.cpu = [calls](const JobContext& context) -> base::Result<CpuMetricsResponse, MetricFailure> {
    if (calls->fetch_add(1) == 0) {
      context.sleep_for(2500ms);
      throw std::runtime_error("counter driver went away");
    }
    return worker_failures_cpu_reading(30.0f);
  };
  start(std::move(jobs));
  log::testing::CaptureOutput capture;

  const auto late = read(&MetricsRuntime::fetch_cpu, 3s);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), MetricFailure::monitoring("cpu worker timed out after 2s"));
  EXPECT_EQ(lines(capture, log::Level::debug, "Worker reset, will respawn on next job", "cpu"), 0u);

  // The thread ends on its own after its last log line; the worker check that every reading
  // makes first restarts it once it has (and does nothing before).
  const auto restarted = [&] {
    return lines(capture, log::Level::debug, "Worker thread finished unexpectedly, restarting",
                 "cpu");
  };
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (restarted() == 0 && std::chrono::steady_clock::now() < until) {
    metrics_->cpu_worker().ensure();
    std::this_thread::yield();
  }
  EXPECT_EQ(restarted(), 1u);
  EXPECT_EQ(lines(capture, log::Level::debug, "Worker thread shutting down", "cpu"), 1u);

  const auto next = read(&MetricsRuntime::fetch_cpu);
  ASSERT_OK(next);
  EXPECT_EQ(next->cpu_usage_percent, 30.0f);
  EXPECT_EQ(restarted(), 1u);
  EXPECT_EQ(lines(capture, log::Level::debug, "Worker spawned successfully", "cpu"), 1u);
  EXPECT_EQ(threads_named("metrics-cpu"), 2);
}

// The thread has closed its queue and not yet ended when a reading comes: the send fails, the
// worker is forgotten, the job is not sent again, and the reading after it gets a new thread.
TEST_F(CollectorWorkerFailures, ASendToAThreadThatIsEndingIsWorkerUnavailable) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  MetricJobs jobs;
  jobs.network =
      [calls](const JobContext& context) -> base::Result<NetworkMetricsResponse, MetricFailure> {
    if (calls->fetch_add(1) == 0) {
      context.sleep_for(2500ms);
      throw std::runtime_error("interface table went away");
    }
    return NetworkMetricsResponse{};
  };
  start(std::move(jobs));
  LogLineHold hold("Worker thread shutting down", "network", log::Level::debug);
  log::testing::CaptureOutput capture;

  ASSERT_FALSE(read(&MetricsRuntime::fetch_network, 3s));
  ASSERT_TRUE(hold.wait_until_holding());
  const auto unavailable = read(&MetricsRuntime::fetch_network);
  hold.release();
  ASSERT_FALSE(unavailable);
  EXPECT_EQ(unavailable.error(), MetricFailure::monitoring("network worker unavailable"));
  EXPECT_EQ(unavailable.error().display(), "Monitoring Error: network worker unavailable");
  EXPECT_EQ(lines(capture, log::Level::warn, "Worker channel closed, resetting", "network"), 1u);
  EXPECT_EQ(lines(capture, log::Level::debug, "Worker reset, will respawn on next job", "network"),
            1u);
  EXPECT_EQ(calls->load(), 1) << "the refused job ran";

  ASSERT_OK(read(&MetricsRuntime::fetch_network));
  EXPECT_EQ(calls->load(), 2);
  EXPECT_EQ(threads_named("metrics-network"), 2);
}

// Another caller forgets the worker between the reading's worker check and its send: the reading
// fails as not available, without a warning and without forgetting the worker once more.
TEST_F(CollectorWorkerFailures, AResetBetweenTheCheckAndTheSendIsWorkerNotAvailable) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  MetricJobs jobs;
  jobs.storage = [calls](const JobContext&) -> base::Result<StorageMetricsResponse, MetricFailure> {
    calls->fetch_add(1);
    return StorageMetricsResponse{};
  };
  start(std::move(jobs));
  LogLineHold hold("Submitting job", "storage", log::Level::trace);
  log::testing::CaptureOutput capture;

  std::optional<base::Result<StorageMetricsResponse, MetricFailure>> outcome;
  auto handle = runtime::spawn(rt_, keep_reading(metrics_->fetch_storage(), &outcome));
  ASSERT_TRUE(hold.wait_until_holding());
  metrics_->storage_worker().reset();
  hold.release();
  clock_.advance(0s);
  rt_.wait_idle();
  ASSERT_TRUE(handle.finished());
  ASSERT_TRUE(outcome && !*outcome);
  EXPECT_EQ(outcome->error(), MetricFailure::monitoring("storage worker not available"));
  EXPECT_EQ(outcome->error().display(), "Monitoring Error: storage worker not available");
  EXPECT_EQ(calls->load(), 0);
  EXPECT_TRUE(capture.events(log::Level::warn).empty());
  // The test's own reset, and none from the reading.
  EXPECT_EQ(lines(capture, log::Level::debug, "Worker reset, will respawn on next job", "storage"),
            1u);

  ASSERT_OK(read(&MetricsRuntime::fetch_storage));
  EXPECT_EQ(calls->load(), 1);
  EXPECT_EQ(job_ids(capture, "storage"), (std::vector<std::string>{"0", "1"}));
}

// Memory waits 1 s for its job and storage 3 s; a late job is not the worker's fault, so nothing
// is reset, and its answer is dropped when it comes.
TEST_F(CollectorWorkerFailures, MemoryAndStorageReadingsWaitTheirOwnTimeOut) {
  auto memory_takes = std::make_shared<std::atomic<std::int64_t>>(0);
  auto storage_takes = std::make_shared<std::atomic<std::int64_t>>(0);
  MetricJobs jobs;
  jobs.memory =
      [memory_takes](
          const JobContext& context) -> base::Result<MemoryMetricsResponse, MetricFailure> {
    context.sleep_for(std::chrono::milliseconds(memory_takes->load()));
    return MemoryMetricsResponse{50.0f, 1, 2};
  };
  jobs.storage =
      [storage_takes](
          const JobContext& context) -> base::Result<StorageMetricsResponse, MetricFailure> {
    context.sleep_for(std::chrono::milliseconds(storage_takes->load()));
    return StorageMetricsResponse{};
  };
  start(std::move(jobs));

  struct Case {
    const char* label;
    std::int64_t takes_ms;
    std::optional<std::string> failure;  // none: the reading arrives
    const char* timeout_ms;
  };
  const Case cases[] = {
      {"memory", 900, std::nullopt, ""},
      {"memory", 1500, "memory worker timed out after 1s", "1000"},
      {"storage", 1500, std::nullopt, ""},
      {"storage", 2900, std::nullopt, ""},
      {"storage", 3500, "storage worker timed out after 3s", "3000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " job of " + std::to_string(c.takes_ms) + " ms");
    log::testing::CaptureOutput capture;
    std::optional<MetricFailure> failure;
    if (std::string_view(c.label) == "memory") {
      memory_takes->store(c.takes_ms);
      auto outcome = read(&MetricsRuntime::fetch_memory, 5s);
      if (!outcome) failure = outcome.error();
    } else {
      storage_takes->store(c.takes_ms);
      auto outcome = read(&MetricsRuntime::fetch_storage, 5s);
      if (!outcome) failure = outcome.error();
    }
    const auto timed_out = capture.find(log::Level::warn, "Job timed out");
    if (!c.failure) {
      EXPECT_FALSE(failure) << failure->display();
      EXPECT_TRUE(timed_out.empty());
      continue;
    }
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, MetricFailure::monitoring(*c.failure));
    EXPECT_EQ(failure->display(), "Monitoring Error: " + *c.failure);
    ASSERT_EQ(timed_out.size(), 1u);
    EXPECT_EQ(timed_out[0].target, "pelmor::features::system::metric_collectors::worker");
    EXPECT_EQ(timed_out[0].field_text("worker"), c.label);
    EXPECT_EQ(timed_out[0].field_text("job_id"), job_ids(capture, c.label).back());
    EXPECT_EQ(timed_out[0].field_text("timeout_ms"), c.timeout_ms);
    EXPECT_EQ(lines(capture, log::Level::debug, "Worker reset, will respawn on next job", c.label),
              0u);
  }
  EXPECT_EQ(threads_named("metrics-memory"), 1);
  EXPECT_EQ(threads_named("metrics-storage"), 1);
}

// A reading's refreshed line counts its whole milliseconds from the submission on, as a number;
// the worker's own lines tell the job's run and its answer under the worker's target.
TEST_F(CollectorWorkerFailures, ARefreshedReadingIsLoggedWithItsWholeMilliseconds) {
  constexpr std::string_view kWorkerTarget = "pelmor::features::system::metric_collectors::worker";
  MetricJobs jobs;
  jobs.cpu = [](const JobContext& context) -> base::Result<CpuMetricsResponse, MetricFailure> {
    context.sleep_for(612ms);
    context.sleep_for(900us);
    return CpuMetricsResponse{12.5f, 3.0f, 2.3f, 0.0f, 87.5f, 3.456f};
  };
  jobs.memory =
      [](const JobContext& context) -> base::Result<MemoryMetricsResponse, MetricFailure> {
    context.sleep_for(250ms);
    return MemoryMetricsResponse{37.0f, std::uint64_t{1} << 33, std::uint64_t{1} << 34};
  };
  start(std::move(jobs));
  log::testing::CaptureOutput capture;

  ASSERT_OK(read(&MetricsRuntime::fetch_cpu, 1s));
  const auto cpu = capture.find(log::Level::debug, "CPU metrics refreshed");
  ASSERT_EQ(cpu.size(), 1u);
  EXPECT_EQ(cpu[0].target, "pelmor::features::system::metric_collectors::cpu");
  EXPECT_EQ(cpu[0].message, "CPU metrics refreshed");
  ASSERT_NE(cpu[0].field("duration_ms"), nullptr);
  EXPECT_EQ(cpu[0].field("duration_ms")->kind(), log::Value::Kind::unsigned_integer);
  EXPECT_EQ(cpu[0].field("duration_ms")->unsigned_integer(), 612u);
  EXPECT_EQ(cpu[0].field("duration"), nullptr);
  EXPECT_EQ(cpu[0].field_text("usage"), "12.5%");
  EXPECT_EQ(cpu[0].field_text("c1"), "3.0%");
  EXPECT_EQ(cpu[0].field_text("c2"), "2.3%");
  EXPECT_EQ(cpu[0].field_text("c3"), "0.0%");
  EXPECT_EQ(cpu[0].field_text("idle"), "87.5%");
  EXPECT_EQ(cpu[0].field_text("freq"), "3.46GHz");
  // The worker's run of the job, then the submitter's answer, both under the worker's target.
  const auto completed = capture.find(log::Level::trace, "Job completed");
  ASSERT_EQ(completed.size(), 2u);
  EXPECT_EQ(completed[0].target, kWorkerTarget);
  EXPECT_EQ(completed[0].field_text("worker"), "cpu");
  EXPECT_EQ(completed[0].field_text("elapsed_ms"), "612");
  EXPECT_EQ(completed[1].target, kWorkerTarget);
  EXPECT_EQ(completed[1].field_text("worker"), "cpu");
  EXPECT_EQ(completed[1].field_text("job_id"), "0");

  ASSERT_OK(read(&MetricsRuntime::fetch_memory, 1s));
  const auto memory = capture.find(log::Level::debug, "Memory metrics refreshed");
  ASSERT_EQ(memory.size(), 1u);
  EXPECT_EQ(memory[0].target, "pelmor::features::system::metric_collectors::memory");
  ASSERT_NE(memory[0].field("duration_ms"), nullptr);
  EXPECT_EQ(memory[0].field("duration_ms")->kind(), log::Value::Kind::unsigned_integer);
  EXPECT_EQ(memory[0].field("duration_ms")->unsigned_integer(), 250u);
  EXPECT_EQ(memory[0].field_text("usage"), "37.0%");
  EXPECT_EQ(memory[0].field_text("free_gb"), "8.00");
  EXPECT_EQ(memory[0].field_text("total_gb"), "16.00");
}

// Each kind numbers its own jobs from 0, failed readings included.
TEST_F(CollectorWorkerFailures, EachKindsFirstJobIsNumberZero) {
  start(MetricJobs());
  log::testing::CaptureOutput capture;
  struct KindReading {
    const char* label;
    std::function<void()> read_once;
  };
  const KindReading kinds[] = {
      {"cpu", [this] { (void)read(&MetricsRuntime::fetch_cpu, 1s); }},
      {"memory", [this] { (void)read(&MetricsRuntime::fetch_memory); }},
      {"network", [this] { (void)read(&MetricsRuntime::fetch_network); }},
      {"storage", [this] { (void)read(&MetricsRuntime::fetch_storage); }},
      {"gpu-nvidia", [this] { (void)read(&MetricsRuntime::fetch_nvidia); }},
      {"gpu-amd", [this] { (void)read(&MetricsRuntime::fetch_amd); }},
  };
  for (const KindReading& kind : kinds) kind.read_once();
  for (const KindReading& kind : kinds) kind.read_once();
  for (const KindReading& kind : kinds) {
    EXPECT_EQ(job_ids(capture, kind.label), (std::vector<std::string>{"0", "1"})) << kind.label;
  }
}

}  // namespace
}  // namespace pelmor::live_metrics
