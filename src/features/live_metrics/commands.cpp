#include "features/live_metrics/commands.hpp"

#include <memory>
#include <string>
#include <vector>

#include "commands/channel.hpp"
#include "context/context.hpp"
#include "context/presence_sources.hpp"
#include "core/gpu_metrics.hpp"
#include "core/log/log.hpp"
#include "core/windows/machine.hpp"
#include "features/live_metrics/runtime.hpp"

namespace pelmor::core {
// A blocking metric job that gave no reply answers as a monitoring failure.
inline SystemError make_blocking_failure(std::type_identity<SystemError>, std::string text) {
  return SystemError::monitoring(std::move(text));
}
}  // namespace pelmor::core

namespace pelmor::live_metrics {
namespace {

using base::Unexpected;
using core::SystemError;

// The runtime, started on first use with the application context's clock.
base::Result<std::shared_ptr<MetricsRuntime>, SystemError> resolve_runtime(
    const commands::AppHandle& app) {
  auto handle = app.state().get<MetricsRuntimeHandle>();
  if (!handle) return Unexpected(SystemError::monitoring("Metrics runtime not managed"));
  if (auto runtime = handle->started()) return runtime;
  auto context = app.state().get<context::AppContext>();
  if (!context) return Unexpected(SystemError::monitoring("AppContext not available"));
  auto machine = app.state().get<windows::Machine>();
  if (!machine) return Unexpected(SystemError::monitoring("Machine not available"));
  MetricJobs jobs;
  if (auto gpu = app.state().get<core::GpuMetricJobs>()) {
    jobs.nvidia = gpu->nvidia;
    jobs.amd = gpu->amd;
  }
  return handle->get_or_start(*machine, context->runtime(), &context->task_supervisor(),
                              std::move(jobs));
}

template <class T>
using SnapshotReply = asio::awaitable<base::Result<core::MetricSnapshot<T>, SystemError>>;

template <class T>
SnapshotReply<T> read_snapshot(commands::AppHandle app,
                               asio::awaitable<core::MetricSnapshot<T>> (MetricsRuntime::*read)()) {
  auto runtime = resolve_runtime(app);
  if (!runtime) co_return Unexpected(std::move(runtime.error()));
  std::shared_ptr<MetricsRuntime> held = *runtime;
  co_return co_await ((*held).*read)();
}

// A snapshot of one kind carried over to another payload, status and times unchanged.
template <class To, class From, class Map>
core::MetricSnapshot<To> map_snapshot(const core::MetricSnapshot<From>& from, Map map) {
  core::MetricSnapshot<To> to;
  to.status = from.status;
  to.collected_at_ms = from.collected_at_ms;
  to.error = from.error;
  if (from.data) to.data = map(*from.data);
  return to;
}

// The readings the Discord presence shows, through the same runtime as the commands.
class LiveMetricReadings final : public context::PresenceMetricReadings {
 public:
  context::PresenceReading<context::PresenceCpuReading> cpu(commands::AppHandle app) override {
    return read<context::PresenceCpuReading, CpuMetricsResponse>(
        std::move(app), &MetricsRuntime::latest_cpu, [](const CpuMetricsResponse& data) {
          return context::PresenceCpuReading{data.cpu_usage_percent, data.cpu_frequency_ghz};
        });
  }
  context::PresenceReading<context::PresenceMemoryReading> memory(
      commands::AppHandle app) override {
    return read<context::PresenceMemoryReading, MemoryMetricsResponse>(
        std::move(app), &MetricsRuntime::latest_memory, [](const MemoryMetricsResponse& data) {
          return context::PresenceMemoryReading{data.ram_total_bytes, data.ram_free_bytes};
        });
  }
  context::PresenceReading<context::PresenceNetworkReading> network(
      commands::AppHandle app) override {
    return read<context::PresenceNetworkReading, NetworkMetricsResponse>(
        std::move(app), &MetricsRuntime::latest_network, [](const NetworkMetricsResponse& data) {
          return context::PresenceNetworkReading{data.network_download_mbps,
                                                 data.network_upload_mbps};
        });
  }
  context::PresenceReading<context::PresenceStorageReading> storage(
      commands::AppHandle app) override {
    return read<context::PresenceStorageReading, StorageMetricsResponse>(
        std::move(app), &MetricsRuntime::latest_storage, [](const StorageMetricsResponse& data) {
          return context::PresenceStorageReading{data.disk_total_bytes_per_sec};
        });
  }

 private:
  template <class To, class From, class Map>
  static context::PresenceReading<To> read(
      commands::AppHandle app, asio::awaitable<core::MetricSnapshot<From>> (MetricsRuntime::*latest)(),
      Map map) {
    auto snapshot = co_await read_snapshot<From>(std::move(app), latest);
    if (!snapshot) {
      // The runtime's own words ("Metrics runtime not managed"), without the kind's prefix.
      const std::string& text = snapshot.error().text();
      co_return base::Unexpected(text.empty() ? snapshot.error().display() : text);
    }
    co_return map_snapshot<To>(*snapshot, map);
  }
};

}  // namespace

void metrics_runtime_handle(const commands::AppHandle& app) {
  if (!app.state().get<MetricsRuntimeHandle>()) {
    PELMOR_LOG_DEBUG("system_metrics",
                     "MetricsRuntimeHandle not managed; metrics runtime not started");
    return;
  }
  if (auto started = resolve_runtime(app); !started) {
    PELMOR_LOG_WARN("system_metrics", "Metrics runtime not started: {}",
                    started.error().display());
  }
}

void mark_window_interaction(const commands::AppHandle& app, std::chrono::nanoseconds pause) {
  const auto handle = app.state().get<MetricsRuntimeHandle>();
  if (!handle) return;
  if (const auto runtime = handle->started()) runtime->pause_for_window_activity(pause);
}

commands::InstallFailures install_live_metrics(commands::CommandTable& table,
                                               commands::AppHandle& app) {
  app.state().manage(std::make_shared<MetricsRuntimeHandle>());
  app.state().manage<context::PresenceMetricReadings>(std::make_shared<LiveMetricReadings>());
  commands::Registrar commands(table, "Metrics task failed: ");
  commands.add("get_cpu_metrics", {"app"}, [](commands::AppHandle app) {
    return read_snapshot<CpuMetricsResponse>(app, &MetricsRuntime::latest_cpu);
  });
  commands.add("get_memory_metrics", {"app"}, [](commands::AppHandle app) {
    return read_snapshot<MemoryMetricsResponse>(app, &MetricsRuntime::latest_memory);
  });
  commands.add("get_network_metrics", {"app"}, [](commands::AppHandle app) {
    return read_snapshot<NetworkMetricsResponse>(app, &MetricsRuntime::latest_network);
  });
  commands.add("get_storage_metrics", {"app"}, [](commands::AppHandle app) {
    return read_snapshot<StorageMetricsResponse>(app, &MetricsRuntime::latest_storage);
  });
  commands.add("get_graphics_nvidia_metrics", {"app"}, [](commands::AppHandle app) {
    return read_snapshot<GpuMetricsResponse>(app, &MetricsRuntime::latest_nvidia);
  });
  commands.add("get_graphics_amd_metrics", {"app"}, [](commands::AppHandle app) {
    return read_snapshot<GpuMetricsResponse>(app, &MetricsRuntime::latest_amd);
  });
  commands.add_blocking(
      "get_monitoring_state", {"app"},
      [](commands::AppHandle app) -> base::Result<MonitoringState, SystemError> {
        auto runtime = resolve_runtime(app);
        if (!runtime) return Unexpected(std::move(runtime.error()));
        return (*runtime)->monitoring_state();
      });
  commands.add_blocking(
      "update_monitoring_state",
      {"app", "cpu_enabled", "ram_enabled", "network_enabled", "disk_enabled", "gpu_enabled"},
      [](commands::AppHandle app, bool cpu, bool ram, bool network, bool disk,
         bool gpu) -> base::Result<void, SystemError> {
        auto runtime = resolve_runtime(app);
        if (!runtime) return Unexpected(std::move(runtime.error()));
        (*runtime)->set_enabled(cpu, ram, network, disk, gpu);
        return {};
      });
  commands.add_blocking(
      "update_refresh_interval", {"app", "refresh_interval_secs"},
      [](commands::AppHandle app, std::uint32_t seconds) -> base::Result<void, SystemError> {
        auto runtime = resolve_runtime(app);
        if (!runtime) return Unexpected(std::move(runtime.error()));
        return (*runtime)->set_refresh_interval(seconds);
      });
  commands.add(
      "start_metrics_stream", {"app", "metric_types", "channel"},
      [](commands::AppHandle app, std::vector<std::string> kinds,
         commands::Channel<MetricStreamEvent> channel) -> base::Result<std::uint64_t, SystemError> {
        auto runtime = resolve_runtime(app);
        if (!runtime) return Unexpected(std::move(runtime.error()));
        return (*runtime)->start_stream(
            kinds, [channel](const std::string& text) { return channel.send_text(text); });
      });
  commands.add("stop_metrics_stream", {"app", "stream_id"},
               [](commands::AppHandle app, std::uint64_t id) -> base::Result<void, SystemError> {
                 auto runtime = resolve_runtime(app);
                 if (!runtime) return Unexpected(std::move(runtime.error()));
                 (*runtime)->stop_stream(id);
                 return {};
               });
  return std::move(commands).failures();
}

}  // namespace pelmor::live_metrics
