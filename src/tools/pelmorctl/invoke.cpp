#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "commands/command_line.hpp"
#include "context/context.hpp"
#include "core/base/uuid.hpp"
#include "core/storage/data_files.hpp"
#include "tools/pelmorctl/cli.hpp"
#include "tools/pelmorctl/setup.hpp"

namespace pelmor::tools::pelmorctl {

// Runs the command through the real dispatcher in this process, over `machine` and the run's data
// folder.
namespace {

// A new folder of the system's temporary folder for a run given no data folder, so its commands
// answer as the program's do: made here, and removed when the run ends unless --keep-data-dir
// asks to keep it (every run of a script would otherwise leave one behind).
base::Result<std::filesystem::path, std::string> make_fresh_data_folder() {
  std::error_code error;
  const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
  if (error) return base::Unexpected("no temporary folder for a data folder: " + error.message());
  auto id = base::try_new_uuid();
  if (!id) return base::Unexpected(std::string("no random name for a fresh data folder"));
  std::filesystem::path folder = temporary / ("pelmorctl-" + id->substr(0, 8));
  if (!std::filesystem::create_directory(folder, error) || error) {
    return base::Unexpected("cannot make the data folder " + folder.string() +
                            (error ? ": " + error.message() : ": it is there already"));
  }
  return folder;
}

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
  } else {
    auto fresh = make_fresh_data_folder();
    if (!fresh) {
      err << "pelmorctl: " << fresh.error() << '\n';
      return std::nullopt;
    }
    err << "pelmorctl: data folder " << fresh->string()
        << (options.keep_data_dir
                ? " (made for this run and kept; --data-dir DIR names one)\n"
                : " (made for this run and removed at its end; --keep-data-dir keeps it, "
                  "--data-dir DIR names one)\n");
    setup.data_dir = std::move(*fresh);
    setup.fresh_data_dir = !options.keep_data_dir;
    setup.flags_in_memory = true;
  }
  if (options.feature_flags) setup.feature_flags = parse_feature_flag_keys(*options.feature_flags);
  setup.machine = &machine.machine();
  setup.datagram_transport = machine.datagram_transport;
  if (options.events) setup.events = std::make_shared<LineEventSink>(err);
  return setup;
}

// Removes the fresh data folder of a run once the run, its runtime and its tasks have ended.
void remove_fresh_data_folder(const CommandLineSetup& setup, std::ostream& err) {
  if (!setup.fresh_data_dir || !setup.data_dir) return;
  // A link or junction a command left in it goes as itself: what it points to is never entered.
  if (const std::error_code error = core::remove_tree(*setup.data_dir)) {
    err << "pelmorctl: could not remove the data folder " << setup.data_dir->string() << ": "
        << error.message() << '\n';
  }
}

}  // namespace

int run_session(const CliOptions& options, CliMachine& machine, std::istream& in,
                std::ostream& out, std::ostream& err) {
  std::optional<CommandLineSetup> setup = setup_of(options, machine, err);
  if (!setup) return commands::kExitRefused;
  const int status = commands::run_command_session(
      in, out, err, [&setup](commands::CommandTable& table, commands::AppHandle& app) {
        return install_command_line_run(table, app, *setup);
      });
  remove_fresh_data_folder(*setup, err);
  return status;
}

int run_invoke(const Invoke& invoke, const CliOptions& options, CliMachine& machine,
               std::ostream& out, std::ostream& err) {
  std::optional<CommandLineSetup> setup = setup_of(options, machine, err);
  if (!setup) return commands::kExitRefused;
  const int status = commands::invoke_from_command_line(
      invoke.name, invoke.arguments, out, err,
      [&setup](commands::CommandTable& table, commands::AppHandle& app) {
        return install_command_line_run(table, app, *setup);
      });
  remove_fresh_data_folder(*setup, err);
  return status;
}

}  // namespace pelmor::tools::pelmorctl
