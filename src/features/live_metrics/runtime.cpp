#include "features/live_metrics/runtime.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/json/json.hpp"
#include "core/log/log.hpp"

namespace pelmor::live_metrics {
namespace {

using base::Unexpected;
using core::SystemError;

constexpr std::string_view kTarget = "pelmor::features::live_metrics::runtime";
constexpr std::string_view kStreamTarget = "pelmor::features::live_metrics::streaming";

constexpr std::array<std::string_view, kMaxStreamKinds> kKinds = {
    "cpu", "memory", "network", "storage", "nvidia_gpu", "amd_gpu"};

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

struct MetricsRuntime::Stream {
  std::uint64_t id = 0;
  std::vector<std::size_t> kinds;
  std::array<std::uint64_t, kMaxStreamKinds> subscriptions{};
  std::mutex sink_mutex;
  StreamSink sink;
  bool closed = false;
};

MetricsRuntime::MetricsRuntime(windows::Machine& machine, const base::Clock& clock)
    : machine_(machine),
      clock_(clock),
      cpu_(machine.system_info()),
      memory_(machine.system_info(), clock),
      network_(machine.network_interfaces(), clock) {}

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
  std::lock_guard lock(state_mutex_);
  if (state_.refresh_interval_secs != seconds) {
    PELMOR_LOG_INFO(kTarget, "Backend monitoring refresh interval: {}s -> {}s",
                    state_.refresh_interval_secs, seconds);
  }
  state_.refresh_interval_secs = seconds;
  return {};
}

template <class T, class Source>
core::MetricSnapshot<T> MetricsRuntime::refresh(SnapshotSlot<T>& slot, Source source) {
  base::Result<T, SystemError> outcome = source();
  core::MetricSnapshot<T> next =
      next_snapshot(std::move(outcome), slot.latest(), clock_.wall_now());
  slot.publish(next);
  return next;
}

template <class T, class Source>
core::MetricSnapshot<T> MetricsRuntime::latest(SnapshotSlot<T>& slot, Source source) {
  if (auto held = slot.latest()) return std::move(*held);
  return refresh(slot, std::move(source));
}

namespace {

base::Result<StorageMetricsResponse, SystemError> storage_unavailable() {
  return Unexpected(SystemError::monitoring("Storage metrics are not collected on this build"));
}
base::Result<GpuMetricsResponse, SystemError> nvidia_unavailable() {
  return Unexpected(
      SystemError::gpu(core::GpuMetricsError::unavailable("NVIDIA", "no NVIDIA device available")));
}
base::Result<GpuMetricsResponse, SystemError> amd_unavailable() {
  return Unexpected(
      SystemError::gpu(core::GpuMetricsError::unavailable("AMD", "No AMD GPUs found")));
}

}  // namespace

core::MetricSnapshot<CpuMetricsResponse> MetricsRuntime::latest_cpu() {
  return latest(cpu_slot_, [this] { return cpu_.sample(); });
}
core::MetricSnapshot<MemoryMetricsResponse> MetricsRuntime::latest_memory() {
  return latest(memory_slot_, [this] { return memory_.sample(); });
}
core::MetricSnapshot<NetworkMetricsResponse> MetricsRuntime::latest_network() {
  return latest(network_slot_, [this] { return network_.sample(); });
}
core::MetricSnapshot<StorageMetricsResponse> MetricsRuntime::latest_storage() {
  return latest(storage_slot_, storage_unavailable);
}
core::MetricSnapshot<GpuMetricsResponse> MetricsRuntime::latest_nvidia() {
  return latest(nvidia_slot_, nvidia_unavailable);
}
core::MetricSnapshot<GpuMetricsResponse> MetricsRuntime::latest_amd() {
  return latest(amd_slot_, amd_unavailable);
}

void MetricsRuntime::refresh_cpu() {
  refresh(cpu_slot_, [this] { return cpu_.sample(); });
}
void MetricsRuntime::refresh_memory() {
  refresh(memory_slot_, [this] { return memory_.sample(); });
}
void MetricsRuntime::refresh_network() {
  refresh(network_slot_, [this] { return network_.sample(); });
}
void MetricsRuntime::refresh_storage() { refresh(storage_slot_, storage_unavailable); }
void MetricsRuntime::refresh_nvidia() { refresh(nvidia_slot_, nvidia_unavailable); }
void MetricsRuntime::refresh_amd() { refresh(amd_slot_, amd_unavailable); }

namespace {

// Sends one event on the stream's channel; a failed send closes the stream's sink.
template <std::size_t I, class T>
auto forward_to(std::function<void(const std::string&)> send) {
  return [send = std::move(send)](const core::MetricSnapshot<T>& snapshot) {
    MetricStreamEvent event{MetricStreamEvent::Variant(std::in_place_index<I>, snapshot)};
    auto text = json::to_text(event);
    if (text) send(*text);
  };
}

}  // namespace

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
  stream->kinds = wanted;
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
  const std::weak_ptr<Stream> weak = stream;
  const auto send = [this, weak](const std::string& text) {
    const auto stream = weak.lock();
    if (!stream) return;
    bool failed = false;
    {
      std::lock_guard lock(stream->sink_mutex);
      if (stream->closed) return;
      if (!stream->sink(text)) {
        stream->closed = true;
        failed = true;
      }
    }
    if (failed) {
      PELMOR_LOG_DEBUG(kStreamTarget, "Metric stream channel failed; stopping stream",
                       log::field("stream_id", stream->id));
      stop_stream(stream->id);
    }
  };
  for (const std::size_t kind : wanted) {
    std::uint64_t subscription = 0;
    switch (kind) {
      case 0:
        subscription = cpu_slot_.subscribe(forward_to<0, CpuMetricsResponse>(send));
        break;
      case 1:
        subscription = memory_slot_.subscribe(forward_to<1, MemoryMetricsResponse>(send));
        break;
      case 2:
        subscription = network_slot_.subscribe(forward_to<2, NetworkMetricsResponse>(send));
        break;
      case 3:
        subscription = storage_slot_.subscribe(forward_to<3, StorageMetricsResponse>(send));
        break;
      case 4:
        subscription = nvidia_slot_.subscribe(forward_to<4, GpuMetricsResponse>(send));
        break;
      default:
        subscription = amd_slot_.subscribe(forward_to<5, GpuMetricsResponse>(send));
        break;
    }
    stream->subscriptions[kind] = subscription;
  }
  // A channel that failed on the first snapshot stopped the stream before all its
  // subscriptions were known.
  bool closed = false;
  {
    std::lock_guard lock(stream->sink_mutex);
    closed = stream->closed;
  }
  if (closed) unsubscribe(*stream);
  PELMOR_LOG_DEBUG(kStreamTarget, "Metric stream started", log::field("stream_id", stream->id));
  return stream->id;
}

void MetricsRuntime::unsubscribe(Stream& stream) {
  for (const std::size_t kind : stream.kinds) {
    const std::uint64_t subscription = stream.subscriptions[kind];
    switch (kind) {
      case 0:
        cpu_slot_.unsubscribe(subscription);
        break;
      case 1:
        memory_slot_.unsubscribe(subscription);
        break;
      case 2:
        network_slot_.unsubscribe(subscription);
        break;
      case 3:
        storage_slot_.unsubscribe(subscription);
        break;
      case 4:
        nvidia_slot_.unsubscribe(subscription);
        break;
      default:
        amd_slot_.unsubscribe(subscription);
        break;
    }
  }
}

void MetricsRuntime::stop_stream(std::uint64_t id) {
  std::shared_ptr<Stream> stream;
  {
    std::lock_guard lock(streams_mutex_);
    const auto found =
        std::ranges::find_if(streams_, [id](const auto& entry) { return entry->id == id; });
    if (found == streams_.end()) return;
    stream = *found;
    streams_.erase(found);
  }
  unsubscribe(*stream);
  std::lock_guard lock(stream->sink_mutex);
  stream->closed = true;
  PELMOR_LOG_DEBUG(kStreamTarget, "Metric stream listener removed", log::field("stream_id", id));
}

std::uint32_t MetricsRuntime::listener_count(std::string_view kind) const {
  const std::size_t index = kind_index(kind);
  if (index == kKinds.size()) return 0;
  std::lock_guard lock(streams_mutex_);
  return static_cast<std::uint32_t>(std::ranges::count_if(streams_, [index](const auto& stream) {
    return std::ranges::find(stream->kinds, index) != stream->kinds.end();
  }));
}

std::shared_ptr<MetricsRuntime> MetricsRuntimeHandle::get_or_start(windows::Machine& machine,
                                                                   const base::Clock& clock) {
  std::lock_guard lock(mutex_);
  if (!runtime_) runtime_ = std::make_shared<MetricsRuntime>(machine, clock);
  return runtime_;
}

std::shared_ptr<MetricsRuntime> MetricsRuntimeHandle::started() const {
  std::lock_guard lock(mutex_);
  return runtime_;
}

}  // namespace pelmor::live_metrics
