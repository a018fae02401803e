#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "core/config.hpp"
#include "core/log/rolling_file.hpp"

namespace pelmor::app {

// Writes the bindings to "../src/lib/bindings.ts" and returns 0 (fatal when the export fails).
int run_bindings_mode();

// From the managed state to the end of the shell's loop. `launch` is the arguments after the
// program path.
int run_program(const std::vector<std::string>& launch, ProgramPlatform& platform,
                const core::BackendConfig& config,
                const std::optional<log::FileLoggingHandle>& file_logging);

}  // namespace pelmor::app
