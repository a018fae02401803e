#include "features/live_metrics/runtime.hpp"

#include <algorithm>
#include <array>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/multiple_exceptions.hpp>
#include <asio/system_error.hpp>

#include "core/base/thread_local.hpp"
#include "core/json/json.hpp"
#include "core/log/format.hpp"
#include "core/log/log.hpp"
#include "core/system/registry_values.hpp"

namespace pelmor::live_metrics {
namespace {

using base::Unexpected;
using core::SystemError;

constexpr std::string_view kTarget = "pelmor::features::live_metrics::runtime";
constexpr std::string_view kLoopTarget = "system_metrics";
constexpr std::string_view kStreamTarget = "pelmor::features::live_metrics::streaming";

constexpr std::array<std::string_view, kMaxStreamKinds> kKinds = {
    "cpu", "memory", "network", "storage", "nvidia_gpu", "amd_gpu"};
// The keys of the kinds' listener counters, and the `event` of the listener log lines.
constexpr std::array<std::string_view, kMaxStreamKinds> kListenerNames = {
    "system-metrics::cpu",     "system-metrics::memory",     "system-metrics::network",
    "system-metrics::storage", "system-metrics::gpu-nvidia", "system-metrics::gpu-amd"};

// A worker thread's processor collector and the machine's system information it reads.
struct RuntimeCpuCollectorSlot {
  std::unique_ptr<CpuCollector> collector;
  windows::SystemInfo* made_for = nullptr;
};

std::size_t kind_index(std::string_view kind) {
  return static_cast<std::size_t>(std::ranges::find(kKinds, kind) - kKinds.begin());
}

}  // namespace

std::string snapshot_error_text(const SystemError& error) {
  if (error.kind() == SystemError::Kind::kGpu) {
    return std::get<core::GpuMetricsError>(error.value()).display();
  }
  return error.display();
}

// One open stream: its stop signal, its channel and what wakes its forwarders. The runtime's
// entry and every forwarder hold a share.
struct MetricsRuntime::Stream {
  std::uint64_t id = 0;
  std::atomic<bool> stopped{false};
  runtime::Signal wake;  // a new snapshot of one of the stream's kinds, or the stop
  std::mutex sink_mutex;
  StreamSink sink;

  void stop() {
    stopped.store(true);
    wake.notify_all();
  }
};

namespace {

base::Result<GpuMetricsResponse, SystemError> nvidia_unavailable(const JobContext&) {
  return Unexpected(
      SystemError::gpu(core::GpuMetricsError::unavailable("NVIDIA", "no NVIDIA device available")));
}
base::Result<GpuMetricsResponse, SystemError> amd_unavailable(const JobContext&) {
  return Unexpected(
      SystemError::gpu(core::GpuMetricsError::unavailable("AMD", "No AMD GPUs found")));
}

std::uint64_t whole_ms(std::chrono::nanoseconds d) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

std::optional<std::string_view> snapshot_pause_detail(bool enabled, bool paused,
                                                      bool has_listeners, bool within_grace) {
  if (!enabled) return "monitoring disabled";
  if (paused) return "polling paused (window activity)";
  if (has_listeners || within_grace) return std::nullopt;
  return "polling paused (no listeners)";
}

std::chrono::seconds effective_poll_interval(const MonitoringState& state, std::string_view label) {
  std::uint32_t seconds = 2;
  if (state.refresh_interval_secs != 0) {
    seconds = state.refresh_interval_secs;
  } else if (label == "cpu") {
    seconds = state.metric_intervals.cpu_interval_secs;
  } else if (label == "memory") {
    seconds = state.metric_intervals.memory_interval_secs;
  } else if (label == "network") {
    seconds = state.metric_intervals.network_interval_secs;
  } else if (label == "storage") {
    seconds = state.metric_intervals.storage_interval_secs;
  } else if (label == "gpu" || label == "nvidia" || label == "amd") {
    seconds = state.metric_intervals.gpu_interval_secs;
  }
  return std::chrono::seconds(std::max<std::uint32_t>(seconds, 1));
}

std::chrono::milliseconds poll_start_offset(std::string_view label, std::chrono::seconds period) {
  std::uint64_t h = 0;
  for (const char c : label) h = h * 131 + static_cast<unsigned char>(c);
  const auto period_ms = static_cast<std::uint64_t>(period.count()) * 1000;
  return std::chrono::milliseconds(std::min({h % 200, period_ms, std::uint64_t{200}}));
}

MetricsRuntime::MetricsRuntime(windows::Machine& machine, runtime::Runtime& runtime,
                               MetricJobs jobs)
    : machine_(machine),
      runtime_(runtime),
      clock_(runtime.clock()),
      jobs_(std::move(jobs)),
      memory_(machine.system_info(), runtime.clock()),
      network_(machine.network_interfaces(), runtime.clock()),
      storage_(machine.storage_devices()) {
  windows::SystemInfo* info = &machine.system_info();
  const ThreadNamer namer = [info](const std::string& name) { info->name_current_thread(name); };
  cpu_worker_ = std::make_unique<MetricWorker<CpuMetricsResponse>>("cpu", namer);
  memory_worker_ = std::make_unique<MetricWorker<MemoryMetricsResponse>>("memory", namer);
  network_worker_ = std::make_unique<MetricWorker<NetworkMetricsResponse>>("network", namer);
  storage_worker_ = std::make_unique<MetricWorker<StorageMetricsResponse>>("storage", namer);
  nvidia_worker_ = std::make_unique<MetricWorker<GpuMetricsResponse>>("gpu-nvidia", namer);
  amd_worker_ = std::make_unique<MetricWorker<GpuMetricsResponse>>("gpu-amd", namer);
  if (!jobs_.nvidia) jobs_.nvidia = nvidia_unavailable;
  if (!jobs_.amd) jobs_.amd = amd_unavailable;
}

MetricsRuntime::~MetricsRuntime() = default;

MonitoringState MetricsRuntime::monitoring_state() const {
  std::lock_guard lock(state_mutex_);
  return state_;
}

void MetricsRuntime::set_enabled(bool cpu, bool ram, bool network, bool disk, bool gpu) {
  std::lock_guard lock(state_mutex_);
  state_.cpu_enabled = cpu;
  state_.ram_enabled = ram;
  state_.network_enabled = network;
  state_.disk_enabled = disk;
  state_.gpu_enabled = gpu;
}

base::Result<void, SystemError> MetricsRuntime::set_refresh_interval(std::uint32_t seconds) {
  if (seconds == 0) {
    return Unexpected(SystemError::monitoring("Refresh interval must be greater than 0 seconds"));
  }
  {
    std::lock_guard lock(state_mutex_);
    if (state_.refresh_interval_secs != seconds) {
      PELMOR_LOG_INFO(kTarget, "Backend monitoring refresh interval: {}s -> {}s",
                      state_.refresh_interval_secs, seconds);
    }
    state_.refresh_interval_secs = seconds;
  }
  config_changed_.notify_all();
  return {};
}

template <class T, class Fetch>
asio::awaitable<core::MetricSnapshot<T>> MetricsRuntime::latest(SnapshotSlot<T>& slot,
                                                                Fetch fetch) {
  if (auto held = slot.latest()) co_return std::move(*held);
  base::Result<T, SystemError> outcome = co_await fetch();
  core::MetricSnapshot<T> next =
      next_snapshot(std::move(outcome), slot.latest(), clock_.wall_now());
  slot.publish(next);
  co_return next;
}

asio::awaitable<core::MetricSnapshot<CpuMetricsResponse>> MetricsRuntime::latest_cpu() {
  return latest(cpu_slot_, [this] { return fetch_cpu(); });
}
asio::awaitable<core::MetricSnapshot<MemoryMetricsResponse>> MetricsRuntime::latest_memory() {
  return latest(memory_slot_, [this] { return fetch_memory(); });
}
asio::awaitable<core::MetricSnapshot<NetworkMetricsResponse>> MetricsRuntime::latest_network() {
  return latest(network_slot_, [this] { return fetch_network(); });
}
asio::awaitable<core::MetricSnapshot<StorageMetricsResponse>> MetricsRuntime::latest_storage() {
  return latest(storage_slot_, [this] { return fetch_storage(); });
}
asio::awaitable<core::MetricSnapshot<GpuMetricsResponse>> MetricsRuntime::latest_nvidia() {
  return latest(nvidia_slot_, [this] { return fetch_nvidia(); });
}
asio::awaitable<core::MetricSnapshot<GpuMetricsResponse>> MetricsRuntime::latest_amd() {
  return latest(amd_slot_, [this] { return fetch_amd(); });
}

asio::awaitable<base::Result<CpuMetricsResponse, SystemError>> MetricsRuntime::fetch_cpu() {
  const base::MonoTime started = clock_.mono_now();
  SamplingJob<CpuMetricsResponse> job = jobs_.cpu;
  windows::SystemInfo* info = &machine_.system_info();
  windows::PerformanceCounters* counters = &machine_.performance_counters();
  MetricWorker<CpuMetricsResponse>::Task task =
      [job, info, counters](
          const JobContext& context) -> base::Result<CpuMetricsResponse, SystemError> {
        if (job) return job(context);
        // One collector per worker thread, made by its first job: a new thread opens its own
        // query and measures from scratch. A collector made anew is stored before the old one
        // is dropped.
        static base::ThreadLocal<RuntimeCpuCollectorSlot> slots;
        RuntimeCpuCollectorSlot& slot = slots.get();
        if (!slot.collector || slot.made_for != info) {
          auto made = std::make_unique<CpuCollector>(*info, *counters);
          std::swap(slot.collector, made);
          slot.made_for = info;
        }
        return slot.collector->sample(
            [&context](std::chrono::nanoseconds duration) { context.sleep_for(duration); });
      };
  // Built apart from the co_await: g++ 12 destroys a lambda temporary there twice.
  auto outcome = co_await cpu_worker_->submit(std::chrono::seconds(2), std::move(task));
  if (outcome) {
    PELMOR_LOG_DEBUG("pelmor::features::live_metrics::collectors::cpu", "CPU metrics refreshed",
                     log::field("duration", fmt::format("{}ms", whole_ms(clock_.mono_now() - started))),
                     log::field("usage", fmt::format("{:.1f}%", outcome->cpu_usage_percent)),
                     log::field("c1", fmt::format("{:.1f}%", outcome->cpu_c1_time_percent)),
                     log::field("c2", fmt::format("{:.1f}%", outcome->cpu_c2_time_percent)),
                     log::field("c3", fmt::format("{:.1f}%", outcome->cpu_c3_time_percent)),
                     log::field("idle", fmt::format("{:.1f}%", outcome->cpu_idle_time_percent)),
                     log::field("freq", fmt::format("{:.2f}GHz", outcome->cpu_frequency_ghz)));
  }
  co_return outcome;
}

asio::awaitable<base::Result<MemoryMetricsResponse, SystemError>> MetricsRuntime::fetch_memory() {
  const base::MonoTime started = clock_.mono_now();
  SamplingJob<MemoryMetricsResponse> job = jobs_.memory;
  MemoryCollector* memory = &memory_;
  MetricWorker<MemoryMetricsResponse>::Task task =
      [job, memory](const JobContext& context) -> base::Result<MemoryMetricsResponse, SystemError> {
        if (job) return job(context);
        return memory->sample();
      };
  auto outcome = co_await memory_worker_->submit(std::chrono::seconds(1), std::move(task));
  if (outcome) {
    PELMOR_LOG_DEBUG(
        "pelmor::features::live_metrics::collectors::memory", "Memory metrics refreshed",
        log::field("duration", fmt::format("{}ms", whole_ms(clock_.mono_now() - started))),
        log::field("usage", fmt::format("{:.1f}%", outcome->ram_usage_percent)),
        log::field("free_gb", fmt::format("{:.2f}", static_cast<double>(outcome->ram_free_bytes) /
                                                        1073741824.0)),
        log::field("total_gb", fmt::format("{:.2f}", static_cast<double>(outcome->ram_total_bytes) /
                                                         1073741824.0)));
  }
  co_return outcome;
}

asio::awaitable<base::Result<NetworkMetricsResponse, SystemError>> MetricsRuntime::fetch_network() {
  SamplingJob<NetworkMetricsResponse> job = jobs_.network;
  NetworkCollector* network = &network_;
  MetricWorker<NetworkMetricsResponse>::Task task =
      [job, network](const JobContext& context)
          -> base::Result<NetworkMetricsResponse, SystemError> {
        if (job) return job(context);
        return network->sample();
      };
  co_return co_await network_worker_->submit(std::chrono::seconds(2), std::move(task));
}

asio::awaitable<base::Result<StorageMetricsResponse, SystemError>> MetricsRuntime::fetch_storage() {
  SamplingJob<StorageMetricsResponse> job = jobs_.storage;
  StorageCollector* storage = &storage_;
  MetricWorker<StorageMetricsResponse>::Task task =
      [job, storage](const JobContext& context)
          -> base::Result<StorageMetricsResponse, SystemError> {
        if (job) return job(context);
        return storage->sample();
      };
  co_return co_await storage_worker_->submit(std::chrono::seconds(3), std::move(task));
}

asio::awaitable<base::Result<GpuMetricsResponse, SystemError>> MetricsRuntime::fetch_nvidia() {
  constexpr std::string_view kSourcesTarget = "pelmor::features::live_metrics::sources";
  const base::MonoTime started = clock_.mono_now();
  MetricWorker<GpuMetricsResponse>::Task task = jobs_.nvidia;
  auto outcome = co_await nvidia_worker_->submit(std::chrono::seconds(2), std::move(task));
  if (!outcome && outcome.error().kind() != SystemError::Kind::kGpu) {
    PELMOR_LOG_ERROR(kSourcesTarget, "Failed to get NVIDIA GPU metrics",
                     log::field("err", outcome.error().debug()));
  }
  outcome = core::map_gpu_job_result("NVIDIA", std::move(outcome));
  if (outcome) {
    PELMOR_LOG_DEBUG(kSourcesTarget, "NVIDIA GPU metrics refreshed",
                     log::field("duration", fmt::format("{}ms", whole_ms(clock_.mono_now() - started))),
                     log::field("metrics", core::nvidia_metrics_summary(*outcome)));
  }
  co_return outcome;
}

asio::awaitable<base::Result<GpuMetricsResponse, SystemError>> MetricsRuntime::fetch_amd() {
  constexpr std::string_view kSourcesTarget = "pelmor::features::live_metrics::sources";
  const base::MonoTime started = clock_.mono_now();
  MetricWorker<GpuMetricsResponse>::Task task = jobs_.amd;
  auto outcome = co_await amd_worker_->submit(std::chrono::seconds(2), std::move(task));
  if (!outcome && outcome.error().kind() != SystemError::Kind::kGpu) {
    PELMOR_LOG_ERROR(kSourcesTarget, "Failed to get AMD GPU metrics",
                     log::field("err", outcome.error().debug()));
  }
  outcome = core::map_gpu_job_result("AMD", std::move(outcome));
  if (outcome) {
    PELMOR_LOG_DEBUG(kSourcesTarget, "AMD GPU metrics refreshed",
                     log::field("duration", core::format_elapsed(clock_.mono_now() - started)),
                     log::field("available_metrics", fmt::format("0x{:03X}", outcome->available_metrics)),
                     log::field("usage", core::debug_optional(outcome->gpu_usage_percent)),
                     log::field("temperature", core::debug_optional(outcome->gpu_temperature_celsius)));
  }
  co_return outcome;
}

template <class T>
bool MetricsRuntime::may_reset(MetricWorker<T>& worker) {
  if (worker.live_abandoned_threads() < MetricWorker<T>::kMaxAbandonedThreads) return true;
  PELMOR_LOG_WARN(kTarget, "Collector reset skipped: abandoned worker threads still running",
                  log::field("worker", worker.label()));
  return false;
}

void MetricsRuntime::reset_cpu_collector() {
  if (may_reset(*cpu_worker_)) cpu_worker_->reset();
}
void MetricsRuntime::reset_network_collector() {
  if (!may_reset(*network_worker_)) return;
  network_.reset();
  network_worker_->reset();
}
void MetricsRuntime::reset_storage_collector() {
  if (!may_reset(*storage_worker_)) return;
  storage_.reset();
  storage_worker_->reset();
}
void MetricsRuntime::reset_nvidia_collector() {
  if (may_reset(*nvidia_worker_)) nvidia_worker_->reset();
}
void MetricsRuntime::reset_amd_collector() {
  if (may_reset(*amd_worker_)) amd_worker_->reset();
}

// What one polling loop is given about its kind.
template <class T>
struct MetricsRuntime::Kind {
  std::string_view task_name;
  std::string_view label;
  std::string_view wire_name;
  bool gpu = false;
  SnapshotSlot<T>* slot = nullptr;
  bool (*enabled)(const MonitoringState&) = nullptr;
  asio::awaitable<base::Result<T, SystemError>> (MetricsRuntime::*fetch)() = nullptr;
  void (MetricsRuntime::*reset)() = nullptr;
  MetricWorker<T>* worker = nullptr;
};

namespace {

template <class T>
struct Update {
  runtime::TaskHandle task;
  base::MonoTime started{};
  std::shared_ptr<std::optional<base::Result<T, SystemError>>> outcome;
};

template <class T>
asio::awaitable<void> run_update(std::shared_ptr<MetricsRuntime> self,
                                 asio::awaitable<base::Result<T, SystemError>> (MetricsRuntime::*fetch)(),
                                 std::shared_ptr<std::optional<base::Result<T, SystemError>>> out) {
  out->emplace(co_await ((*self).*fetch)());
}

template <class T>
core::MetricSnapshot<T> stale_or_error(const std::optional<core::MetricSnapshot<T>>& last,
                                       std::string text, base::WallTime now) {
  return last ? mark_stale_snapshot(*last, std::move(text), now)
              : error_snapshot<T>(std::move(text), now);
}

}  // namespace

template <class T>
asio::awaitable<void> MetricsRuntime::poll(std::shared_ptr<MetricsRuntime> self, Kind<T> kind) {
  using namespace asio::experimental::awaitable_operators;
  MetricsRuntime& rt = *self;
  const base::Clock& clock = rt.clock_;
  std::optional<core::MetricSnapshot<T>> last;
  std::optional<base::MonoTime> last_listener;
  std::optional<Update<T>> in_flight;
  std::optional<base::MonoTime> next_attempt;
  std::optional<std::chrono::seconds> backoff;
  if (kind.gpu) backoff = std::chrono::seconds(5);
  // The interval change last taken into account. A change notified while a tick is handled, or
  // at the moment a tick wins the wait, completes the next wait at once instead of being lost.
  unsigned long long seen_change = rt.config_changed_.generation();
  std::chrono::seconds period = effective_poll_interval(rt.monitoring_state(), kind.label);
  base::MonoTime next_tick = clock.mono_now();
  const auto publish = [&](core::MetricSnapshot<T> snapshot) {
    last = snapshot;
    kind.slot->publish(std::move(snapshot));
  };
  for (;;) {
    if (clock.mono_now() < next_tick) {
      auto changed = rt.config_changed_.notified_after(seen_change);
      auto tick = runtime::sleep_until(next_tick);
      std::size_t woke = 0;
      try {
        auto either = std::move(tick) || std::move(changed);
        const std::variant<std::monostate, std::monostate> first = co_await std::move(either);
        woke = first.index();
      } catch (const asio::multiple_exceptions&) {
        throw asio::system_error(asio::error::operation_aborted);
      }
      if (woke == 1) {
        // Read before the state: a change stored after it is notified again.
        seen_change = rt.config_changed_.generation();
        period = effective_poll_interval(rt.monitoring_state(), kind.label);
        next_tick = clock.mono_now() + poll_start_offset(kind.label, period);
        continue;
      }
    }
    // A tick. One taken late puts the next one a full period after it.
    const base::MonoTime now = clock.mono_now();
    next_tick = now + period;
    const bool enabled = kind.enabled(rt.monitoring_state());
    const bool paused = rt.window_paused_.load();
    const std::uint32_t listeners =
        rt.listener_count(kListenerNames[kind_index(kind.wire_name)]);
    if (listeners > 0) last_listener = now;
    const bool within_grace = last_listener && now - *last_listener < kListenerGrace;
    const auto skip = snapshot_pause_detail(enabled, paused, listeners > 0, within_grace);
    if (skip) {
      if (last && last->status == core::MetricStatus::kFresh) {
        publish(mark_stale_snapshot(*last, std::string(*skip), clock.wall_now()));
      }
      if (in_flight) {
        in_flight->task.cancel();
        in_flight.reset();
      }
      if (*skip == "monitoring disabled") {
        PELMOR_LOG_TRACE(kLoopTarget, "monitoring disabled, skipping poll",
                         log::field("task", kind.task_name));
      } else if (*skip == "polling paused (no listeners)") {
        PELMOR_LOG_TRACE(kLoopTarget, "no listeners and grace expired, skipping poll",
                         log::field("task", kind.task_name));
      }
      continue;
    }
    if (in_flight && in_flight->task.finished()) {
      Update<T> done = std::move(*in_flight);
      in_flight.reset();
      if (done.task.end() != runtime::TaskEnd::kCompleted || !*done.outcome) {
        publish(stale_or_error(last, "metric update join error: the update task was cancelled",
                               clock.wall_now()));
      } else {
        base::Result<T, SystemError> outcome = std::move(**done.outcome);
        if (backoff) {
          if (outcome) {
            backoff = std::chrono::seconds(5);
            next_attempt.reset();
          } else if (outcome.error().kind() == SystemError::Kind::kGpu &&
                     std::holds_alternative<core::GpuMetricsError::Unavailable>(
                         std::get<core::GpuMetricsError>(outcome.error().value()).value())) {
            next_attempt = now + *backoff;
            backoff = std::min(*backoff * 2, std::chrono::seconds(60));
          }
        }
        publish(next_snapshot(std::move(outcome), last, clock.wall_now()));
      }
    }
    if (in_flight) {
      const auto elapsed = now - in_flight->started;
      const auto running = kind.worker->running_for(clock);
      if (elapsed < kUpdateLimit && !(running && *running >= kUpdateLimit)) continue;
      PELMOR_LOG_DEBUG(kLoopTarget,
                       "metric update exceeded timeout (single-flight; resetting collector)",
                       log::field("task", kind.task_name), log::field("metric_type", kind.label),
                       log::field("elapsed_ms", whole_ms(elapsed)));
      if (kind.reset != nullptr) (rt.*kind.reset)();
      in_flight->task.cancel();
      in_flight.reset();
      publish(stale_or_error(last, "metric update timed out", clock.wall_now()));
    }
    if (next_attempt && *next_attempt > now) continue;
    Update<T> update;
    update.started = now;
    update.outcome = std::make_shared<std::optional<base::Result<T, SystemError>>>();
    update.task = runtime::spawn(rt.runtime_, run_update<T>(self, kind.fetch, update.outcome));
    in_flight = std::move(update);
  }
}

void MetricsRuntime::start_polling(const context::TaskSupervisor* supervisor) {
  if (polling_started_.exchange(true)) return;
  auto self = shared_from_this();
  const auto start = [&](std::string_view name, asio::awaitable<void> body) {
    context::spawn_tracked_or_plain(
        supervisor, runtime_, [name] { return std::string(name); }, std::move(body));
  };
  start("system-metrics:cpu",
        poll<CpuMetricsResponse>(
            self, {"system-metrics:cpu", "cpu", "cpu", false, &cpu_slot_,
                   [](const MonitoringState& s) { return s.cpu_enabled; },
                   &MetricsRuntime::fetch_cpu, &MetricsRuntime::reset_cpu_collector,
                   cpu_worker_.get()}));
  start("system-metrics:memory",
        poll<MemoryMetricsResponse>(
            self, {"system-metrics:memory", "memory", "memory", false, &memory_slot_,
                   [](const MonitoringState& s) { return s.ram_enabled; },
                   &MetricsRuntime::fetch_memory, nullptr, memory_worker_.get()}));
  start("system-metrics:network",
        poll<NetworkMetricsResponse>(
            self, {"system-metrics:network", "network", "network", false, &network_slot_,
                   [](const MonitoringState& s) { return s.network_enabled; },
                   &MetricsRuntime::fetch_network, &MetricsRuntime::reset_network_collector,
                   network_worker_.get()}));
  start("system-metrics:storage",
        poll<StorageMetricsResponse>(
            self, {"system-metrics:storage", "storage", "storage", false, &storage_slot_,
                   [](const MonitoringState& s) { return s.disk_enabled; },
                   &MetricsRuntime::fetch_storage, &MetricsRuntime::reset_storage_collector,
                   storage_worker_.get()}));
  start("system-metrics:nvidia",
        poll<GpuMetricsResponse>(
            self, {"system-metrics:nvidia", "nvidia", "nvidia_gpu", true, &nvidia_slot_,
                   [](const MonitoringState& s) { return s.gpu_enabled; },
                   &MetricsRuntime::fetch_nvidia, &MetricsRuntime::reset_nvidia_collector,
                   nvidia_worker_.get()}));
  start("system-metrics:amd",
        poll<GpuMetricsResponse>(
            self, {"system-metrics:amd", "amd", "amd_gpu", true, &amd_slot_,
                   [](const MonitoringState& s) { return s.gpu_enabled; },
                   &MetricsRuntime::fetch_amd, &MetricsRuntime::reset_amd_collector,
                   amd_worker_.get()}));
}

namespace {
asio::awaitable<void> resume_after(std::atomic<bool>* flag, std::chrono::nanoseconds duration) {
  co_await runtime::sleep_for(duration);
  flag->store(false);
}
}  // namespace

void MetricsRuntime::pause_for_window_activity(std::chrono::nanoseconds duration) {
  std::lock_guard lock(resume_mutex_);
  if (resume_task_) resume_task_.cancel();
  window_paused_.store(true);
  resume_task_ = runtime::spawn(runtime_, resume_after(&window_paused_, duration));
}

// One kind of one stream: sends the kind's held snapshot, then the newest one after each
// publication (a slow channel misses the ones in between), until the stream stops or its
// channel fails; a failed send stops the stream's other kinds too.
template <std::size_t I, class T>
asio::awaitable<void> MetricsRuntime::forward_metric_stream(std::shared_ptr<MetricsRuntime> self,
                                                            SnapshotSlot<T>* slot,
                                                            std::shared_ptr<Stream> stream) {
  const std::weak_ptr<Stream> weak = stream;
  const std::uint64_t subscription = slot->subscribe([weak](const core::MetricSnapshot<T>&) {
    if (const auto stream = weak.lock()) stream->wake.notify_all();
  });
  struct Release {
    MetricsRuntime& runtime;
    SnapshotSlot<T>& slot;
    std::uint64_t subscription;
    std::uint64_t stream_id;
    ~Release() {
      slot.unsubscribe(subscription);
      runtime.release_stream_listener(stream_id, kListenerNames[I]);
    }
  } release{*self, *slot, subscription, stream->id};

  std::uint64_t sent = 0;
  for (;;) {
    auto notified = stream->wake.notified();
    if (stream->stopped.load()) co_return;
    auto [publications, snapshot] = slot->latest_with_publications();
    if (snapshot && publications != sent) {
      sent = publications;
      MetricStreamEvent event{MetricStreamEvent::Variant(std::in_place_index<I>,
                                                         std::move(*snapshot))};
      const auto text = json::to_text(event);
      bool delivered = false;
      if (text) {
        std::lock_guard lock(stream->sink_mutex);
        delivered = stream->sink(*text);
      }
      if (!delivered) {
        PELMOR_LOG_DEBUG(kStreamTarget, "Metric stream channel failed; stopping stream",
                         log::field("stream_id", stream->id));
        stream->stop();
        co_return;
      }
      continue;
    }
    co_await std::move(notified);
  }
}

base::Result<std::uint64_t, SystemError> MetricsRuntime::start_stream(
    const std::vector<std::string>& kinds, StreamSink sink) {
  if (kinds.empty()) {
    return Unexpected(SystemError::monitoring("At least one metric type must be provided"));
  }
  std::vector<std::string_view> distinct;
  for (const std::string& kind : kinds) {
    if (std::ranges::find(distinct, kind) == distinct.end()) distinct.push_back(kind);
  }
  if (distinct.size() > kMaxStreamKinds) {
    return Unexpected(SystemError::monitoring(fmt::format(
        "Too many metric types requested: {} (max {})", distinct.size(), kMaxStreamKinds)));
  }
  std::vector<std::size_t> wanted;
  for (const std::string_view kind : distinct) {
    const std::size_t index = kind_index(kind);
    if (index == kKinds.size()) {
      return Unexpected(SystemError::monitoring(fmt::format(
          "Unknown metric type: {}. Valid types: cpu, memory, network, storage, nvidia_gpu, "
          "amd_gpu",
          kind)));
    }
    wanted.push_back(index);
  }
  auto stream = std::make_shared<Stream>();
  stream->sink = std::move(sink);
  {
    std::lock_guard lock(streams_mutex_);
    if (streams_.size() >= kMaxActiveStreams) {
      return Unexpected(SystemError::monitoring(fmt::format(
          "Too many active metrics streams: {} (max {})", streams_.size(), kMaxActiveStreams)));
    }
    stream->id = ++last_stream_id_;
    streams_.push_back(stream);
  }
  auto self = shared_from_this();
  for (const std::size_t kind : wanted) {
    listeners_[kind].fetch_add(1);
    PELMOR_LOG_DEBUG(kStreamTarget, "Metric stream listener added",
                     log::field("event", kListenerNames[kind]));
    switch (kind) {
      case 0:
        runtime::spawn(runtime_, forward_metric_stream<0>(self, &cpu_slot_, stream));
        break;
      case 1:
        runtime::spawn(runtime_, forward_metric_stream<1>(self, &memory_slot_, stream));
        break;
      case 2:
        runtime::spawn(runtime_, forward_metric_stream<2>(self, &network_slot_, stream));
        break;
      case 3:
        runtime::spawn(runtime_, forward_metric_stream<3>(self, &storage_slot_, stream));
        break;
      case 4:
        runtime::spawn(runtime_, forward_metric_stream<4>(self, &nvidia_slot_, stream));
        break;
      default:
        runtime::spawn(runtime_, forward_metric_stream<5>(self, &amd_slot_, stream));
        break;
    }
  }
  PELMOR_LOG_DEBUG(kStreamTarget, "Metric stream started", log::field("stream_id", stream->id));
  return stream->id;
}

void MetricsRuntime::stop_stream(std::uint64_t id) {
  if (const auto stream = remove_stream(id)) stream->stop();
}

std::shared_ptr<MetricsRuntime::Stream> MetricsRuntime::remove_stream(std::uint64_t id) {
  std::lock_guard lock(streams_mutex_);
  const auto found =
      std::ranges::find_if(streams_, [id](const auto& entry) { return entry->id == id; });
  if (found == streams_.end()) return nullptr;
  auto stream = *found;
  streams_.erase(found);
  return stream;
}

void MetricsRuntime::release_stream_listener(std::uint64_t id, std::string_view listener) {
  const std::size_t index =
      static_cast<std::size_t>(std::ranges::find(kListenerNames, listener) - kListenerNames.begin());
  if (index < listeners_.size()) {
    std::uint32_t count = listeners_[index].load();
    while (count > 0 && !listeners_[index].compare_exchange_weak(count, count - 1)) {
    }
  }
  PELMOR_LOG_DEBUG(kStreamTarget, "Metric stream listener removed", log::field("event", listener));
  // The first forwarder to end takes the stream off the list without stopping its siblings.
  remove_stream(id);
}

std::uint32_t MetricsRuntime::listener_count(std::string_view listener) const {
  const std::size_t index =
      static_cast<std::size_t>(std::ranges::find(kListenerNames, listener) - kListenerNames.begin());
  return index < listeners_.size() ? listeners_[index].load() : 0;
}

std::shared_ptr<MetricsRuntime> MetricsRuntimeHandle::get_or_start(
    windows::Machine& machine, runtime::Runtime& runtime,
    const context::TaskSupervisor* supervisor, MetricJobs jobs) {
  std::lock_guard lock(mutex_);
  if (!runtime_) {
    runtime_ = std::make_shared<MetricsRuntime>(machine, runtime, std::move(jobs));
    runtime_->start_polling(supervisor);
  }
  return runtime_;
}

std::shared_ptr<MetricsRuntime> MetricsRuntimeHandle::started() const {
  std::lock_guard lock(mutex_);
  return runtime_;
}

}  // namespace pelmor::live_metrics
