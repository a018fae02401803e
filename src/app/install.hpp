#pragma once

#include <memory>

#include "commands/command_table.hpp"
#include "app/hooks.hpp"
#include "commands/registrar.hpp"
#include "core/config.hpp"
#include "features/updater/package/application_updater.hpp"

namespace pelmor::updater {
class StartupHealthStore;
}

namespace pelmor::app {

// Installs the whole program into a command table: the command layer's own commands, the
// managed state the features share and every feature's commands, one installer per feature.
// The caller has managed the machine (windows::Machine) and, once it has a data folder, the
// application context; features look both up per call. `pelmorctl invoke` and the desktop
// shell both install through here, so a command behaves alike from the command line and from
// the window.
commands::InstallFailures install_program(commands::CommandTable& table, commands::AppHandle& app);

// The back-end configuration of this start as the managed state holds it: the one program entry
// (or the application context's installation) built, else one built now from the machine's
// environment and managed, so that every later reader takes the same copy and its warnings are
// logged once.
std::shared_ptr<const core::BackendConfig> managed_backend_config(commands::AppHandle& app);

// The updater section of the generated configuration: the configuration's update origin
// (compiled, or PELMOR_UPDATE_ORIGIN of the machine's own variables) followed by
// "/windows/latest/exe.json", the build's public key and a time-out of 300 seconds.
updater::UpdaterConfig program_updater_config(const core::BackendConfig& backend);

// The startup-health record of the data folder (startup_health.hpp) as the emergency check
// reads and writes it.
std::unique_ptr<updater::StartupHealthStore> program_health_store(const commands::AppHandle& app);

// The start-up's hooks into the features that are installed.
StartupHooks program_startup_hooks(commands::CommandTable& table);

}  // namespace pelmor::app
