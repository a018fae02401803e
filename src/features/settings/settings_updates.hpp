#pragma once

#include "commands/managed_state.hpp"
#include "core/diagnostics/crash_reporting_control.hpp"
#include "core/error.hpp"
#include "core/storage/data_files.hpp"
#include "core/system/autostart_control.hpp"
#include "features/settings/settings.hpp"

// What the settings commands do beyond loading and storing: a changed `autostart` switches the
// logon task before the record is stored (and back when storing fails), and the privacy record
// switches the running crash reporting. Blocking, like the store itself.
namespace pelmor::settings {

using core::AutostartControl;
using core::CrashReportingControl;

// Stores `settings`. When `autostart` differs from the stored (or default) record, the writers'
// turn on the settings file is taken first, for the whole switch: a file that another process
// keeps locked past the bounded wait (core::DataFileTurnWait) ends the switch with "Autostart was
// not changed: failed to lock ..." and nothing changed. The switch is then bound to the protected
// record kAutostartRecord of the application's machine (a record that cannot be written switches
// and stores nothing), then the logon task is switched through
// `autostart` (an Unexpected "Autostart service not available" when there is none, and nothing
// stored); when the record then cannot be stored, the task is switched back, the protected record
// says what it said before, and the storing error is returned.
DomainResult<void> update_general_settings(const commands::AppHandle& app, SettingsStorage& storage,
                                           AutostartControl* autostart,
                                           const GeneralSettings& settings);

// The writers' turn on the settings file (core::DataFileTurn), its folder made when missing, for
// the whole of a switch of autostart: any process of the user can hold the file's lock, so the
// turn is had (or, after the bounded wait, not) before the protected record or the logon task
// changes, and the saves under it share it. "Failed to lock <path>: <error>".
base::Result<core::DataFileTurn, std::string> hold_settings_file(SettingsStorage& storage);

// Stores `settings`, then starts or stops crash reporting to match `error_tracking_enabled`
// (skipped when `crash_reporting` is null). A failed save applies nothing.
DomainResult<void> update_privacy_settings(SettingsStorage& storage,
                                           CrashReportingControl* crash_reporting,
                                           const PrivacySettings& settings);

// Only stores; the metrics read the record where they use it.
DomainResult<void> update_monitoring_settings(SettingsStorage& storage,
                                              const MonitoringSettings& settings);

}  // namespace pelmor::settings
