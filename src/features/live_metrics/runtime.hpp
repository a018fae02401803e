#pragma once

#include <asio/awaitable.hpp>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/metric_snapshot.hpp"
#include "core/system_error.hpp"
#include "core/windows/machine.hpp"
#include "features/live_metrics/collectors.hpp"
#include "features/live_metrics/types.hpp"
#include "features/live_metrics/worker.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/signal.hpp"
#include "core/runtime/task.hpp"
#include "context/supervisor.hpp"

namespace pelmor::live_metrics {

// The text a failed reading leaves in its snapshot: the GPU error's own text for a graphics
// error, the system error's display text for the others.
std::string snapshot_error_text(const core::SystemError& error);

// The snapshot that follows `previous` after a reading or a failed one: a reading is fresh; a
// failure keeps the last reading visible as stale, tells a graphics adapter that is not there
// (unavailable) from a collector that failed (error).
template <class T>
core::MetricSnapshot<T> next_snapshot(base::Result<T, core::SystemError> outcome,
                                      const std::optional<core::MetricSnapshot<T>>& previous,
                                      base::WallTime now) {
  using core::MetricStatus;
  core::MetricSnapshot<T> next;
  next.collected_at_ms = core::metric_collected_at_ms(now);
  if (outcome) {
    next.status = MetricStatus::kFresh;
    next.data = std::move(*outcome);
    return next;
  }
  const core::SystemError& error = outcome.error();
  next.error = snapshot_error_text(error);
  MetricStatus status = MetricStatus::kError;
  if (error.kind() == core::SystemError::Kind::kGpu) {
    const auto& gpu = std::get<core::GpuMetricsError>(error.value());
    const bool unavailable =
        std::holds_alternative<core::GpuMetricsError::Unavailable>(gpu.value());
    if (unavailable) {
      status = previous && previous->status != MetricStatus::kUnavailable
                   ? MetricStatus::kStale
                   : MetricStatus::kUnavailable;
    } else {
      status = previous ? MetricStatus::kStale : MetricStatus::kError;
    }
  } else if (previous && previous->status != MetricStatus::kError) {
    status = MetricStatus::kStale;
  }
  next.status = status;
  if (status == MetricStatus::kStale) next.data = previous->data;
  return next;
}

// The stale rule: the previous snapshot's data under a new time and the given reason.
template <class T>
core::MetricSnapshot<T> mark_stale_snapshot(const core::MetricSnapshot<T>& previous,
                                            std::string text, base::WallTime now) {
  return {core::MetricStatus::kStale, core::metric_collected_at_ms(now), previous.data,
          std::move(text)};
}

template <class T>
core::MetricSnapshot<T> error_snapshot(std::string text, base::WallTime now) {
  return {core::MetricStatus::kError, core::metric_collected_at_ms(now), std::nullopt,
          std::move(text)};
}

// The latest snapshot of one kind, and who wants to hear of the next one.
template <class T>
class SnapshotSlot {
 public:
  using Subscriber = std::function<void(const core::MetricSnapshot<T>&)>;

  std::optional<core::MetricSnapshot<T>> latest() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  std::uint64_t publications() const {
    std::lock_guard lock(mutex_);
    return publications_;
  }
  // The number of publications so far with the snapshot the last one left.
  std::pair<std::uint64_t, std::optional<core::MetricSnapshot<T>>> latest_with_publications()
      const {
    std::lock_guard lock(mutex_);
    return {publications_, value_};
  }

  // Replaces the held snapshot, then tells every subscriber, outside the lock.
  void publish(core::MetricSnapshot<T> snapshot) {
    std::vector<std::shared_ptr<Subscriber>> subscribers;
    {
      std::lock_guard lock(mutex_);
      value_ = snapshot;
      ++publications_;
      for (const auto& [id, subscriber] : subscribers_) subscribers.push_back(subscriber);
    }
    for (const auto& subscriber : subscribers) (*subscriber)(snapshot);
  }

  // A new subscriber hears the held snapshot at once, when there is one.
  std::uint64_t subscribe(Subscriber subscriber) {
    auto shared = std::make_shared<Subscriber>(std::move(subscriber));
    std::optional<core::MetricSnapshot<T>> current;
    std::uint64_t id = 0;
    {
      std::lock_guard lock(mutex_);
      id = ++last_subscriber_;
      subscribers_.emplace_back(id, shared);
      current = value_;
    }
    if (current) (*shared)(*current);
    return id;
  }
  void unsubscribe(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    std::erase_if(subscribers_, [id](const auto& entry) { return entry.first == id; });
  }

 private:
  mutable std::mutex mutex_;
  std::optional<core::MetricSnapshot<T>> value_;
  std::uint64_t publications_ = 0;
  std::uint64_t last_subscriber_ = 0;
  std::vector<std::pair<std::uint64_t, std::shared_ptr<Subscriber>>> subscribers_;
};

// Where a stream's messages go: the JSON text of one event; false when the channel is gone.
using StreamSink = std::function<bool(const std::string&)>;

inline constexpr std::size_t kMaxStreamKinds = 6;
inline constexpr std::size_t kMaxActiveStreams = 32;

// The longest one update of a kind may run before its loop gives up on it, and how long a kind
// keeps being polled after its last listener went.
inline constexpr std::chrono::seconds kUpdateLimit{5};
inline constexpr std::chrono::seconds kListenerGrace{2};
// How long window activity holds polling.
inline constexpr std::chrono::milliseconds kWindowActivityPause{350};

template <class T>
using SamplingJob = std::function<base::Result<T, core::SystemError>(const JobContext&)>;

// The sampling jobs; an empty one is the kind's collector. Tests put slow or failing jobs here.
struct MetricJobs {
  SamplingJob<CpuMetricsResponse> cpu;
  SamplingJob<MemoryMetricsResponse> memory;
  SamplingJob<NetworkMetricsResponse> network;
  SamplingJob<StorageMetricsResponse> storage;
  SamplingJob<GpuMetricsResponse> nvidia;
  SamplingJob<GpuMetricsResponse> amd;
};

// The decision of one tick: proceed, or skip with the reason that goes into the snapshot.
std::optional<std::string_view> snapshot_pause_detail(bool enabled, bool paused,
                                                      bool has_listeners, bool within_grace);

// The polling period of a kind ("cpu", "memory", "network", "storage", "nvidia", "amd", "gpu"):
// the refresh interval when set, else the kind's own; never under 1 s.
std::chrono::seconds effective_poll_interval(const MonitoringState& state, std::string_view label);

// Where the first tick after an interval change falls: min(H mod 200, period in ms, 200) ms,
// H the label's bytes folded as H = H * 131 + byte.
std::chrono::milliseconds poll_start_offset(std::string_view label, std::chrono::seconds period);

// The live monitor: the latest snapshot of every kind, the collector workers that take the
// readings, the polling loops that publish them, the monitoring configuration and the streams.
class MetricsRuntime : public std::enable_shared_from_this<MetricsRuntime> {
 public:
  // `runtime` runs the loops and updates and must outlive them; its clock is the run's clock.
  MetricsRuntime(windows::Machine& machine, runtime::Runtime& runtime, MetricJobs jobs = {});
  ~MetricsRuntime();

  MonitoringState monitoring_state() const;
  void set_enabled(bool cpu, bool ram, bool network, bool disk, bool gpu);
  // Refused for 0; wakes the loops.
  base::Result<void, core::SystemError> set_refresh_interval(std::uint32_t seconds);

  // Starts the six polling loops once, under `supervisor` when given.
  void start_polling(const context::TaskSupervisor* supervisor);
  bool polling_started() const { return polling_started_.load(); }

  // Holds every kind's polling for `duration` after the last call.
  void pause_for_window_activity(std::chrono::nanoseconds duration);
  bool window_activity_paused() const { return window_paused_.load(); }

  // The kind's latest snapshot; while there is none yet, one reading taken now becomes it.
  asio::awaitable<core::MetricSnapshot<CpuMetricsResponse>> latest_cpu();
  asio::awaitable<core::MetricSnapshot<MemoryMetricsResponse>> latest_memory();
  asio::awaitable<core::MetricSnapshot<NetworkMetricsResponse>> latest_network();
  asio::awaitable<core::MetricSnapshot<StorageMetricsResponse>> latest_storage();
  asio::awaitable<core::MetricSnapshot<GpuMetricsResponse>> latest_nvidia();
  asio::awaitable<core::MetricSnapshot<GpuMetricsResponse>> latest_amd();

  // One reading of a kind through its worker.
  asio::awaitable<base::Result<CpuMetricsResponse, core::SystemError>> fetch_cpu();
  asio::awaitable<base::Result<MemoryMetricsResponse, core::SystemError>> fetch_memory();
  asio::awaitable<base::Result<NetworkMetricsResponse, core::SystemError>> fetch_network();
  asio::awaitable<base::Result<StorageMetricsResponse, core::SystemError>> fetch_storage();
  asio::awaitable<base::Result<GpuMetricsResponse, core::SystemError>> fetch_nvidia();
  asio::awaitable<base::Result<GpuMetricsResponse, core::SystemError>> fetch_amd();

  // Opens a stream of the named kinds ("cpu", "memory", "network", "storage", "nvidia_gpu",
  // "amd_gpu"; repeats count once): one forwarder task per kind sends the kind's held snapshot
  // and then the newest one after each publication to `sink` as a MetricStreamEvent. Ids start
  // at 1.
  base::Result<std::uint64_t, core::SystemError> start_stream(const std::vector<std::string>& kinds,
                                                              StreamSink sink);
  // Closes a stream; an unknown id is no error.
  void stop_stream(std::uint64_t id);
  // Forwarders running for the kind of that listener name ("system-metrics::cpu" ...
  // "system-metrics::gpu-amd"); 0 for any other text.
  std::uint32_t listener_count(std::string_view listener) const;
  // A forwarder's end: one listener of its kind fewer (never below 0), and the stream off the
  // list of open streams if it still is there.
  void release_stream_listener(std::uint64_t id, std::string_view listener);

  SnapshotSlot<CpuMetricsResponse>& cpu_slot() { return cpu_slot_; }
  SnapshotSlot<MemoryMetricsResponse>& memory_slot() { return memory_slot_; }
  SnapshotSlot<NetworkMetricsResponse>& network_slot() { return network_slot_; }
  SnapshotSlot<StorageMetricsResponse>& storage_slot() { return storage_slot_; }
  SnapshotSlot<GpuMetricsResponse>& nvidia_slot() { return nvidia_slot_; }
  SnapshotSlot<GpuMetricsResponse>& amd_slot() { return amd_slot_; }

  MetricWorker<CpuMetricsResponse>& cpu_worker() { return *cpu_worker_; }
  MetricWorker<MemoryMetricsResponse>& memory_worker() { return *memory_worker_; }
  MetricWorker<NetworkMetricsResponse>& network_worker() { return *network_worker_; }
  MetricWorker<StorageMetricsResponse>& storage_worker() { return *storage_worker_; }
  MetricWorker<GpuMetricsResponse>& nvidia_worker() { return *nvidia_worker_; }
  MetricWorker<GpuMetricsResponse>& amd_worker() { return *amd_worker_; }

  // The collector resets run when an update overran: forget what the next reading is measured
  // from and abandon the worker thread (skipped while two abandoned threads still run).
  void reset_cpu_collector();
  void reset_network_collector();
  void reset_storage_collector();
  void reset_nvidia_collector();
  void reset_amd_collector();

  const base::Clock& clock() const { return clock_; }

 private:
  // The readings behind the fetches, run inside each fetch's span.
  asio::awaitable<base::Result<CpuMetricsResponse, core::SystemError>> read_cpu();
  asio::awaitable<base::Result<MemoryMetricsResponse, core::SystemError>> read_memory();
  asio::awaitable<base::Result<NetworkMetricsResponse, core::SystemError>> read_network();
  asio::awaitable<base::Result<StorageMetricsResponse, core::SystemError>> read_storage();
  asio::awaitable<base::Result<GpuMetricsResponse, core::SystemError>> read_nvidia();
  asio::awaitable<base::Result<GpuMetricsResponse, core::SystemError>> read_amd();

  struct Stream;
  template <class T>
  struct Kind;
  template <std::size_t I, class T>
  static asio::awaitable<void> forward_metric_stream(std::shared_ptr<MetricsRuntime> self,
                                                     SnapshotSlot<T>* slot,
                                                     std::shared_ptr<Stream> stream);
  std::shared_ptr<Stream> remove_stream(std::uint64_t id);
  template <class T, class Fetch>
  asio::awaitable<core::MetricSnapshot<T>> latest(SnapshotSlot<T>& slot, Fetch fetch);
  template <class T>
  static asio::awaitable<void> poll(std::shared_ptr<MetricsRuntime> self, Kind<T> kind);
  template <class T>
  bool may_reset(MetricWorker<T>& worker);

  windows::Machine& machine_;
  runtime::Runtime& runtime_;
  const base::Clock& clock_;
  MetricJobs jobs_;
  MemoryCollector memory_;
  NetworkCollector network_;
  StorageCollector storage_;

  mutable std::mutex state_mutex_;
  MonitoringState state_;
  runtime::Signal config_changed_;

  SnapshotSlot<CpuMetricsResponse> cpu_slot_;
  SnapshotSlot<MemoryMetricsResponse> memory_slot_;
  SnapshotSlot<NetworkMetricsResponse> network_slot_;
  SnapshotSlot<StorageMetricsResponse> storage_slot_;
  SnapshotSlot<GpuMetricsResponse> nvidia_slot_;
  SnapshotSlot<GpuMetricsResponse> amd_slot_;

  std::unique_ptr<MetricWorker<CpuMetricsResponse>> cpu_worker_;
  std::unique_ptr<MetricWorker<MemoryMetricsResponse>> memory_worker_;
  std::unique_ptr<MetricWorker<NetworkMetricsResponse>> network_worker_;
  std::unique_ptr<MetricWorker<StorageMetricsResponse>> storage_worker_;
  std::unique_ptr<MetricWorker<GpuMetricsResponse>> nvidia_worker_;
  std::unique_ptr<MetricWorker<GpuMetricsResponse>> amd_worker_;

  std::atomic<bool> polling_started_{false};
  std::atomic<bool> window_paused_{false};
  std::mutex resume_mutex_;
  runtime::TaskHandle resume_task_;

  mutable std::mutex streams_mutex_;
  std::uint64_t last_stream_id_ = 0;
  std::vector<std::shared_ptr<Stream>> streams_;
  std::array<std::atomic<std::uint32_t>, kMaxStreamKinds> listeners_{};
};

// The managed holder of the one runtime, made on first use.
class MetricsRuntimeHandle {
 public:
  // Made with `jobs` and its loops started on first use, under `supervisor` when given.
  std::shared_ptr<MetricsRuntime> get_or_start(windows::Machine& machine,
                                               runtime::Runtime& runtime,
                                               const context::TaskSupervisor* supervisor,
                                               MetricJobs jobs = {});
  std::shared_ptr<MetricsRuntime> started() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<MetricsRuntime> runtime_;
};

}  // namespace pelmor::live_metrics
