// The live monitor's state commands (which kinds are polled, how often) and its metric streams.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "commands/channel.hpp"
#include "features/live_metrics/command_groups.hpp"

namespace pelmor::live_metrics::command_detail {

// Each command resolves the runtime first, so whichever runs first also starts it, and a runtime
// that can't be resolved is that command's error.
void add_monitoring_commands(commands::Registrar& commands) {
  using base::Unexpected;
  using core::SystemError;
  commands.add_blocking(
      "get_monitoring_state", {"app"},
      [](commands::AppHandle app) -> base::Result<MonitoringState, SystemError> {
        auto runtime = resolve_runtime(app);
        if (!runtime) return Unexpected(std::move(runtime.error()));
        return (*runtime)->monitoring_state();
      });
  // The names stand in the order of the lambda's parameters. The five flags share one type, so
  // swapping two of them would still compile and switch the wrong kinds.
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
        // Zero seconds is refused by set_refresh_interval, and that error becomes the reply.
        return (*runtime)->set_refresh_interval(seconds);
      });
  commands.add(
      "start_metrics_stream", {"app", "metric_types", "channel"},
      [](commands::AppHandle app, std::vector<std::string> kinds,
         commands::Channel<MetricStreamEvent> channel) -> base::Result<std::uint64_t, SystemError> {
        auto runtime = resolve_runtime(app);
        if (!runtime) return Unexpected(std::move(runtime.error()));
        // The sink keeps its own copy of the channel, as it outlives this call. Its bool result
        // matters: false makes the runtime stop the whole stream. The id returned here is what
        // stop_metrics_stream expects.
        return (*runtime)->start_stream(
            kinds, [channel](const std::string& text) { return channel.send_text(text); });
      });
  commands.add("stop_metrics_stream", {"app", "stream_id"},
               [](commands::AppHandle app, std::uint64_t id) -> base::Result<void, SystemError> {
                 auto runtime = resolve_runtime(app);
                 if (!runtime) return Unexpected(std::move(runtime.error()));
                 (*runtime)->stop_stream(id);
                 // An unknown id, or one whose stream has already ended, also succeeds, so
                 // stopping twice does no harm.
                 return {};
               });
}

}  // namespace pelmor::live_metrics::command_detail
