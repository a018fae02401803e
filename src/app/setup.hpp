#pragma once

#include <optional>

#include "commands/managed_state.hpp"
#include "context/context.hpp"
#include "core/base/result.hpp"
#include "core/log/rolling_file.hpp"

// The setup step: run once on the main thread when the main window exists but has not been shown.
namespace pelmor::app {

// The context's environment (the data folder resolver, the version, the event sink, the history
// opener), managed by program entry for setup.
struct SetupEnvironment {
  context::AppEnvironment context;
};

// The events the bindings declare, recorded in the shell's event registry by setup.
struct MountedEvents {
  std::vector<std::string> names;
};

// Error: the text of the failed step (activation listener, data folders, emergency check, tray).
base::Result<void, std::string> run_setup_pipeline(
    const commands::AppHandle& app, const std::optional<log::FileLoggingHandle>& file_logging);

// The autostart step alone: reconciles the logon task with the "autostart" setting.
void sync_elevated_autostart(const commands::AppHandle& app);

}  // namespace pelmor::app
