#pragma once

#include "commands/command_table.hpp"
#include "commands/registrar.hpp"
#include "core/storage/kv_store.hpp"

namespace pelmor::settings {

// The settings and UI-state commands over the store files of the application context (the data
// folder's, once setup has made them): registers the settings store and the UI state's files as
// managed state and the eleven commands. The logon task and crash reporting are looked up per
// call (core::AutostartControl, core::CrashReportingControl).
commands::InstallFailures install_settings(commands::CommandTable& table, commands::AppHandle& app);

// The same over the store files that `files` gives.
commands::InstallFailures install_settings_over(commands::CommandTable& table,
                                                commands::AppHandle& app,
                                                core::KvStoreFilesSource files);

}  // namespace pelmor::settings
