// The snapshot reads of the live monitor: the latest reading of each kind.
#include "features/live_metrics/command_groups.hpp"

namespace pelmor::live_metrics::command_detail {

// Each lambda hands back the coroutine of read_snapshot, which takes `app` by value and so keeps
// its own copy after the lambda has returned. The payload type has to match the member function's
// result, or the call does not compile.
void add_snapshot_commands(commands::Registrar& commands) {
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
  // Both graphics reads share GpuMetricsResponse, so the compiler would not notice if
  // latest_nvidia and latest_amd were swapped.
  commands.add("get_graphics_nvidia_metrics", {"app"}, [](commands::AppHandle app) {
    return read_snapshot<GpuMetricsResponse>(app, &MetricsRuntime::latest_nvidia);
  });
  commands.add("get_graphics_amd_metrics", {"app"}, [](commands::AppHandle app) {
    return read_snapshot<GpuMetricsResponse>(app, &MetricsRuntime::latest_amd);
  });
}

}  // namespace pelmor::live_metrics::command_detail
