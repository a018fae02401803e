#pragma once

// The updater feature: its managed state, its six commands and what start-up calls.

#include <memory>
#include <string>

#include "commands/command_table.hpp"
#include "commands/managed_state.hpp"
#include "commands/registrar.hpp"
#include "features/updater/package/application_updater.hpp"
#include "features/updater/service.hpp"
#include "features/updater/state.hpp"

namespace pelmor::updater {

// The application updater of this run, managed beside UpdaterState.
struct UpdaterRuntime {
  std::shared_ptr<UpdateSource> source;
  std::string current_version;
};

// Registers UpdaterState (when missing), the UpdaterRuntime over `config` (installer and exit
// request over the managed machine) and the six commands.
commands::InstallFailures install_updater(commands::CommandTable& table, commands::AppHandle& app,
                                          UpdaterConfig config);

// The tray's and the command's check.
base::Result<UpdateInfo, core::DomainError> check_for_updates(const commands::AppHandle& app);

// The start-up emergency check over the managed state; the services not given by `services`
// (fetcher, source, sleeper) come from the runtime.
base::Result<EmergencyCheckOutcome, core::AppError> emergency_update_check_task(
    const commands::AppHandle& app, const std::string& policy_url, StartupHealthStore& health,
    Clock clock, RetrySleeper sleeper);

// The start-up row's check; never fails.
void initialize_updater(const commands::AppHandle& app);

}  // namespace pelmor::updater
