#pragma once

// The notification feature: the cache and the poller as managed state, the control the account
// commands start and stop it through, and the eight commands of the front end.

#include "commands/command_table.hpp"
#include "commands/managed_state.hpp"
#include "commands/registrar.hpp"

namespace pelmor::notifications {

inline constexpr std::string_view kCommandsTarget = "pelmor::features::notifications::commands";

// Registers NotificationCache, NotificationPollingState and account::NotificationControl
// (each unless one is there already) and the commands.
commands::InstallFailures install_notifications(commands::CommandTable& table,
                                                commands::AppHandle& app);

}  // namespace pelmor::notifications
