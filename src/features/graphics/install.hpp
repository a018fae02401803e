#pragma once

#include "commands/command_table.hpp"
#include "commands/managed_state.hpp"
#include "commands/registrar.hpp"
#include "features/graphics/inventory.hpp"

namespace pelmor::graphics {

// The graphics readers behind the system information commands and the two GPU sampling jobs of
// the live monitor, managed for the features that use them (before those features install).
commands::InstallFailures install_graphics(commands::CommandTable& table, commands::AppHandle& app);

// The one place the inventory's NVIDIA details read comes from (blocking; empty: none).
NvidiaDetailsReader nvidia_details_reader(commands::AppHandle& app);

// The inventory's readers over the managed machine, with `nvidia` as its NVIDIA details read.
GpuInventorySources inventory_sources(commands::AppHandle& app, NvidiaDetailsReader nvidia);

}  // namespace pelmor::graphics
