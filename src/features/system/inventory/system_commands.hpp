#pragma once

#include "commands/command_table.hpp"
#include "commands/managed_state.hpp"
#include "commands/registrar.hpp"

namespace pelmor::system {

// The system-information commands of the processor, operating system, memory and architecture
// probes, the hostname, BIOS and board texts, the AtlasOS check and the cache invalidation
// commands.
commands::InstallFailures install_system_information(commands::CommandTable& table,
                                                     commands::AppHandle& app);

}  // namespace pelmor::system
