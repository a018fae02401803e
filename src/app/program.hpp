#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "core/base/result.hpp"
#include "core/config.hpp"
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

// From the managed state to the end of the shell's loop, where the process ends with the
// shell's exit code (returns only the missing-runtime refusal). `launch` is the arguments after
// the program path.
int run_program(const std::vector<std::string>& launch, ProgramPlatform& platform,
                const core::BackendConfig& config,
                const std::optional<log::FileLoggingHandle>& file_logging);

}  // namespace pelmor::app
