#pragma once

#include <string>
#include <string_view>

#include "commands/managed_state.hpp"
#include "core/base/result.hpp"
#include "core/storage/kv_store.hpp"
#include "core/storage/store_values.hpp"
#include "features/performance_mode/models.hpp"

// The store file of performance mode, "config/features/performance_mode/settings.dat", with its
// three keys. A read never fails on what is stored: a missing or unreadable value is replaced by
// the default, which is written back at once. Every write reaches the disk before it returns.
// Blocking: call it on the pool for blocking work.
namespace pelmor::performance_mode {

inline constexpr std::string_view kStorePath = "config/features/performance_mode/settings.dat";
inline constexpr std::string_view kSettingsKey = "settings";
inline constexpr std::string_view kDurationKey = "duration";
inline constexpr std::string_view kActiveStateKey = "active_state";

// The open store, or "Failed to create performance mode store: " and the cause.
base::Result<core::KvStore, std::string> open_performance_mode_store(
    const core::KvStoreFilesSource& files);

base::Result<void, core::StoreValueError> write_settings_entry(
    core::KvStore& store, const PerformanceModeSettings& settings);
base::Result<void, core::StoreValueError> write_duration_entry(
    core::KvStore& store, const PerformanceModeDuration& duration);
base::Result<void, core::StoreValueError> write_active_state_entry(
    core::KvStore& store, const PerformanceModeActiveState& state);

// The stored record, or the default (then written to the file); the error is the text of a
// failed write of that default.
base::Result<PerformanceModeSettings, std::string> read_settings_entry(core::KvStore& store);
base::Result<PerformanceModeDuration, std::string> read_duration_entry(core::KvStore& store);
base::Result<PerformanceModeActiveState, std::string> read_active_state_entry(core::KvStore& store);

// Open the store and read or write one key, with the open's failure as the error text.
base::Result<PerformanceModeSettings, std::string> read_stored_settings(
    const core::KvStoreFilesSource& files);
base::Result<PerformanceModeActiveState, std::string> read_stored_active_state(
    const core::KvStoreFilesSource& files);
base::Result<void, std::string> write_stored_settings(const core::KvStoreFilesSource& files,
                                                      const PerformanceModeSettings& settings);
base::Result<void, std::string> write_stored_active_state(const core::KvStoreFilesSource& files,
                                                          const PerformanceModeActiveState& state);

// The active state as the program itself stored it. What it records (the services to start
// again, the power scheme and the process class to go back to) decides elevated changes, and the
// file is the user's to write: so every store of it is bound to the protected record
// kPerformanceModeStateRecord (context/state_records.hpp) before the file is written, and what
// acts on it reads it back only through that record. The default state changes nothing and needs
// no record.
//
// The text the record binds: the state's JSON form.
std::string active_state_record_text(const PerformanceModeActiveState& state);
// Binds the state, then stores it; a record that cannot be written stores nothing.
base::Result<void, std::string> store_bound_active_state(const commands::AppHandle& app,
                                                         const core::KvStoreFilesSource& files,
                                                         const PerformanceModeActiveState& state);
// The stored state when the program stored it (or it is the default). Any other is dropped: one
// WARN, the default stored in its place, and the default is the answer, so nothing on the
// machine follows it. The store's or the record's failure to read is the error.
base::Result<PerformanceModeActiveState, std::string> read_bound_active_state(
    const commands::AppHandle& app, const core::KvStoreFilesSource& files);

}  // namespace pelmor::performance_mode
