#pragma once

#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "core/settings.hpp"

namespace pelmor::commands {

// The settings and UI-state commands over the store files that `files` gives (the data folder's,
// once setup has made them): registers the settings store and the UI state's files as managed
// state and the eleven commands. The logon task and crash reporting are looked up per call
// (core::AutostartControl, core::CrashReportingControl). Answers the texts of what failed.
std::vector<std::string> install_settings_commands(CommandTable& table, AppHandle& app,
                                                   core::KvStoreFilesSource files);

}  // namespace pelmor::commands
