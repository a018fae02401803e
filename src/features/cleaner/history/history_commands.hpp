#pragma once

#include "commands/registrar.hpp"

// The cleaner history commands: a paged read, a full read and an add.
namespace pelmor::cleaner {

void register_cleaner_history(commands::Registrar& commands);

}  // namespace pelmor::cleaner
