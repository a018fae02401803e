#pragma once

// How the live monitor's commands are registered, shared by the files that register them: the
// snapshot reads (commands_snapshots.cpp) and the monitoring state and streams
// (commands_monitoring.cpp) are files of their own, as one file holding every command was one
// of the heaviest of the build (each command body, its coroutine and its reply's codec code),
// and an edit of any of them compiled them all again.
#include <asio/awaitable.hpp>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "commands/registrar.hpp"
#include "core/system_error.hpp"
#include "features/live_metrics/runtime.hpp"

namespace pelmor::core {
// A blocking metric job that gave no reply answers as a monitoring failure.
inline SystemError make_blocking_failure(std::type_identity<SystemError>, std::string text) {
  return SystemError::monitoring(std::move(text));
}
}  // namespace pelmor::core

namespace pelmor::live_metrics::command_detail {

// The runtime, started on first use with the application context's clock.
base::Result<std::shared_ptr<MetricsRuntime>, core::SystemError> resolve_runtime(
    const commands::AppHandle& app);

template <class T>
using SnapshotReply = asio::awaitable<base::Result<core::MetricSnapshot<T>, core::SystemError>>;

template <class T>
SnapshotReply<T> read_snapshot(commands::AppHandle app,
                               asio::awaitable<core::MetricSnapshot<T>> (MetricsRuntime::*read)()) {
  auto runtime = resolve_runtime(app);
  if (!runtime) co_return base::Unexpected(std::move(runtime.error()));
  std::shared_ptr<MetricsRuntime> held = *runtime;
  co_return co_await ((*held).*read)();
}

// The six snapshot reads: processor, memory, network, storage, NVIDIA and AMD graphics.
void add_snapshot_commands(commands::Registrar& commands);
// The monitoring state, its refresh interval, and the metric streams.
void add_monitoring_commands(commands::Registrar& commands);

}  // namespace pelmor::live_metrics::command_detail
