#pragma once

#include "commands/registrar.hpp"

namespace pelmor::live_metrics {

// The metric reads, the monitoring state and the metric streams.
commands::InstallFailures install_live_metrics(commands::CommandTable& table,
                                               commands::AppHandle& app);

}  // namespace pelmor::live_metrics
