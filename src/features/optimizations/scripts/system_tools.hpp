#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/system/tool_runner.hpp"
#include "features/optimizations/scripts/script_context.hpp"

// The system programs the tweaks run, and the registry values those programs keep.
namespace pelmor::optimizations::scripts {

// Where fsutil keeps the two NTFS behaviours.
inline constexpr std::string_view kFileSystemKey = "SYSTEM\\CurrentControlSet\\Control\\FileSystem";
inline constexpr std::string_view kLastAccessValue = "NtfsDisableLastAccessUpdate";
inline constexpr std::string_view kShortNamesValue = "NtfsDisable8dot3NameCreation";

// Runs a system tool (fsutil, bcdedit, taskkill) by its full path in the System folder, without a
// console window, and waits for its end. A tool that cannot be started is the display text of
// that failure; a non-zero exit is only the runner's warning.
base::Result<core::CommandOutput, std::string> run_tool(ScriptContext& context,
                                                        std::string_view tool,
                                                        const std::vector<std::string>& arguments);

// run_tool with an exit code other than 0 as the display text of the exit-code error.
ApplyResult run_checked_tool(ScriptContext& context, std::string_view tool,
                             const std::vector<std::string>& arguments);

// bcdedit /set hypervisorlaunchtype Auto (or Off); a non-zero exit is
// "bcdedit returned non-zero exit code".
ApplyResult set_hypervisor_launch(ScriptContext& context, bool on);

}  // namespace pelmor::optimizations::scripts
