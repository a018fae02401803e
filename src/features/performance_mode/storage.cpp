#include "features/performance_mode/storage.hpp"

#include <optional>
#include <utility>

#include "context/state_records.hpp"
#include "core/json/json.hpp"
#include "core/log/log.hpp"
#include "core/storage/data_files.hpp"

namespace pelmor::performance_mode {
namespace {

constexpr std::string_view kStorageTarget =
    "pelmor::features::dashboard::performance_mode::storage";

// Sets the key and saves. A value the file did not take is taken back out of memory, so a later
// save of another key cannot write what the caller was told is not stored.

template <class T>
base::Result<T, std::string> read_with_default(core::KvStore& store, std::string_view key,
                                               std::string_view label) {
  auto stored = core::get_store_value<T>(store, key);
  if (stored && *stored) return std::move(**stored);
  if (stored) {
    PELMOR_LOG_DEBUG(kStorageTarget, "Performance mode store value missing, restoring default",
                     log::field("key", key));
  } else {
    PELMOR_LOG_WARN(kStorageTarget,
                    "Failed to decode performance mode store value, restoring default",
                    log::field("key", key), log::field("label", label));
  }
  const T fallback{};
  if (auto written = core::set_store_value_or_restore(store, key, fallback); !written) {
    return base::Unexpected(written.error().display());
  }
  return fallback;
}

}  // namespace

base::Result<core::KvStore, std::string> open_performance_mode_store(
    const core::KvStoreFilesSource& files) {
  return core::open_store_file(files, kStorePath, "Failed to create performance mode store: ");
}

base::Result<void, core::StoreValueError> write_settings_entry(
    core::KvStore& store, const PerformanceModeSettings& settings) {
  return core::set_store_value_or_restore(store, kSettingsKey, settings);
}

base::Result<void, core::StoreValueError> write_duration_entry(
    core::KvStore& store, const PerformanceModeDuration& duration) {
  return core::set_store_value_or_restore(store, kDurationKey, duration);
}

base::Result<void, core::StoreValueError> write_active_state_entry(
    core::KvStore& store, const PerformanceModeActiveState& state) {
  return core::set_store_value_or_restore(store, kActiveStateKey, state);
}

base::Result<PerformanceModeSettings, std::string> read_settings_entry(core::KvStore& store) {
  return read_with_default<PerformanceModeSettings>(store, kSettingsKey,
                                                    "performance mode settings");
}

base::Result<PerformanceModeDuration, std::string> read_duration_entry(core::KvStore& store) {
  return read_with_default<PerformanceModeDuration>(store, kDurationKey,
                                                    "performance mode duration");
}

base::Result<PerformanceModeActiveState, std::string> read_active_state_entry(
    core::KvStore& store) {
  return read_with_default<PerformanceModeActiveState>(store, kActiveStateKey,
                                                       "performance mode active state");
}

base::Result<PerformanceModeSettings, std::string> read_stored_settings(
    const core::KvStoreFilesSource& files) {
  auto store = open_performance_mode_store(files);
  if (!store) return base::Unexpected(std::move(store.error()));
  return read_settings_entry(*store);
}

base::Result<PerformanceModeActiveState, std::string> read_stored_active_state(
    const core::KvStoreFilesSource& files) {
  auto store = open_performance_mode_store(files);
  if (!store) return base::Unexpected(std::move(store.error()));
  return read_active_state_entry(*store);
}

base::Result<void, std::string> write_stored_settings(const core::KvStoreFilesSource& files,
                                                      const PerformanceModeSettings& settings) {
  auto store = open_performance_mode_store(files);
  if (!store) return base::Unexpected(std::move(store.error()));
  if (auto written = write_settings_entry(*store, settings); !written) {
    return base::Unexpected(written.error().display());
  }
  return {};
}

base::Result<void, std::string> write_stored_active_state(const core::KvStoreFilesSource& files,
                                                          const PerformanceModeActiveState& state) {
  auto store = open_performance_mode_store(files);
  if (!store) return base::Unexpected(std::move(store.error()));
  if (auto written = write_active_state_entry(*store, state); !written) {
    return base::Unexpected(written.error().display());
  }
  return {};
}

std::string active_state_record_text(const PerformanceModeActiveState& state) {
  // The records hold nothing that fails to encode.
  auto text = json::to_text(state);
  return text ? std::move(*text) : std::string();
}

base::Result<void, std::string> store_bound_active_state(const commands::AppHandle& app,
                                                         const core::KvStoreFilesSource& files,
                                                         const PerformanceModeActiveState& state) {
  // The records' hold, then the file's turn, as the reads take them: a lock another process keeps
  // ends the store (after the turn's bounded wait) before the record widens, and the save under
  // the widened record shares the turn and waits for nobody.
  const context::BoundStateLock lock;
  auto store = open_performance_mode_store(files);
  if (!store) return base::Unexpected(std::move(store.error()));
  auto turn = core::take_turn_making_folder(store->path());
  if (!turn) {
    // As the save under the turn would have said it.
    return base::Unexpected(
        core::StoreValueError::persist(
            std::string(kActiveStateKey),
            core::KvStoreError{"Failed to lock " + core::path_text(store->path()) + ": " +
                               turn.error().message()})
            .display());
  }
  std::optional<std::string> failure;
  auto stored = context::store_bound_state(app, context::kPerformanceModeStateRecord,
                                           active_state_record_text(state), [&] {
                                             auto written = write_stored_active_state(files, state);
                                             if (!written) failure = std::move(written.error());
                                             return written.has_value();
                                           });
  if (!stored) return base::Unexpected(std::move(stored.error()));
  if (failure) return base::Unexpected(std::move(*failure));
  return {};
}

base::Result<PerformanceModeActiveState, std::string> read_bound_active_state(
    const commands::AppHandle& app, const core::KvStoreFilesSource& files) {
  // The read and its check under one hold, so a store in between cannot make the state read a
  // moment ago look forged.
  const context::BoundStateLock lock;
  auto stored = read_stored_active_state(files);
  if (!stored) return stored;
  if (*stored == PerformanceModeActiveState{}) return stored;
  auto bound = context::is_bound_state(app, context::kPerformanceModeStateRecord,
                                       active_state_record_text(*stored));
  if (!bound) return base::Unexpected(std::move(bound.error()));
  if (*bound) return stored;
  PELMOR_LOG_WARN(kStorageTarget,
                  "Dropped a performance mode state that pelmor did not store; nothing of it is "
                  "applied or restored",
                  log::field("active_state", debug_text(*stored)));
  if (auto dropped = store_bound_active_state(app, files, PerformanceModeActiveState{}); !dropped) {
    // The state stays in the file, as forged as before: every read drops it again.
    PELMOR_LOG_DEBUG(kStorageTarget, "Failed to store the default performance mode state",
                     log::field("error", dropped.error()));
  }
  return PerformanceModeActiveState{};
}

}  // namespace pelmor::performance_mode
