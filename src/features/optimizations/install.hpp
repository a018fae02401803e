#pragma once

#include "commands/command_table.hpp"
#include "commands/managed_state.hpp"
#include "commands/registrar.hpp"

namespace pelmor::optimizations {

// Manages the tweak list, the apply and pending-state locks and the detection pool, and
// registers the sixteen tweak commands.
commands::InstallFailures install_optimizations(commands::CommandTable& table,
                                                commands::AppHandle& app);

}  // namespace pelmor::optimizations
