#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "commands/managed_state.hpp"
#include "core/base/result.hpp"
#include "core/config.hpp"
#include "core/diagnostics/logging.hpp"
#include "core/log/rolling_file.hpp"
#include "core/windows/machine.hpp"
#include "shell/webview_runtime.hpp"

namespace pelmor::app {

// Writes the bindings to "../src/lib/bindings.ts" and returns 0 (fatal when the export fails).
int run_bindings_mode();

// The three INFO lines of the service addresses (target "pelmor"), made safe for the log.
void log_service_addresses(const core::BackendConfig& config);

// Tells the user that the WebView2 Runtime is missing through `ask` (the start-up error box with
// Yes and No, Yes opening the download page) and answers the exit code, 1.
int refuse_without_runtime(windows::Machine& machine,
                           const std::function<bool(std::string_view)>& ask);

// The front end needs the WebView2 Runtime, so it is looked for before anything else is made:
// its location when it is installed, else refuse_without_runtime's exit code.
base::Result<webview::RuntimeLocation, int> check_webview_runtime(
    windows::Machine& machine, const std::function<bool(std::string_view)>& ask);

// Hands what program entry built before anything else to every later reader through the
// managed state: the back-end configuration (built once per start: no installer reads the
// environment for it again) and the log set-up, whose crash-report slot, the one its forwarding
// writes to, the crash-report manager fills. Before install_program.
void manage_entry_state(commands::AppHandle& app, const core::BackendConfig& config,
                        std::shared_ptr<core::LoggingSetup> logging);

// From the managed state to the end of the shell's loop, where the process ends with the
// shell's exit code (returns only the missing-runtime refusal). `launch` is the arguments after
// the program path; `logging` the set-up of program entry, made from `config`.
int run_program(const std::vector<std::string>& launch, ProgramPlatform& platform,
                const core::BackendConfig& config, std::shared_ptr<core::LoggingSetup> logging);

}  // namespace pelmor::app
