#pragma once

#include "commands/command_table.hpp"
#include "commands/registrar.hpp"

namespace pelmor::booster {

// Makes the DNS optimizer's managed state, its commands and the restore of its history entries.
commands::InstallFailures install_dns_optimizer(commands::CommandTable& table,
                                                commands::AppHandle& app);

}  // namespace pelmor::booster
