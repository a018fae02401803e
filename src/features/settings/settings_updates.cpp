#include "features/settings/settings_updates.hpp"

#include "context/state_records.hpp"
#include "core/log/log.hpp"

namespace pelmor::settings {
namespace {

constexpr std::string_view kSettingsUpdatesTarget = "pelmor::core::settings";

// The logon task goes first: a record that says "autostart" while no task exists would be a lie
// the user cannot see.
DomainResult<void> switch_autostart_and_save(SettingsStorage& storage, AutostartControl& autostart,
                                             const GeneralSettings& previous,
                                             const GeneralSettings& settings) {
  if (auto synced = autostart.sync_autostart(settings.autostart); !synced) {
    return base::Unexpected(DomainError::app(std::move(synced.error())));
  }
  auto saved = save_general_settings(storage, settings);
  if (saved) return {};
  if (auto undone = autostart.sync_autostart(previous.autostart); !undone) {
    PELMOR_LOG_WARN(kSettingsUpdatesTarget,
                    "Failed to revert autostart after settings persistence error",
                    log::field("error", DomainError::app(std::move(undone.error())).display()),
                    log::field("restored_state", previous.autostart));
  }
  return saved;
}

}  // namespace

base::Result<core::DataFileTurn, std::string> hold_settings_file(SettingsStorage& storage) {
  auto store = settings_store(storage);
  if (!store) return base::Unexpected(store.error().display());
  const std::filesystem::path& path = store->path();
  auto turn = core::take_turn_making_folder(path);
  if (!turn) {
    return base::Unexpected("Failed to lock " + core::path_text(path) + ": " +
                            turn.error().message());
  }
  return std::move(*turn);
}

DomainResult<void> update_general_settings(const commands::AppHandle& app, SettingsStorage& storage,
                                           AutostartControl* autostart,
                                           const GeneralSettings& settings) {
  auto previous = load_general_settings(storage);
  if (!previous) return base::Unexpected(std::move(previous.error()));
  if (settings.autostart == previous->autostart) return save_general_settings(storage, settings);
  if (autostart == nullptr) {
    return base::Unexpected(
        DomainError::app(AppError::unexpected("Autostart service not available")));
  }
  // The file's turn first, before the record or the task changes: a held lock ends the switch
  // with nothing changed, and nothing under the widened record waits for another process. The
  // records' hold comes before the turn, as every holder of both takes them.
  const context::BoundStateLock records;
  const auto turn = hold_settings_file(storage);
  if (!turn) {
    return base::Unexpected(
        DomainError::app(AppError::operation("Autostart was not changed: " + turn.error())));
  }
  // The switch is recorded where only an elevated process writes before the task changes: the
  // start-up re-creates a missing task only when this record says the program switched it on.
  DomainResult<void> outcome;
  auto recorded = context::store_bound_state(
      app, context::kAutostartRecord, context::autostart_record_text(settings.autostart), [&] {
        outcome = switch_autostart_and_save(storage, *autostart, *previous, settings);
        return outcome.has_value();
      });
  if (!recorded) {
    return base::Unexpected(
        DomainError::app(AppError::operation("Failed to record autostart: " + recorded.error())));
  }
  return outcome;
}

DomainResult<void> update_privacy_settings(SettingsStorage& storage,
                                           CrashReportingControl* crash_reporting,
                                           const PrivacySettings& settings) {
  if (auto saved = save_privacy_settings(storage, settings); !saved) return saved;
  if (crash_reporting != nullptr) crash_reporting->init_sentry(settings.error_tracking_enabled);
  return {};
}

DomainResult<void> update_monitoring_settings(SettingsStorage& storage,
                                              const MonitoringSettings& settings) {
  return save_monitoring_settings(storage, settings);
}

}  // namespace pelmor::settings
