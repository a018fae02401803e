#pragma once

#include <filesystem>
#include <optional>

#include "commands/command_table.hpp"
#include "commands/registrar.hpp"
#include "core/windows/machine.hpp"

namespace pelmor::tools::pelmorctl {

// What one command-line run works on.
struct CommandLineSetup {
  std::optional<std::filesystem::path> data_dir;
  windows::Machine* machine = nullptr;  // outlives the run
};

// Installs the whole program for one run of the CLI: the machine (borrowed) and, with a data
// folder, the application context over it as managed state, then every command.
commands::InstallFailures install_command_line_run(commands::CommandTable& table,
                                                   commands::AppHandle& app,
                                                   const CommandLineSetup& setup);

}  // namespace pelmor::tools::pelmorctl
