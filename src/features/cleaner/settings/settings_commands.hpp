#pragma once

#include "commands/registrar.hpp"

// The three commands that keep the junk cleaner settings: init, load and save. They answer
// failures as plain texts and need neither a signed-in user nor a feature flag.
namespace pelmor::cleaner {

void register_junk_cleaner_settings(commands::Registrar& commands);

}  // namespace pelmor::cleaner
