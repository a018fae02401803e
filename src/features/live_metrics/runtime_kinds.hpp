#pragma once

// How the runtime's parts share the code of one metric kind: the polling loop, the first reading
// and the collector worker are templates over the kind's response, and each kind's code is
// compiled in the file that holds that kind's readings (runtime_cpu_memory.cpp,
// runtime_network_storage.cpp, runtime_gpu.cpp). One file holding all six kinds was the heaviest
// of the build, and an edit of any part of the runtime compiled every kind's worker and loop
// again. Heavy (Asio's operators): included only by the runtime's own files.
#include <algorithm>
#include <array>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/multiple_exceptions.hpp>
#include <asio/system_error.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/log/format.hpp"
#include "core/log/log.hpp"
#include "core/log/span.hpp"
#include "core/log/task_spans.hpp"
#include "features/live_metrics/runtime.hpp"

namespace pelmor::live_metrics {

namespace runtime_detail {

inline constexpr std::string_view kTarget = "pelmor::features::system::metrics::runtime";
inline constexpr std::string_view kLoopTarget = "system_metrics";
// The target of the fetches' spans.
inline constexpr std::string_view kSourcesTarget = "pelmor::features::system::metrics::sources";

template <class T>
asio::awaitable<T> run_in_fetch_span(std::string_view name, asio::awaitable<T> reading) {
  const auto span = PELMOR_SPAN_DEBUG(kSourcesTarget, name);
  co_return co_await std::move(reading);
}

// A fetch: the reading inside the fetch's DEBUG span, named after it, without fields. The
// fetch is a stretch of the caller's task that carries its spans across its waits (log::in_spans),
// so the reading's lines and those of its submission carry the span on whichever thread the
// fetch goes on after a wait. Cancelled, the span closes without touching the spans of the
// thread that drops it.
template <class T>
asio::awaitable<T> in_fetch_span(std::string_view name, asio::awaitable<T> reading) {
  return log::in_spans(run_in_fetch_span(name, std::move(reading)));
}

inline constexpr std::array<std::string_view, kMaxStreamKinds> kKinds = {
    "cpu", "memory", "network", "storage", "nvidia_gpu", "amd_gpu"};
// The keys of the kinds' listener counters, and the `event` of the listener log lines.
inline constexpr std::array<std::string_view, kMaxStreamKinds> kListenerNames = {
    "system-metrics::cpu",     "system-metrics::memory",     "system-metrics::network",
    "system-metrics::storage", "system-metrics::gpu-nvidia", "system-metrics::gpu-amd"};

inline std::size_t kind_index(std::string_view kind) {
  return static_cast<std::size_t>(std::ranges::find(kKinds, kind) - kKinds.begin());
}

inline std::uint64_t whole_ms(std::chrono::nanoseconds d) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

template <class T>
struct Update {
  runtime::TaskHandle task;
  base::MonoTime started{};
  std::shared_ptr<std::optional<base::Result<T, core::SystemError>>> outcome;
};

template <class T>
asio::awaitable<void> run_update(
    std::shared_ptr<MetricsRuntime> self,
    asio::awaitable<base::Result<T, core::SystemError>> (MetricsRuntime::*fetch)(),
    std::shared_ptr<std::optional<base::Result<T, core::SystemError>>> out) {
  out->emplace(co_await ((*self).*fetch)());
}

template <class T>
core::MetricSnapshot<T> stale_or_error(const std::optional<core::MetricSnapshot<T>>& last,
                                       std::string text, base::WallTime now) {
  return last ? mark_stale_snapshot(*last, std::move(text), now)
              : error_snapshot<T>(std::move(text), now);
}

}  // namespace runtime_detail

// What one polling loop is given about its kind.
template <class T>
struct MetricsRuntime::Kind {
  std::string_view task_name;
  std::string_view label;
  std::string_view wire_name;
  bool gpu = false;
  SnapshotSlot<T>* slot = nullptr;
  bool (*enabled)(const MonitoringState&) = nullptr;
  asio::awaitable<base::Result<T, core::SystemError>> (MetricsRuntime::*fetch)() = nullptr;
  void (MetricsRuntime::*reset)() = nullptr;
  MetricWorker<T>* worker = nullptr;
};

template <class T, class Fetch>
asio::awaitable<core::MetricSnapshot<T>> MetricsRuntime::latest(SnapshotSlot<T>& slot,
                                                                Fetch fetch) {
  if (auto held = slot.latest()) co_return std::move(*held);
  base::Result<T, core::SystemError> outcome = co_await fetch();
  core::MetricSnapshot<T> next =
      next_snapshot(std::move(outcome), slot.latest(), clock_.wall_now());
  slot.publish(next);
  co_return next;
}

template <class T>
bool MetricsRuntime::may_reset(MetricWorker<T>& worker) {
  if (worker.live_abandoned_threads() < MetricWorker<T>::kMaxAbandonedThreads) return true;
  PELMOR_LOG_WARN(runtime_detail::kTarget,
                  "Collector reset skipped: abandoned worker threads still running",
                  log::field("worker", worker.label()));
  return false;
}

template <class T>
asio::awaitable<void> MetricsRuntime::poll(std::shared_ptr<MetricsRuntime> self, Kind<T> kind) {
  using namespace asio::experimental::awaitable_operators;
  using core::SystemError;
  using runtime_detail::kListenerNames;
  using runtime_detail::kLoopTarget;
  using runtime_detail::Update;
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
        rt.listener_count(kListenerNames[runtime_detail::kind_index(kind.wire_name)]);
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
        publish(runtime_detail::stale_or_error(
            last, "metric update join error: the update task was cancelled", clock.wall_now()));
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
                       log::field("elapsed_ms", runtime_detail::whole_ms(elapsed)));
      if (kind.reset != nullptr) (rt.*kind.reset)();
      in_flight->task.cancel();
      in_flight.reset();
      publish(runtime_detail::stale_or_error(last, "metric update timed out", clock.wall_now()));
    }
    if (next_attempt && *next_attempt > now) continue;
    Update<T> update;
    update.started = now;
    update.outcome = std::make_shared<std::optional<base::Result<T, SystemError>>>();
    update.task =
        runtime::spawn(rt.runtime_, runtime_detail::run_update<T>(self, kind.fetch, update.outcome));
    in_flight = std::move(update);
  }
}

// Each kind's worker and polling loop are compiled once, in the file of that kind's readings;
// the files that start them (runtime.cpp) only call them.
extern template class MetricWorker<CpuMetricsResponse>;
extern template class MetricWorker<MemoryMetricsResponse>;
extern template class MetricWorker<NetworkMetricsResponse>;
extern template class MetricWorker<StorageMetricsResponse>;
extern template class MetricWorker<GpuMetricsResponse>;
extern template asio::awaitable<void> MetricsRuntime::poll<CpuMetricsResponse>(
    std::shared_ptr<MetricsRuntime>, Kind<CpuMetricsResponse>);
extern template asio::awaitable<void> MetricsRuntime::poll<MemoryMetricsResponse>(
    std::shared_ptr<MetricsRuntime>, Kind<MemoryMetricsResponse>);
extern template asio::awaitable<void> MetricsRuntime::poll<NetworkMetricsResponse>(
    std::shared_ptr<MetricsRuntime>, Kind<NetworkMetricsResponse>);
extern template asio::awaitable<void> MetricsRuntime::poll<StorageMetricsResponse>(
    std::shared_ptr<MetricsRuntime>, Kind<StorageMetricsResponse>);
extern template asio::awaitable<void> MetricsRuntime::poll<GpuMetricsResponse>(
    std::shared_ptr<MetricsRuntime>, Kind<GpuMetricsResponse>);

}  // namespace pelmor::live_metrics
