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

// The updater section of the generated configuration: the update origin (compiled, or
// PELMOR_UPDATE_ORIGIN of the machine's own variables, `machine`) followed by
// "/windows/latest/exe.json", the build's public key and a time-out of 300 seconds.
updater::UpdaterConfig program_updater_config(const core::EnvironmentLookup& machine);

// The startup-health record of the data folder (startup_health.hpp) as the emergency check
// reads and writes it.
std::unique_ptr<updater::StartupHealthStore> program_health_store(const commands::AppHandle& app);

// The start-up's hooks into the features that are installed.
StartupHooks program_startup_hooks(commands::CommandTable& table);

}  // namespace pelmor::app
