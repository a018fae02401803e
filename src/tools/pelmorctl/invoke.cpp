#include "app/install.hpp"
#include "commands/command_line.hpp"
#include "tools/pelmorctl/cli.hpp"

namespace pelmor::tools::pelmorctl {

// Runs the command through the real dispatcher in this process, over `machine` and
// `options.data_dir`.
int run_invoke(const Invoke& invoke, const CliOptions& options, CliMachine& machine,
               std::ostream& out, std::ostream& err) {
  commands::CommandLineSetup setup;
  if (options.data_dir) setup.data_dir = *options.data_dir;
  setup.machine = &machine.machine();
  return commands::invoke_from_command_line(invoke.name, invoke.arguments, setup, out, err,
                                            app::install_program);
}

}  // namespace pelmor::tools::pelmorctl
