#pragma once

#include "commands/command_table.hpp"
#include "commands/registrar.hpp"
#include "core/storage/kv_store.hpp"

namespace pelmor::performance_mode {

// Registers the empty PerformanceModeState and the ten performance mode commands; the store file
// is opened through the managed application context's store files.
commands::InstallFailures install_performance_mode(commands::CommandTable& table,
                                                   commands::AppHandle& app);
// The same over the given store files (tests).
commands::InstallFailures install_performance_mode_over(commands::CommandTable& table,
                                                        commands::AppHandle& app,
                                                        core::KvStoreFilesSource files);

}  // namespace pelmor::performance_mode
