#pragma once

#include "commands/registrar.hpp"

// The cleaner history commands: a paged read, a full read and an add.
namespace pelmor::cleaner {

void register_cleaner_history(commands::Registrar& commands);

// Registers the cleaner history's reader of clean times (context::CleanerHistoryTimes), which the
// Discord presence's machine score reads.
void manage_cleaner_history_times(commands::ManagedState& state);

}  // namespace pelmor::cleaner
