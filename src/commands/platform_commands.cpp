#include "commands/platform_commands.hpp"

#include <utility>

#include "commands/managed_state.hpp"
#include "core/error.hpp"
#include "core/restart.hpp"
#include "core/windows/clipboard.hpp"
#include "core/windows/machine.hpp"

namespace pelmor::commands {
namespace {

using core::AppError;
using MachineState = State<windows::Machine>;

void keep_failure(std::vector<std::string>& failures, base::Result<void, std::string> result) {
  if (!result) failures.push_back(std::move(result.error()));
}

}  // namespace

std::vector<std::string> install_platform_commands(CommandTable& table, AppHandle&,
                                                   const CommandLineSetup&) {
  std::vector<std::string> failures;

  keep_failure(failures,
               table.register_command("restart_pc", {"machine"}, [](MachineState machine) {
                 return core::restart_pc(core::restart_tools(*machine));
               }));

  keep_failure(failures,
               table.register_command("restart_explorer", {"machine"}, [](MachineState machine) {
                 return core::restart_explorer(core::restart_tools(*machine));
               }));

  keep_failure(failures,
               table.register_command(
                   "write_text_to_clipboard", {"machine", "text"},
                   [](MachineState machine, std::string text) -> base::Result<void, AppError> {
                     auto written = windows::set_clipboard_text(machine->clipboard(), text);
                     if (!written) {
                       return base::Unexpected(AppError::operation(written.error().display()));
                     }
                     return {};
                   }));

  return failures;
}

}  // namespace pelmor::commands
