#pragma once

#include <asio/awaitable.hpp>
#include <string>

#include "commands/command_table.hpp"
#include "commands/registrar.hpp"
#include "core/error.hpp"

namespace pelmor::booster {

// Undoes one recorded booster action through the restore of its action type, then marks its
// journal entry reverted. Reverts of one id run one after another.
asio::awaitable<core::DomainResult<void>> revert_booster_entry(commands::AppHandle app,
                                                               std::string entry_id);

// Registers `fetch_booster_history`, `add_booster_history_entry`,
// `update_booster_history_entry_status` and `revert_booster_history_entry` over the journal of
// the application context.
commands::InstallFailures install_booster_history(commands::CommandTable& table,
                                                  commands::AppHandle& app);

}  // namespace pelmor::booster
