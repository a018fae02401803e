#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/error.hpp"
#include "core/windows/child_process.hpp"
#include "core/windows/known_folders.hpp"

namespace pelmor::core {

// The one way the program runs a Windows command-line tool and waits for it.

using CommandOutput = windows::ProcessOutput;

// Turns a tool's name ("shutdown", "explorer.exe") into the full path it is started from. The
// program runs elevated, so a tool is never looked up along the search path or in the working
// folder, where anyone could plant one.
using ToolResolver =
    std::function<base::Result<std::string, windows::WindowsError>(std::string_view tool)>;

// Tools from the System folder, and explorer.exe from the Windows folder; a name without an
// extension gets ".exe". A full path is used as it is.
ToolResolver system_tool_resolver(windows::KnownFolders& folders);

// "taskkill /f /im explorer.exe": the program, then each argument after one space.
std::string command_display(std::string_view program, const std::vector<std::string>& arguments);

// The bytes as UTF-8 (invalid sequences as U+FFFD), trimmed of white space; nullopt when nothing
// is left.
std::optional<std::string> captured_text(std::string_view bytes);

// Runs `program` (resolved to its full path) with `arguments` and waits for it. `hide_window`
// starts it without a console window. The output comes back also for a non-zero exit, which is
// logged as a WARN under "command"; a tool that cannot be started or read is
// "Failed to execute {display}: {error}". With a `time_limit`, a tool still running when it
// passes is ended and the call fails with "Command `{display}` timed out after {seconds} s".
base::Result<CommandOutput, AppError> run_command(
    windows::ChildProcesses& children, const ToolResolver& resolve, std::string_view program,
    const std::vector<std::string>& arguments, bool hide_window,
    std::optional<std::chrono::seconds> time_limit = std::nullopt);

// The caller's exit-code policy: 0, or the one allowed code (logged as a TRACE), succeeds; any
// other code is "Command `{display}` exited with code Some({code}): {detail}", the detail being
// the tool's standard error, else its standard output, else "No output captured".
base::Result<void, AppError> ensure_command_success(std::string_view program,
                                                    const std::vector<std::string>& arguments,
                                                    const CommandOutput& output,
                                                    std::optional<std::int32_t> allowed_code);

}  // namespace pelmor::core
