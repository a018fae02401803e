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
#include "features/feedback/feedback.hpp"
#include "features/feature_flags/feature_flags.hpp"
#include "features/discord_rpc/commands.hpp"
#include "features/presence/desktop_presence.hpp"
#include "features/graphics/install.hpp"
#include "features/journal/journal_commands.hpp"
#include "features/performance_mode/performance_mode_commands.hpp"
#include "features/settings/settings_commands.hpp"
#include "features/shell/shell_commands.hpp"
#include "features/live_metrics/commands.hpp"
#include "features/notifications/notifications.hpp"
#include "features/optimizations/install.hpp"
#include "features/system/atlas/atlas.hpp"
#include "features/system/inventory/system_commands.hpp"
#include "features/system/storage_network_commands.hpp"
#include "features/translations/translations.hpp"
#include "features/uninstaller/applications/software/commands.hpp"
#include "features/uninstaller/applications/workflow.hpp"
#include "features/uninstaller/applications/uwp/commands.hpp"
#include "features/uninstaller/leftovers/workflow_commands.hpp"
#include "features/uninstaller/extensions/mod.hpp"
#include "features/updater/updater.hpp"
#include "app/shell_context.hpp"
#include "app/startup_health.hpp"
#include "app/tray.hpp"
#include "app/tray_actions.hpp"
#include "app/version.hpp"
#include "core/config.hpp"
#include "core/log/console_output.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "core/runtime/task.hpp"
#include <thread>

namespace pelmor::app {
namespace {

void append(commands::InstallFailures& failures, commands::InstallFailures more) {
  for (std::string& failure : more) failures.push_back(std::move(failure));
}

// The startup-health record of the data folder, for the emergency check.
class ProgramHealthStore final : public updater::StartupHealthStore {
 public:
  explicit ProgramHealthStore(commands::AppHandle app) : app_(std::move(app)) {}
  base::Result<updater::HealthRecord, core::AppError> load() override {
    auto health = load_startup_health_for_update(app_);
    if (!health) return base::Unexpected(std::move(health.error()));
    return updater::HealthRecord{health->last_start_at, health->last_success_at,
                                 health->last_version, health->last_success_version,
                                 health->consecutive_failures};
  }
  base::Result<void, core::AppError> save(const updater::HealthRecord& record) override {
    return save_startup_health(app_, StartupHealth{record.last_start_at, record.last_success_at,
                                                   record.last_version,
                                                   record.last_success_version,
                                                   record.consecutive_failures});
  }

 private:
  commands::AppHandle app_;
};

EmergencyCheckResult program_emergency_check(const commands::AppHandle& app,
                                             std::string_view policy_url) {
  ProgramHealthStore health(app);
  updater::Clock clock = [] { return unix_seconds_now(); };
  if (const auto stamp = app.state().get<StartupHealthClock>(); stamp && stamp->now_seconds) {
    clock = stamp->now_seconds;
  }
  auto checked = updater::emergency_update_check_task(
      app, std::string(policy_url), health, std::move(clock),
      [](std::chrono::nanoseconds pause) { std::this_thread::sleep_for(pause); });
  if (!checked) return base::Unexpected(checked.error().display());
  using Kind = updater::EmergencyOutcomeKind;
  switch (checked->kind) {
    case Kind::kContinue:
      return EmergencyCheckOutcome{EmergencyCheckKind::kContinue, {}};
    case Kind::kUpdateScheduled:
      return EmergencyCheckOutcome{EmergencyCheckKind::kUpdateScheduled, {}};
    case Kind::kRollbackScheduled:
      return EmergencyCheckOutcome{EmergencyCheckKind::kRollbackScheduled, {}};
    case Kind::kFailed:
      break;
  }
  return EmergencyCheckOutcome{EmergencyCheckKind::kFailed, checked->message};
}

}  // namespace

std::unique_ptr<updater::StartupHealthStore> program_health_store(const commands::AppHandle& app) {
  return std::make_unique<ProgramHealthStore>(app);
}

updater::UpdaterConfig program_updater_config(const core::BackendConfig& backend) {
  updater::UpdaterConfig config;
  config.endpoints = {backend.update_origin + std::string(core::kUpdateDescriptionPath)};
  config.public_key = std::string(updater_public_key());
  config.timeout = std::chrono::seconds(300);
  config.current_version = kVersion;
  return config;
}

StartupHooks program_startup_hooks(commands::CommandTable& table) {
  StartupHooks hooks;
  hooks.restore_locale = [](StartupHooks::Handle app) {
    translations::restore_persisted_locale(app);
  };
  hooks.start_cleaner_history_writer = [&table](StartupHooks::Handle app) {
    cleaner::start_cleaner_history_writer(table.runtime(), app);
  };
  hooks.auth_startup = [&table](commands::AppHandle app) {
    // The session steps, then the flag steps, which need the published session service.
    auto session_steps = auth::initialize_auth_services(app, table.runtime());
    return feature_flags::initialize_feature_flags(
        std::move(app), table.runtime(),
        feature_flags::feature_flags_settings(
            core::machine_environment_lookup(app.state().get<windows::Machine>())),
        std::move(session_steps));
  };
  hooks.emergency_check = [](StartupHooks::Handle app, std::string_view policy_url) {
    return program_emergency_check(app, policy_url);
  };
  hooks.updater_startup = [](commands::AppHandle app) -> asio::awaitable<StartupTaskResult> {
    (void)co_await runtime::run_blocking([&app] {
      updater::initialize_updater(app);
      return true;
    });
    PELMOR_LOG_INFO("pelmor::app::startup", "Updater initialized successfully");
    co_return StartupTaskResult{};
  };
  hooks.spawn_workflow_restore = [](StartupHooks::Handle app) {
    uninstaller::spawn_uninstall_workflow_restore(app);
  };
  hooks.start_metrics = [](StartupHooks::Handle app) { live_metrics::metrics_runtime_handle(app); };
  hooks.mark_window_interaction = [](StartupHooks::Handle app, std::chrono::nanoseconds pause) {
    live_metrics::mark_window_interaction(app, pause);
  };
  hooks.check_atlas_os = [](StartupHooks::Handle app) {
    const auto machine = app.state().get<windows::Machine>();
    return machine && system::check_atlas_os_registry(*machine);
  };
  install_tray_action_hooks(hooks, table.runtime());
  hooks.update_presence_mode = [](StartupHooks::Handle app, std::string_view mode) {
    presence::spawn_presence_mode_change(app, mode);
  };
  // The quit item and the close that ends the program wait for the DELETE, at most 2 s.
  hooks.clear_presence = [](StartupHooks::Handle app) {
    presence::clear_presence_before_exit(app);
  };
  return hooks;
}

std::shared_ptr<const core::BackendConfig> managed_backend_config(commands::AppHandle& app) {
  if (auto config = app.state().get<core::BackendConfig>()) return config;
  const auto machine = app.state().get<windows::Machine>();
  auto config = std::make_shared<core::BackendConfig>(
      machine ? core::load_backend_config(machine->environment())
              : core::load_backend_config(log::process_environment, core::no_machine_variable));
  app.state().manage(config);
  return config;
}

commands::InstallFailures install_program(commands::CommandTable& table, commands::AppHandle& app) {
  // Built once for the start; every installer below reads this copy.
  const std::shared_ptr<const core::BackendConfig> config = managed_backend_config(app);
  commands::InstallFailures failures = commands::install_builtin_commands(table, app);
  // What the features share through core interfaces, before the features that use it.
  if (auto machine = app.state().get<windows::Machine>()) {
    app.state().manage<core::AutostartControl>(std::make_shared<core::AutostartTask>(machine));
  }
  // One installer per feature.
  append(failures, crash_reporting::install_crash_reporting(table, app));
  append(failures, auth::install_auth(table, app));
  append(failures, notifications::install_notifications(table, app));
  append(failures, feedback::install_feedback(table, app));
  append(failures, feature_flags::install_feature_flags(table, app));
  append(failures, updater::install_updater(table, app, program_updater_config(*config)));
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
  append(failures, uninstaller::install_uwp_apps(table, app));
  append(failures, uninstaller::install_uninstall_workflow(table, app));
  append(failures, uninstaller::extensions::install_browser_extensions(table, app));
  append(failures, discord_rpc::install_discord_rpc(table, app));
  append(failures, presence::install_presence(table, app));
  return failures;
}

}  // namespace pelmor::app
