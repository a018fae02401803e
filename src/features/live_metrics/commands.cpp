/*
 * Connects the metrics runtime to the application: it registers the commands, starts the runtime
 * at start-up and supplies readings to the presence. Commands and presence readings both reach the
 * runtime through resolve_runtime, which returns the started one or gathers the context, the
 * machine and the GPU jobs from the application state and starts it. install_live_metrics has to
 * run first, because it puts the MetricsRuntimeHandle into that state; without the handle
 * resolve_runtime answers with an error.
 */
#include "features/live_metrics/commands.hpp"

#include <memory>
#include <string>
#include <vector>

#include "context/context.hpp"
#include "context/presence_sources.hpp"
#include "core/gpu_metrics.hpp"
#include "core/log/log.hpp"
#include "core/windows/machine.hpp"
#include "features/live_metrics/command_groups.hpp"
#include "features/live_metrics/runtime.hpp"

namespace pelmor::live_metrics {
namespace {

using base::Unexpected;
using core::SystemError;

// A snapshot of one kind carried over to another payload, status and times unchanged.
template <class To, class From, class Map>
core::MetricSnapshot<To> map_snapshot(const core::MetricSnapshot<From>& from, Map map) {
  // Data and error are carried over independently: `map` runs only when there is data, so a
  // snapshot without any still keeps its status and error.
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
    // `app`, `latest` and `map` are taken by value and live in the coroutine's frame, so the
    // caller may return before the reading arrives. read_snapshot holds its own share of the
    // runtime during the wait.
    auto snapshot = co_await command_detail::read_snapshot<From>(std::move(app), latest);
    if (!snapshot) {
      // The runtime's own words ("Metrics runtime not managed"), without the kind's prefix.
      const std::string& text = snapshot.error().text();
      co_return base::Unexpected(text.empty() ? snapshot.error().display() : text);
    }
    co_return map_snapshot<To>(*snapshot, map);
  }
};

}  // namespace

namespace command_detail {

base::Result<std::shared_ptr<MetricsRuntime>, SystemError> resolve_runtime(
    const commands::AppHandle& app) {
  auto handle = app.state().get<MetricsRuntimeHandle>();
  if (!handle) return Unexpected(SystemError::monitoring("Metrics runtime not managed"));
  // Once the runtime has started, the context and the machine are no longer looked up. Two first
  // callers may both get past this line; get_or_start checks again under its lock, so one runtime
  // results.
  if (auto runtime = handle->started()) return runtime;
  auto context = app.state().get<context::AppContext>();
  if (!context) return Unexpected(SystemError::monitoring("AppContext not available"));
  auto machine = app.state().get<windows::Machine>();
  if (!machine) return Unexpected(SystemError::monitoring("Machine not available"));
  MetricJobs jobs;
  // GPU jobs are optional. Without them both functions stay empty, and the MetricsRuntime
  // constructor fills in jobs that answer "unavailable".
  if (auto gpu = app.state().get<core::GpuMetricJobs>()) {
    jobs.nvidia = gpu->nvidia;
    jobs.amd = gpu->amd;
  }
  return handle->get_or_start(*machine, context->runtime(), &context->task_supervisor(),
                              std::move(jobs));
}

}  // namespace command_detail

void metrics_runtime_handle(const commands::AppHandle& app) {
  // Asked before resolve_runtime, which would turn a missing handle into an error and so into a
  // warning.
  if (!app.state().get<MetricsRuntimeHandle>()) {
    PELMOR_LOG_DEBUG("system_metrics",
                     "MetricsRuntimeHandle not managed; metrics runtime not started");
    return;
  }
  // A failed start is not final: the handle stays empty, and the next command that resolves the
  // runtime tries again.
  if (auto started = command_detail::resolve_runtime(app); !started) {
    PELMOR_LOG_WARN("system_metrics", "Metrics runtime not started: {}",
                    started.error().display());
  }
}

void mark_window_interaction(const commands::AppHandle& app, std::chrono::nanoseconds pause) {
  const auto handle = app.state().get<MetricsRuntimeHandle>();
  if (!handle) return;
  // Uses started() instead of resolve_runtime so that moving a window never starts the runtime.
  if (const auto runtime = handle->started()) runtime->pause_for_window_activity(pause);
}

commands::InstallFailures install_live_metrics(commands::CommandTable& table,
                                               commands::AppHandle& app) {
  // The handle is registered empty; the runtime itself is created by the first successful
  // resolve_runtime.
  app.state().manage(std::make_shared<MetricsRuntimeHandle>());
  app.state().manage<context::PresenceMetricReadings>(std::make_shared<LiveMetricReadings>());
  commands::Registrar commands(table, "Metrics task failed: ");
  command_detail::add_snapshot_commands(commands);
  command_detail::add_monitoring_commands(commands);
  return std::move(commands).failures();
}

}  // namespace pelmor::live_metrics
