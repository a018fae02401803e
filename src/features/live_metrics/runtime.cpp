/*
 * Polls each kind of metric in its own loop and forwards the results to open streams.
 * start_polling gives every loop its slot, enabled flag, fetch function and worker; a stream has
 * one forwarder per requested kind, which is woken by the slot's publications and sends the newest
 * snapshot as JSON text. Monitoring state, stream list, resume timer and each stream's sink have
 * separate mutexes, while listener counts and the window pause are atomics. The runtime must be
 * owned by a shared_ptr before polling or streaming starts, because both call shared_from_this.
 */
#include "features/live_metrics/runtime.hpp"

#include <algorithm>
#include <array>

#include "core/json/json.hpp"
#include "core/log/format.hpp"
#include "core/log/log.hpp"
#include "features/live_metrics/runtime_kinds.hpp"

namespace pelmor::live_metrics {
namespace {

using base::Unexpected;
using core::SystemError;

constexpr std::string_view kStreamTarget = "pelmor::features::system::metrics::streaming";

}  // namespace

std::string snapshot_error_text(const SystemError& error) {
  // GPU errors are shown in their own words, without going through SystemError's display. The
  // std::get relies on the kGpu kind holding a GpuMetricsError and would throw otherwise.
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
  // The forwarders of a stream share one sink; the mutex lets only one of them send at a time.
  std::mutex sink_mutex;
  StreamSink sink;

  void stop() {
    // The flag is set before the wake, so a forwarder woken by it finds the stream stopped instead
    // of going back to sleep.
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

}  // namespace

std::optional<std::string_view> snapshot_pause_detail(bool enabled, bool paused,
                                                      bool has_listeners, bool within_grace) {
  // The order decides which reason is reported: disabled comes before paused, and paused before
  // missing listeners. No value means polling goes on; for example, an enabled, unpaused kind
  // without listeners still polls while within_grace is true.
  if (!enabled) return "monitoring disabled";
  if (paused) return "polling paused (window activity)";
  if (has_listeners || within_grace) return std::nullopt;
  return "polling paused (no listeners)";
}

std::chrono::seconds effective_poll_interval(const MonitoringState& state, std::string_view label) {
  std::uint32_t seconds = 2;
  // A nonzero refresh interval overrides the intervals of all kinds; 0 means each kind uses its
  // own. A label not listed below keeps the 2 seconds set above.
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
  // An interval of 0 is raised to 1, so the period is never zero: with no common interval and a
  // cpu interval of 0, cpu gets 1 second.
  return std::chrono::seconds(std::max<std::uint32_t>(seconds, 1));
}

std::chrono::milliseconds poll_start_offset(std::string_view label, std::chrono::seconds period) {
  std::uint64_t h = 0;
  // Spreads the starts of the loops by hashing the label, so the same label gets the same offset
  // in every run. "cpu" hashes to 1713728 and starts after 128 ms, "amd" to 1678996 and starts
  // after 196 ms. The cast keeps bytes above 127 from being sign-extended.
  for (const char c : label) h = h * 131 + static_cast<unsigned char>(c);
  const auto period_ms = static_cast<std::uint64_t>(period.count()) * 1000;
  // The remainder is at most 199, so the period only limits the offset when it is 0, which gives
  // no delay.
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
  // The namer captures a pointer into the machine, and the collectors keep references to it, so
  // the machine has to outlive this runtime.
  windows::SystemInfo* info = &machine.system_info();
  const ThreadNamer namer = [info](const std::string& name) { info->name_current_thread(name); };
  cpu_worker_ = std::make_unique<MetricWorker<CpuMetricsResponse>>("cpu", namer);
  memory_worker_ = std::make_unique<MetricWorker<MemoryMetricsResponse>>("memory", namer);
  network_worker_ = std::make_unique<MetricWorker<NetworkMetricsResponse>>("network", namer);
  storage_worker_ = std::make_unique<MetricWorker<StorageMetricsResponse>>("storage", namer);
  nvidia_worker_ = std::make_unique<MetricWorker<GpuMetricsResponse>>("gpu-nvidia", namer);
  amd_worker_ = std::make_unique<MetricWorker<GpuMetricsResponse>>("gpu-amd", namer);
  // Empty jobs are replaced so that they can be called without a check; a kind without a job then
  // reports an error as its reading.
  if (!jobs_.nvidia) jobs_.nvidia = nvidia_unavailable;
  if (!jobs_.amd) jobs_.amd = amd_unavailable;
}

MetricsRuntime::~MetricsRuntime() = default;

MonitoringState MetricsRuntime::monitoring_state() const {
  // Returns a copy made under the lock, so the caller never sees half of a set_enabled call.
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
  // Zero is refused because in the state it stands for "use each kind's own interval". Once a
  // common interval is set, this method can't bring the separate ones back.
  if (seconds == 0) {
    return Unexpected(SystemError::monitoring("Refresh interval must be greater than 0 seconds"));
  }
  {
    std::lock_guard lock(state_mutex_);
    if (state_.refresh_interval_secs != seconds) {
      PELMOR_LOG_INFO(runtime_detail::kTarget, "Backend monitoring refresh interval: {}s -> {}s",
                      state_.refresh_interval_secs, seconds);
    }
    state_.refresh_interval_secs = seconds;
  }
  // Notified after the lock is released, so a woken waiter can read the state at once. It happens
  // even when the value did not change.
  config_changed_.notify_all();
  return {};
}

void MetricsRuntime::start_polling(const context::TaskSupervisor* supervisor) {
  // The exchange lets exactly one call through; later or simultaneous calls return without
  // starting second loops.
  if (polling_started_.exchange(true)) return;
  // Each loop is given a share of the runtime. This can't be done in the constructor, where no
  // shared_ptr owns the object yet, so get_or_start calls start_polling afterwards.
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
  // Memory passes no reset function: its collector caches a status but measures nothing from a
  // previous reading.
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
  // The two GPU loops use one enabled flag. Their strings differ on purpose: "nvidia" is a label
  // effective_poll_interval knows, while "nvidia_gpu" is the name a stream asks for.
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
  // The earlier timer is cancelled first, as its end would otherwise cut the new pause short. With
  // a pause of 500 ms renewed after 300 ms, sampling resumes at 800 ms, not at 500 ms.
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
  // The callback only wakes the forwarder, so publishing never waits for a channel. It holds a
  // weak pointer so that the slot does not keep an ended stream alive.
  const std::uint64_t subscription = slot->subscribe([weak](const core::MetricSnapshot<T>&) {
    if (const auto stream = weak.lock()) stream->wake.notify_all();
  });
  // Cleans up on every way out of the coroutine, including destruction while it is suspended. It
  // gives back the listener that start_stream counted before spawning.
  struct Release {
    MetricsRuntime& runtime;
    SnapshotSlot<T>& slot;
    std::uint64_t subscription;
    std::uint64_t stream_id;
    ~Release() {
      slot.unsubscribe(subscription);
      runtime.release_stream_listener(stream_id, runtime_detail::kListenerNames[I]);
    }
  } release{*self, *slot, subscription, stream->id};

  std::uint64_t sent = 0;
  for (;;) {
    // Taken before the stop flag and the slot are read; a wake that arrives between those reads
    // and the wait below would otherwise be lost.
    auto notified = stream->wake.notified();
    if (stream->stopped.load()) co_return;
    auto [publications, snapshot] = slot->latest_with_publications();
    // Comparing the publication counts prevents sending a snapshot twice. If `sent` is 3 and three
    // more were published during a slow send, the count is now 6 and only the newest goes out.
    if (snapshot && publications != sent) {
      sent = publications;
      MetricStreamEvent event{MetricStreamEvent::Variant(std::in_place_index<I>,
                                                         std::move(*snapshot))};
      const auto text = json::to_text(event);
      bool delivered = false;
      // An event that can't be turned into text counts as undelivered and ends the stream like a
      // failed send. The sink's lock is released before the coroutine can suspend.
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
      // Goes round again without waiting, since another snapshot may have been published during
      // the send.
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
  // Duplicates are dropped before the limit is checked: "cpu", "cpu", "memory" count as two kinds
  // and get two forwarders. The views point into `kinds` and are used only during this call.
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
    const std::size_t index = runtime_detail::kind_index(kind);
    // kind_index answers with the size of the table for an unknown name. All names are checked
    // before anything is registered, so a refused request leaves no stream or listener behind.
    if (index == runtime_detail::kKinds.size()) {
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
    // The limit check and the insertion share one lock, so two simultaneous starts can't both take
    // the last place. A refused start uses up no id.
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
    // Counted before the forwarder is spawned, so its release always finds this increment to take
    // back.
    listeners_[kind].fetch_add(1);
    PELMOR_LOG_DEBUG(kStreamTarget, "Metric stream listener added",
                     log::field("event", runtime_detail::kListenerNames[kind]));
    // The kind must be a compile-time constant to select the event's variant alternative, hence
    // the switch. The case numbers have to follow the order of the kind table, the listener names
    // and the variant.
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
  // The stream leaves the list under the lock but is stopped outside it. An id that is not on the
  // list is ignored.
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
      static_cast<std::size_t>(std::ranges::find(runtime_detail::kListenerNames, listener) -
                               runtime_detail::kListenerNames.begin());
  if (index < listeners_.size()) {
    std::uint32_t count = listeners_[index].load();
    // Decrements without going below 0, where the unsigned count would wrap round to a huge
    // number. A failed exchange reloads `count`, so the loop retries with the current value.
    while (count > 0 && !listeners_[index].compare_exchange_weak(count, count - 1)) {
    }
  }
  PELMOR_LOG_DEBUG(kStreamTarget, "Metric stream listener removed", log::field("event", listener));
  // The first forwarder to end takes the stream off the list without stopping its siblings.
  remove_stream(id);
}

std::uint32_t MetricsRuntime::listener_count(std::string_view listener) const {
  const std::size_t index =
      static_cast<std::size_t>(std::ranges::find(runtime_detail::kListenerNames, listener) -
                               runtime_detail::kListenerNames.begin());
  // A name that is not in the table has index size() and is reported as having no listeners.
  return index < listeners_.size() ? listeners_[index].load() : 0;
}

std::shared_ptr<MetricsRuntime> MetricsRuntimeHandle::get_or_start(
    windows::Machine& machine, runtime::Runtime& runtime,
    const context::TaskSupervisor* supervisor, MetricJobs jobs) {
  // The lock covers both the check and the start, so simultaneous first calls share one runtime.
  // Only the call that creates it uses the arguments; later ones get the existing runtime and
  // their jobs are dropped.
  std::lock_guard lock(mutex_);
  if (!runtime_) {
    runtime_ = std::make_shared<MetricsRuntime>(machine, runtime, std::move(jobs));
    runtime_->start_polling(supervisor);
  }
  return runtime_;
}

std::shared_ptr<MetricsRuntime> MetricsRuntimeHandle::started() const {
  std::lock_guard lock(mutex_);
  // Null until get_or_start has created the runtime; callers use that to avoid starting it
  // themselves.
  return runtime_;
}

}  // namespace pelmor::live_metrics
