#include "app/install.hpp"

#include <memory>
#include <utility>

#include "commands/command_line.hpp"
#include "context/booster_history.hpp"
#include "core/system/autostart.hpp"
#include "core/windows/machine.hpp"
#include "features/auth/auth.hpp"
#include "features/booster/dns_optimizer/install.hpp"
#include "features/booster/history/booster_history_commands.hpp"
#include "features/booster/scheduled_tasks/commands.hpp"
#include "features/booster/services/manager.hpp"
#include "features/booster/startup_apps/service.hpp"
#include "features/cleaner/cleaner_commands.hpp"
#include "features/crash_reporting/crash_reporting.hpp"
#include "features/graphics/install.hpp"
#include "features/journal/journal_commands.hpp"
#include "features/performance_mode/performance_mode_commands.hpp"
#include "features/settings/settings_commands.hpp"
#include "features/shell/shell_commands.hpp"
#include "features/live_metrics/commands.hpp"
#include "features/optimizations/install.hpp"
#include "features/system/inventory/system_commands.hpp"
#include "features/system/storage_network_commands.hpp"
#include "features/translations/translations.hpp"
#include "features/uninstaller/applications/software/commands.hpp"
#include "features/uninstaller/leftovers/workflow_commands.hpp"
#include "features/uninstaller/extensions/mod.hpp"

namespace pelmor::app {
namespace {

void append(commands::InstallFailures& failures, commands::InstallFailures more) {
  for (std::string& failure : more) failures.push_back(std::move(failure));
}

}  // namespace

StartupHooks program_startup_hooks(commands::CommandTable& table) {
  StartupHooks hooks;
  hooks.restore_locale = [](StartupHooks::Handle app) {
    translations::restore_persisted_locale(app);
  };
  hooks.start_cleaner_history_writer = [&table](StartupHooks::Handle app) {
    cleaner::start_cleaner_history_writer(table.runtime(), app);
  };
  hooks.auth_startup = [&table](commands::AppHandle app) {
    return auth::initialize_auth_services(std::move(app), table.runtime());
  };
  return hooks;
}

commands::InstallFailures install_program(commands::CommandTable& table, commands::AppHandle& app) {
  commands::InstallFailures failures = commands::install_builtin_commands(table, app);
  // What the features share through core interfaces, before the features that use it.
  if (auto machine = app.state().get<windows::Machine>()) {
    app.state().manage<core::AutostartControl>(std::make_shared<core::AutostartTask>(machine));
  }
  // The feature gate of a signed-out user, unless the caller installed another one.
  context::manage_default_feature_gate(app.state());
  // One installer per feature.
  append(failures, crash_reporting::install_crash_reporting(table, app));
  append(failures, auth::install_auth(table, app));
  append(failures, settings::install_settings(table, app));
  append(failures, translations::install_translations(table, app));
  append(failures, shell::install_shell(table, app));
  append(failures, journal::install_journal(table, app));
  append(failures, booster::install_booster_history(table, app));
  append(failures, booster::install_services(table, app));
  append(failures, booster::install_scheduled_tasks(table, app));
  append(failures, booster::install_dns_optimizer(table, app));
  append(failures, booster::install_startup_apps(table, app));
  append(failures, cleaner::install_cleaner(table, app));
  append(failures, performance_mode::install_performance_mode(table, app));
  append(failures, graphics::install_graphics(table, app));
  append(failures, system::install_system_information(table, app));
  append(failures, system::install_storage_and_network_commands(table, app));
  append(failures, live_metrics::install_live_metrics(table, app));
  append(failures, optimizations::install_optimizations(table, app));
  append(failures, uninstaller::install_installed_software(table, app));
  append(failures, uninstaller::install_uninstall_workflow(table, app));
  append(failures, uninstaller::extensions::install_browser_extensions(table, app));
  return failures;
}

}  // namespace pelmor::app
