// The processor and memory kinds of the live monitor: their readings, and their workers' and
// polling loops' code.
#include <chrono>
#include <memory>
#include <utility>

#include "core/base/thread_local.hpp"
#include "core/log/format.hpp"
#include "core/log/log.hpp"
#include "features/live_metrics/runtime_kinds.hpp"

namespace pelmor::live_metrics {
namespace {

// A worker thread's processor collector and the machine's system information it reads.
struct RuntimeCpuCollectorSlot {
  // Null until the thread's first built-in reading, then kept across jobs on the same thread.
  std::unique_ptr<CpuCollector> collector;
  // Not owned. It is compared by address to tell whether the collector still belongs to the
  // machine asking.
  windows::SystemInfo* made_for = nullptr;
};

}  // namespace

// The header declares these workers and loops extern, so the definitions emitted here are the ones
// other sources link against.
template class MetricWorker<CpuMetricsResponse>;
template class MetricWorker<MemoryMetricsResponse>;
template asio::awaitable<void> MetricsRuntime::poll<CpuMetricsResponse>(
    std::shared_ptr<MetricsRuntime>, Kind<CpuMetricsResponse>);
template asio::awaitable<void> MetricsRuntime::poll<MemoryMetricsResponse>(
    std::shared_ptr<MetricsRuntime>, Kind<MemoryMetricsResponse>);

// With an empty slot, two simultaneous callers can both take a reading and both publish. A failed
// first reading is published too, so later callers get that held error instead of triggering
// another attempt.
asio::awaitable<core::MetricSnapshot<CpuMetricsResponse>> MetricsRuntime::latest_cpu() {
  return latest(cpu_slot_, [this] { return fetch_cpu(); });
}
asio::awaitable<core::MetricSnapshot<MemoryMetricsResponse>> MetricsRuntime::latest_memory() {
  return latest(memory_slot_, [this] { return fetch_memory(); });
}

asio::awaitable<base::Result<CpuMetricsResponse, core::SystemError>>
MetricsRuntime::fetch_cpu() {
  // The reading is a lazy coroutine: calling it here runs none of its body, which starts once the
  // span is open.
  return runtime_detail::in_fetch_span("fetch_cpu_metrics_response", read_cpu());
}

asio::awaitable<base::Result<CpuMetricsResponse, core::SystemError>>
MetricsRuntime::read_cpu() {
  using core::SystemError;
  using runtime_detail::whole_ms;
  // Taken before submission, so the logged duration covers the wait for the worker as well as the
  // sampling.
  const base::MonoTime started = clock_.mono_now();
  SamplingJob<CpuMetricsResponse> job = jobs_.cpu;
  windows::SystemInfo* info = &machine_.system_info();
  windows::PerformanceCounters* counters = &machine_.performance_counters();
  // The task captures a copy of the job and plain pointers instead of the runtime. The machine
  // must therefore outlive any worker thread still running it, including an abandoned one.
  MetricWorker<CpuMetricsResponse>::Task task =
      [job, info, counters](
          const JobContext& context) -> base::Result<CpuMetricsResponse, SystemError> {
        if (job) return job(context);
        // One collector per worker thread, made by its first job: a new thread opens its own
        // query and measures from scratch. A collector made anew is stored before the old one
        // is dropped.
        static base::ThreadLocal<RuntimeCpuCollectorSlot> slots;
        RuntimeCpuCollectorSlot& slot = slots.get();
        // The static slots are shared by all runtimes in the process, so a thread that meets a
        // different system information object must rebuild.
        if (!slot.collector || slot.made_for != info) {
          auto made = std::make_unique<CpuCollector>(*info, *counters);
          // If construction throws, the slot is still unchanged. After the swap the old collector
          // sits in the local and is destroyed when this block ends, with the slot already
          // complete.
          std::swap(slot.collector, made);
          slot.made_for = info;
        }
        return slot.collector->sample(
            [&context](std::chrono::nanoseconds duration) { context.sleep_for(duration); });
      };
  // Built apart from the co_await: g++ 12 destroys a lambda temporary there twice.
  auto submission = cpu_worker_->submit(std::chrono::seconds(2), std::move(task));
  auto outcome = co_await std::move(submission);
  // A failure is not logged here; it returns to the caller, where latest or poll turns it into a
  // stale or error snapshot.
  if (outcome) {
    PELMOR_LOG_DEBUG(kCpuTarget, "CPU metrics refreshed",
                     log::field("duration_ms", whole_ms(clock_.mono_now() - started)),
                     log::field("usage", fmt::format("{:.1f}%", outcome->cpu_usage_percent)),
                     log::field("c1", fmt::format("{:.1f}%", outcome->cpu_c1_time_percent)),
                     log::field("c2", fmt::format("{:.1f}%", outcome->cpu_c2_time_percent)),
                     log::field("c3", fmt::format("{:.1f}%", outcome->cpu_c3_time_percent)),
                     log::field("idle", fmt::format("{:.1f}%", outcome->cpu_idle_time_percent)),
                     log::field("freq", fmt::format("{:.2f}GHz", outcome->cpu_frequency_ghz)));
  }
  co_return outcome;
}

asio::awaitable<base::Result<MemoryMetricsResponse, core::SystemError>>
MetricsRuntime::fetch_memory() {
  return runtime_detail::in_fetch_span("fetch_memory_metrics_response", read_memory());
}

asio::awaitable<base::Result<MemoryMetricsResponse, core::SystemError>>
MetricsRuntime::read_memory() {
  using core::SystemError;
  using runtime_detail::whole_ms;
  const base::MonoTime started = clock_.mono_now();
  SamplingJob<MemoryMetricsResponse> job = jobs_.memory;
  // Unlike the processor's per-thread collector, this one is a member of the runtime, so it must
  // stay alive while a job uses it.
  MemoryCollector* memory = &memory_;
  MetricWorker<MemoryMetricsResponse>::Task task =
      [job, memory](const JobContext& context) -> base::Result<MemoryMetricsResponse, SystemError> {
        if (job) return job(context);
        return memory->sample();
      };
  auto submission =
      memory_worker_->submit(std::chrono::seconds(1), std::move(task));
  auto outcome = co_await std::move(submission);
  if (outcome) {
    // The byte counts are divided by 2^30: 1610612736 bytes are logged as 1.50.
    PELMOR_LOG_DEBUG(
        kMemoryTarget, "Memory metrics refreshed",
        log::field("duration_ms", whole_ms(clock_.mono_now() - started)),
        log::field("usage", fmt::format("{:.1f}%", outcome->ram_usage_percent)),
        log::field("free_gb", fmt::format("{:.2f}", static_cast<double>(outcome->ram_free_bytes) /
                                                        1073741824.0)),
        log::field("total_gb", fmt::format("{:.2f}", static_cast<double>(outcome->ram_total_bytes) /
                                                         1073741824.0)));
  }
  co_return outcome;
}

// The collector lives in the worker thread's slot, so leaving that thread is what discards its
// measuring base. When the reset is refused, poll still cancels the update and publishes a stale
// or error snapshot.
void MetricsRuntime::reset_cpu_collector() {
  if (may_reset(*cpu_worker_)) cpu_worker_->reset();
}

}  // namespace pelmor::live_metrics
