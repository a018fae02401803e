#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_table.hpp"
#include "commands/registrar.hpp"
#include "core/windows/machine.hpp"

namespace pelmor::tools::pelmorctl {

// What one command-line run works on.
struct CommandLineSetup {
  std::optional<std::filesystem::path> data_dir;
  windows::Machine* machine = nullptr;  // outlives the run
  // A signed-in stand-in user whose feature flags enable exactly these keys; signed out when
  // nothing.
  std::optional<std::vector<std::string>> feature_flags;
};

// The keys of a --feature-flags value: split at commas, empty pieces dropped.
std::vector<std::string> parse_feature_flag_keys(std::string_view text);

// Installs the whole program for one run of the CLI: the machine (borrowed) and, with a data
// folder, the application context over it as managed state, then every command.
commands::InstallFailures install_command_line_run(commands::CommandTable& table,
                                                   commands::AppHandle& app,
                                                   const CommandLineSetup& setup);

}  // namespace pelmor::tools::pelmorctl
