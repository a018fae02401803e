#include "app/setup.hpp"

#include "app/activation.hpp"
#include "app/hooks.hpp"
#include "app/instance.hpp"
#include "app/startup_tasks.hpp"
#include "app/tray.hpp"
#include "app/visibility.hpp"
#include "context/state_records.hpp"
#include "core/base/try.hpp"
#include "core/diagnostics/crash_reporting_control.hpp"
#include "core/diagnostics/logging.hpp"
#include "core/log/log.hpp"
#include "core/log/span.hpp"
#include "core/system/autostart.hpp"
#include "core/windows/machine.hpp"
#include "features/performance_mode/service.hpp"
#include "features/settings/settings.hpp"
#include "features/settings/settings_updates.hpp"

namespace pelmor::app {
namespace {

constexpr std::string_view kSetupTarget = "pelmor::app::runtime";

void enable_file_logging(const context::AppContext& context,
                         const std::optional<log::FileLoggingHandle>& handle) {
  if (!handle) return;
  auto directories = context.directories();
  if (!directories) {
    PELMOR_LOG_WARN(kSetupTarget, "Failed to resolve logs directory; continuing without file logs",
                    log::field("error", directories.error().display()));
    return;
  }
  if (auto attached = core::attach_log_file(*handle, directories->logs_dir); !attached) {
    PELMOR_LOG_WARN(kSetupTarget,
                    "Failed to initialize file logging sink; continuing without file logs",
                    log::field("error", attached.error().display()));
    return;
  }
  PELMOR_LOG_INFO(kSetupTarget, "File logging enabled; logs will be written here",
                  log::field("logs_dir", core::path_text(directories->logs_dir)),
                  log::field("log_file", core::path_text(directories->logs_dir / "pelmor.log")));
}

void lock_down_main_webview(windows::Shell* shell) {
  if (shell == nullptr) return;
  windows::WebViewHost* view = shell->web_view(kMainWindow);
  if (view == nullptr) return;
  (void)view->with_settings([](windows::WebViewSettings& settings) {
    settings.default_context_menus = false;
    settings.dev_tools = false;
    settings.zoom_control = false;
    settings.status_bar = false;
  });
}

// Each error's text goes to the one WARN line of the step.
base::Result<void, std::string> persist_autostart_state(settings::SettingsStorage& storage,
                                                        settings::GeneralSettings general,
                                                        bool enabled, std::string_view message) {
  general.autostart = enabled;
  if (auto saved = settings::save_general_settings(storage, general); !saved) {
    return base::Unexpected(saved.error().display());
  }
  PELMOR_LOG_INFO(kSetupTarget, "{}", message, log::field("autostart_enabled", enabled));
  return {};
}

// Whether the protected record says the program itself last switched autostart `enabled`. The
// settings file is the user's to write, and the logon task starts the program elevated: a
// preference alone never registers it. A record that cannot be read says nothing (its error is
// the text of the one WARN that follows).
struct AutostartRecorded {
  bool recorded = false;
  std::string error;
};
AutostartRecorded autostart_recorded(const commands::AppHandle& app, bool enabled) {
  auto bound = context::is_bound_state(app, context::kAutostartRecord,
                                       context::autostart_record_text(enabled));
  if (!bound) return {false, std::move(bound.error())};
  return {*bound, {}};
}

void warn_autostart_unrecorded(const AutostartRecorded& recorded) {
  constexpr std::string_view kUnrecorded =
      "Autostart preference was not set by pelmor; the elevated autostart task is not registered";
  // A record that simply does not match has no error to name.
  if (recorded.error.empty()) {
    PELMOR_LOG_WARN(kSetupTarget, "{}", kUnrecorded);
  } else {
    PELMOR_LOG_WARN(kSetupTarget, "{}", kUnrecorded, log::field("error", recorded.error));
  }
}

// Whether start-up has acted for this account before: the settings file is the user's to
// delete, empty or garble, so only the protected record tells a real first run.
base::Result<bool, std::string> ran_before(const commands::AppHandle& app) {
  auto bound = context::is_bound_state(app, context::kFirstRunRecord, context::kFirstRunRecordText);
  if (!bound) return base::Unexpected("Failed to read the first-run record: " + bound.error());
  return *bound;
}

// Records that start-up has acted for this account, once. Written only after the first run's
// default is in place, so a run cut short before that leaves a first run for the next start.
base::Result<void, std::string> record_first_run(const commands::AppHandle& app) {
  auto ran = ran_before(app);
  if (!ran) return base::Unexpected(std::move(ran.error()));
  if (*ran) return {};
  auto stored = context::store_bound_state(app, context::kFirstRunRecord,
                                           context::kFirstRunRecordText, [] { return true; });
  if (!stored) return base::Unexpected("Failed to record the first run: " + stored.error());
  return {};
}

base::Result<void, std::string> first_run_autostart_steps(const commands::AppHandle& app,
                                                          settings::SettingsStorage& storage,
                                                          const auto& sync) {
  auto ran = ran_before(app);
  if (!ran) return base::Unexpected(std::move(ran.error()));
  auto general = settings::load_general_settings(storage);
  if (!general) return base::Unexpected(general.error().display());
  general->autostart = true;
  if (const auto& atlas = startup_hooks(app).check_atlas_os) {
    general->atlas_mode_enabled = atlas(app);
  } else {
    log_hook_skipped("check_atlas_os");
    general->atlas_mode_enabled = false;
  }
  // Settings that are gone after an earlier run, or while the program recorded switching
  // autostart off, were removed since: the default does not switch it back on.
  if (*ran || autostart_recorded(app, false).recorded) {
    general->autostart = false;
    if (auto saved = settings::save_general_settings(storage, *general); !saved) {
      return base::Unexpected(saved.error().display());
    }
    if (*ran) {
      PELMOR_LOG_WARN(kSetupTarget,
                      "Settings are missing or unreadable after an earlier run; the elevated "
                      "autostart task is not registered by default");
      return {};
    }
    PELMOR_LOG_INFO(kSetupTarget,
                    "Kept elevated autostart off for first-run initialization, as last switched");
    return record_first_run(app);
  }
  // The settings file's turn before the record widens (after the records' hold), as a switch of
  // autostart takes them: a lock that another process keeps ends the step before anything
  // changes.
  const context::BoundStateLock records;
  const auto turn = settings::hold_settings_file(storage);
  if (!turn) return base::Unexpected(turn.error());
  std::optional<base::Result<void, std::string>> registered;
  auto recorded = context::store_bound_state(
      app, context::kAutostartRecord, context::autostart_record_text(true), [&] {
        if (auto saved = settings::save_general_settings(storage, *general); !saved) {
          registered = base::Unexpected(saved.error().display());
        } else {
          registered = sync(true);
        }
        return registered->has_value();
      });
  if (!recorded) return base::Unexpected("Failed to record autostart: " + recorded.error());
  if (!*registered) return std::move(*registered);
  PELMOR_LOG_INFO(kSetupTarget,
                  "Enabled elevated autostart by default for first-run initialization");
  return record_first_run(app);
}

base::Result<void, std::string> sync_autostart_steps(const commands::AppHandle& app) {
  const auto storage = app.state().get<settings::SettingsStorage>();
  if (!storage) return base::Unexpected(std::string("Settings storage is not registered"));
  const auto control = app.state().get<core::AutostartControl>();
  auto sync = [&](bool enabled) -> base::Result<void, std::string> {
    if (!control) return base::Unexpected(std::string("Autostart control is not registered"));
    if (auto synced = control->sync_autostart(enabled); !synced) {
      return base::Unexpected(synced.error().display());
    }
    return {};
  };
  auto has_general = settings::settings_has_general(*storage);
  if (!has_general) return base::Unexpected(has_general.error().display());
  if (!*has_general) return first_run_autostart_steps(app, *storage, sync);
  // Stored settings show an earlier run (an install from before the record included).
  if (auto recorded = record_first_run(app); !recorded) {
    PELMOR_LOG_WARN(kSetupTarget, "Failed to record the first run of this account",
                    log::field("error", recorded.error()));
  }
  auto general = settings::load_general_settings(*storage);
  if (!general) return base::Unexpected(general.error().display());
  const bool enabled = general->autostart;
  const auto task = std::dynamic_pointer_cast<core::AutostartTask>(control);
  auto state = task ? task->query_autostart_task()
                    : base::Result<core::AutostartTaskState, core::AppError>(base::Unexpected(
                          core::AppError::operation("The autostart task cannot be inspected")));
  if (!state) {
    PELMOR_LOG_WARN(kSetupTarget,
                    "Failed to inspect elevated autostart task; falling back to persisted setting",
                    log::field("error", state.error().display()),
                    log::field("autostart_enabled", enabled));
    if (enabled) {
      if (const AutostartRecorded on = autostart_recorded(app, true); !on.recorded) {
        warn_autostart_unrecorded(on);
        return {};
      }
    }
    PELMOR_TRY(sync(enabled));
    PELMOR_LOG_INFO(kSetupTarget,
                    "Elevated autostart synchronized from persisted settings fallback",
                    log::field("autostart_enabled", enabled));
    return {};
  }
  switch (*state) {
    case core::AutostartTaskState::kEnabled:
      return persist_autostart_state(*storage, *general, true,
                                     "Persisted enabled autostart state from Task Scheduler");
    case core::AutostartTaskState::kMissing:
      if (enabled) {
        const AutostartRecorded on = autostart_recorded(app, true);
        if (on.recorded) {
          PELMOR_TRY(sync(true));
          return persist_autostart_state(
              *storage, *general, true,
              "Recreated missing autostart task from persisted preference");
        }
        // The preference is then stored as what holds: no task.
        warn_autostart_unrecorded(on);
      }
      [[fallthrough]];
    case core::AutostartTaskState::kDisabled:
      return persist_autostart_state(*storage, *general, false,
                                     "Persisted disabled autostart state from Task Scheduler");
  }
  return {};
}

}  // namespace

void sync_elevated_autostart(const commands::AppHandle& app) {
  if (auto synced = sync_autostart_steps(app); !synced) {
    PELMOR_LOG_WARN(kSetupTarget, "Failed to initialize elevated autostart state",
                    log::field("error", synced.error()));
  }
}

base::Result<void, std::string> run_setup_pipeline(
    const commands::AppHandle& app, const std::optional<log::FileLoggingHandle>& file_logging) {
  const std::string logger_text =
      file_logging ? "Some(FileLoggingHandle { writer: " + file_logging->writer.describe() + " })"
                   : std::string("None");
  const auto span =
      PELMOR_SPAN_INFO(kSetupTarget, "run_setup_pipeline", log::field("file_logger", logger_text));
  const StartupHooks& hooks = startup_hooks(app);

  if (auto started = start_activation_listener(app); !started) {
    return base::Unexpected(started.error().display());
  }

  const auto context = app.state().get<context::AppContext>();
  const auto environment = app.state().get<SetupEnvironment>();
  if (!context || !environment) return base::Unexpected(std::string("AppContext not available"));
  if (auto made = context::initialize_app_directories(*context, environment->context); !made) {
    return base::Unexpected(made.error().display());
  }
  emit_startup_progress(app, StartupPhase::kContextReady, StartupStatus::kCompleted);

  if (hooks.restore_locale) {
    hooks.restore_locale(app);
  } else {
    log_hook_skipped("restore_locale");
  }

  if (const auto crash = app.state().get<core::CrashReportingControl>()) {
    bool enabled = false;  // stays off when the privacy settings cannot be read
    if (const auto storage = app.state().get<settings::SettingsStorage>()) {
      if (auto privacy = settings::load_privacy_settings(*storage)) {
        enabled = privacy->error_tracking_enabled;
      }
    }
    crash->init_sentry(enabled);
  }

  enable_file_logging(*context, file_logging);

  emit_startup_progress(app, StartupPhase::kEmergencyUpdate, StartupStatus::kStarted);
  EmergencyCheckResult checked = EmergencyCheckOutcome{};
  if (hooks.emergency_check) {
    checked = hooks.emergency_check(app, context->emergency_policy_url());
  } else {
    log_hook_skipped("emergency_check");
  }
  windows::Shell* shell = app_shell(app);
  if (!checked) {
    // The error's display text, as detail and as the step's error, unwrapped.
    emit_startup_progress(app, StartupPhase::kEmergencyUpdate, StartupStatus::kFailed,
                          checked.error());
    return base::Unexpected(checked.error());
  }
  const EmergencyCheckOutcome& outcome = *checked;
  switch (outcome.kind) {
    case EmergencyCheckKind::kContinue:
      emit_startup_progress(app, StartupPhase::kEmergencyUpdate, StartupStatus::kCompleted);
      break;
    case EmergencyCheckKind::kUpdateScheduled:
    case EmergencyCheckKind::kRollbackScheduled:
      emit_startup_progress(app, StartupPhase::kEmergencyUpdate, StartupStatus::kCompleted,
                            outcome.kind == EmergencyCheckKind::kRollbackScheduled
                                ? "Rollback scheduled"
                                : "Emergency update scheduled");
      if (shell != nullptr) shell->request_exit(0);
      break;
    case EmergencyCheckKind::kFailed:
      emit_startup_progress(app, StartupPhase::kEmergencyUpdate, StartupStatus::kFailed,
                            outcome.message);
      return base::Unexpected(core::AppError::operation(outcome.message).display());
  }

  if (const auto mounted = app.state().get<MountedEvents>()) {
    PELMOR_LOG_DEBUG(kSetupTarget, "Typed events mounted",
                     log::field("events", mounted->names.size()));
  }

  lock_down_main_webview(shell);

  app.state().manage(std::make_shared<TrayNotificationState>());
  if (auto tray = build_tray(app); !tray) return base::Unexpected(tray.error());

  apply_startup_window_state(app);

  if (hooks.start_metrics) {
    hooks.start_metrics(app);
  } else {
    log_hook_skipped("start_metrics");
  }
  if (hooks.spawn_workflow_restore) {
    hooks.spawn_workflow_restore(app);
  } else {
    log_hook_skipped("spawn_workflow_restore");
  }
  performance_mode::start_performance_mode_timer(context->task_supervisor(), app);
  performance_mode::spawn_performance_mode_restore(context->task_supervisor(), app);
  PELMOR_LOG_INFO(kSetupTarget, "Performance mode background tasks scheduled");

  sync_elevated_autostart(app);

  context->spawn_background_task(std::string(context::task_names::kStartupBackground),
                                 run_startup_tasks(app, context));
  return {};
}

}  // namespace pelmor::app
