#include "features/optimizations/scripts/system_tools.hpp"

#include <utility>

namespace pelmor::optimizations::scripts {

base::Result<core::CommandOutput, std::string> run_tool(ScriptContext& context,
                                                        std::string_view tool,
                                                        const std::vector<std::string>& arguments) {
  auto output = core::run_command(context.machine.child_processes(), context.resolve_tool, tool,
                                  arguments, /*hide_window=*/true);
  if (!output) return base::Unexpected(output.error().display());
  return std::move(*output);
}

ApplyResult run_checked_tool(ScriptContext& context, std::string_view tool,
                             const std::vector<std::string>& arguments) {
  auto output = run_tool(context, tool, arguments);
  if (!output) return base::Unexpected(std::move(output.error()));
  auto accepted = core::ensure_command_success(tool, arguments, *output, std::nullopt);
  if (!accepted) return base::Unexpected(accepted.error().display());
  return {};
}

ApplyResult set_hypervisor_launch(ScriptContext& context, bool on) {
  auto output = run_tool(context, "bcdedit", {"/set", "hypervisorlaunchtype", on ? "Auto" : "Off"});
  if (!output) return base::Unexpected(std::move(output.error()));
  if (output->exit_code != 0)
    return base::Unexpected(std::string("bcdedit returned non-zero exit code"));
  return {};
}

}  // namespace pelmor::optimizations::scripts
