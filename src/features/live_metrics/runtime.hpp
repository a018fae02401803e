#pragma once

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

// The live monitor: the latest snapshot of every kind, the collectors that take the readings,
// the monitoring configuration and the open streams.
class MetricsRuntime {
 public:
  MetricsRuntime(windows::Machine& machine, const base::Clock& clock);
  ~MetricsRuntime();

  MonitoringState monitoring_state() const;
  void set_enabled(bool cpu, bool ram, bool network, bool disk, bool gpu);
  // Refused for 0.
  base::Result<void, core::SystemError> set_refresh_interval(std::uint32_t seconds);

  // The kind's latest snapshot; while there is none yet, one reading taken now becomes it.
  core::MetricSnapshot<CpuMetricsResponse> latest_cpu();
  core::MetricSnapshot<MemoryMetricsResponse> latest_memory();
  core::MetricSnapshot<NetworkMetricsResponse> latest_network();
  core::MetricSnapshot<StorageMetricsResponse> latest_storage();
  core::MetricSnapshot<GpuMetricsResponse> latest_nvidia();
  core::MetricSnapshot<GpuMetricsResponse> latest_amd();

  // One reading of each kind, published as its next snapshot.
  void refresh_cpu();
  void refresh_memory();
  void refresh_network();
  void refresh_storage();
  void refresh_nvidia();
  void refresh_amd();

  // Opens a stream of the named kinds ("cpu", "memory", "network", "storage", "nvidia_gpu",
  // "amd_gpu"; repeats count once): every later publication of them goes to `sink` as a
  // MetricStreamEvent. Ids start at 1.
  base::Result<std::uint64_t, core::SystemError> start_stream(const std::vector<std::string>& kinds,
                                                              StreamSink sink);
  // Closes a stream; an unknown id is no error.
  void stop_stream(std::uint64_t id);
  // Open streams that include `kind`.
  std::uint32_t listener_count(std::string_view kind) const;

  SnapshotSlot<CpuMetricsResponse>& cpu_slot() { return cpu_slot_; }
  SnapshotSlot<MemoryMetricsResponse>& memory_slot() { return memory_slot_; }
  SnapshotSlot<NetworkMetricsResponse>& network_slot() { return network_slot_; }
  SnapshotSlot<StorageMetricsResponse>& storage_slot() { return storage_slot_; }
  SnapshotSlot<GpuMetricsResponse>& nvidia_slot() { return nvidia_slot_; }
  SnapshotSlot<GpuMetricsResponse>& amd_slot() { return amd_slot_; }

 private:
  struct Stream;
  void unsubscribe(Stream& stream);
  template <class T, class Source>
  core::MetricSnapshot<T> refresh(SnapshotSlot<T>& slot, Source source);
  template <class T, class Source>
  core::MetricSnapshot<T> latest(SnapshotSlot<T>& slot, Source source);

  windows::Machine& machine_;
  const base::Clock& clock_;
  CpuCollector cpu_;
  MemoryCollector memory_;
  NetworkCollector network_;

  mutable std::mutex state_mutex_;
  MonitoringState state_;

  SnapshotSlot<CpuMetricsResponse> cpu_slot_;
  SnapshotSlot<MemoryMetricsResponse> memory_slot_;
  SnapshotSlot<NetworkMetricsResponse> network_slot_;
  SnapshotSlot<StorageMetricsResponse> storage_slot_;
  SnapshotSlot<GpuMetricsResponse> nvidia_slot_;
  SnapshotSlot<GpuMetricsResponse> amd_slot_;

  mutable std::mutex streams_mutex_;
  std::uint64_t last_stream_id_ = 0;
  std::vector<std::shared_ptr<Stream>> streams_;
};

// The managed holder of the one runtime, made on first use.
class MetricsRuntimeHandle {
 public:
  std::shared_ptr<MetricsRuntime> get_or_start(windows::Machine& machine, const base::Clock& clock);
  std::shared_ptr<MetricsRuntime> started() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<MetricsRuntime> runtime_;
};

}  // namespace pelmor::live_metrics
