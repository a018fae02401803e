#pragma once

#include <chrono>

#include "commands/registrar.hpp"

namespace pelmor::live_metrics {

// The metric reads, the monitoring state and the metric streams.
commands::InstallFailures install_live_metrics(commands::CommandTable& table,
                                               commands::AppHandle& app);

// Start-up: starts the metrics runtime once, its loops under the context's supervisor; without a
// registered runtime handle only a DEBUG line.
void metrics_runtime_handle(const commands::AppHandle& app);

// Window moves and resizes: pauses the started runtime's sampling for `pause`, restarting the
// pause when one is running; nothing when no runtime has started.
void mark_window_interaction(const commands::AppHandle& app, std::chrono::nanoseconds pause);

}  // namespace pelmor::live_metrics
