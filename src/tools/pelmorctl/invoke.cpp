#include <memory>
#include <optional>

#include "commands/command_line.hpp"
#include "context/context.hpp"
#include "tools/pelmorctl/cli.hpp"
#include "tools/pelmorctl/setup.hpp"

namespace pelmor::tools::pelmorctl {

// Runs the command through the real dispatcher in this process, over `machine` and
// `options.data_dir`.
namespace {

// What a run works on, or the refusal of its data folder (already printed on `err`).
std::optional<CommandLineSetup> setup_of(const CliOptions& options, CliMachine& machine,
                                         std::ostream& err) {
  CommandLineSetup setup;
  if (options.data_dir) {
    // A folder that is not the program's is refused before anything is made or removed in it.
    if (auto usable = context::check_data_folder(*options.data_dir); !usable) {
      err << commands::refusal_for_terminal(usable.error().display()) << '\n';
      return std::nullopt;
    }
    setup.data_dir = *options.data_dir;
  }
  if (options.feature_flags) setup.feature_flags = parse_feature_flag_keys(*options.feature_flags);
  setup.machine = &machine.machine();
  setup.datagram_transport = machine.datagram_transport;
  if (options.events) setup.events = std::make_shared<LineEventSink>(err);
  return setup;
}

}  // namespace

int run_session(const CliOptions& options, CliMachine& machine, std::istream& in,
                std::ostream& out, std::ostream& err) {
  std::optional<CommandLineSetup> setup = setup_of(options, machine, err);
  if (!setup) return commands::kExitRefused;
  return commands::run_command_session(
      in, out, err, [&setup](commands::CommandTable& table, commands::AppHandle& app) {
        return install_command_line_run(table, app, *setup);
      });
}

int run_invoke(const Invoke& invoke, const CliOptions& options, CliMachine& machine,
               std::ostream& out, std::ostream& err) {
  CommandLineSetup setup;
  if (options.data_dir) {
    // A folder that is not the program's is refused before anything is made or removed in it.
    if (auto usable = context::check_data_folder(*options.data_dir); !usable) {
      err << commands::refusal_for_terminal(usable.error().display()) << '\n';
      return commands::kExitRefused;
    }
    setup.data_dir = *options.data_dir;
  }
  if (options.feature_flags) setup.feature_flags = parse_feature_flag_keys(*options.feature_flags);
  setup.machine = &machine.machine();
  setup.datagram_transport = machine.datagram_transport;
  if (options.events) setup.events = std::make_shared<LineEventSink>(err);
  return commands::invoke_from_command_line(
      invoke.name, invoke.arguments, out, err,
      [&setup](commands::CommandTable& table, commands::AppHandle& app) {
        return install_command_line_run(table, app, setup);
      });
}

}  // namespace pelmor::tools::pelmorctl
