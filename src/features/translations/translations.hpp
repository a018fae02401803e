#pragma once

#include "commands/command_table.hpp"
#include "commands/managed_state.hpp"
#include "commands/registrar.hpp"

// The user's choice of language for the back end's own texts: restored from the settings store
// during setup, read and changed by the front end's three locale commands. The saved choice is
// reached through the managed i18n::LocaleStore, which the settings register.
namespace pelmor::translations {

// Registers get_locale_cmd, set_locale_cmd and get_persisted_locale_cmd. All three run to their
// end on the calling thread (the main thread) and read or write the store file there.
commands::InstallFailures install_translations(commands::CommandTable& table,
                                               commands::AppHandle& app);

// Setup: puts the saved locale ("en" when nothing usable is saved or the store cannot be
// opened) in force. Never fails.
void restore_persisted_locale(const commands::AppHandle& app);

}  // namespace pelmor::translations
