#pragma once

#include "commands/managed_state.hpp"
#include "commands/registrar.hpp"

// The multi-entry scan commands (all results in the reply, with progress events, streamed
// through events) and the cancel of running scans, over the application's one registry of scan
// sessions, which this registers.
namespace pelmor::cleaner {

void register_scan_commands(commands::Registrar& commands, commands::AppHandle& app);

}  // namespace pelmor::cleaner
