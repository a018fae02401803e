#include "features/performance_mode/service.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#include "core/events.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/timer.hpp"
#include "features/performance_mode/effects.hpp"
#include "features/performance_mode/storage.hpp"

namespace pelmor::performance_mode {
namespace {

constexpr std::string_view kServiceTarget =
    "pelmor::features::dashboard::performance_mode::service";
constexpr std::string_view kTimerTarget = "pelmor::features::dashboard::performance_mode::timer";

base::Unexpected<PerformanceModeError> storage_error(std::string message) {
  return base::Unexpected(PerformanceModeError(PerformanceModeError::Storage{std::move(message)}));
}

std::shared_ptr<PerformanceModeState> state_of(const commands::AppHandle& app) {
  return app.state().get<PerformanceModeState>();
}

const core::KvStoreFilesSource& files_of(const PerformanceModeState& state) { return state.files; }

base::WallTime now_of(const PerformanceModeState& state) {
  return state.runtime != nullptr ? state.runtime->clock().wall_now()
                                  : base::system_clock().wall_now();
}

ModeResult<void> save_performance_mode_state(const commands::AppHandle& app,
                                             const PerformanceModeState& state,
                                             const PerformanceModeActiveState& active) {
  if (auto written = store_bound_active_state(app, files_of(state), active); !written) {
    PELMOR_LOG_WARN(kServiceTarget, "Failed to save performance mode active state to store: {}",
                    written.error());
    return storage_error(std::move(written.error()));
  }
  return {};
}

// The stored state, or the default one when it cannot be read (there is then nothing recorded to
// keep).
PerformanceModeActiveState stored_or_default(const commands::AppHandle& app,
                                             const PerformanceModeState& state) {
  auto stored = read_bound_active_state(app, files_of(state));
  return stored ? std::move(*stored) : PerformanceModeActiveState{};
}

// An apply whose active state could not be stored: nothing records what it changed, so neither a
// disable nor the restore at the next start would undo it. It is taken back now, leaving the
// machine and the settings part as they were before it.
void take_back_unrecorded_apply(const commands::AppHandle& app, PerformanceModeState& state,
                                std::string_view label, const AppliedChanges& changes,
                                const std::optional<PerformanceModeSettings>& settings_before) {
  log_effect_warnings(label, take_back_applied_changes(app, changes));
  if (settings_before) {
    (void)store_settings_in_state(state, *settings_before);
  } else {
    (void)get_settings_from_state(state);
  }
}

ModeResult<void> enable_locked(const commands::AppHandle& app, PerformanceModeState& state,
                               const PerformanceModeSettings& settings,
                               std::uint32_t duration_minutes) {
  PELMOR_LOG_DEBUG(kServiceTarget, "Enabling performance mode",
                   log::field("settings", debug_text(settings)),
                   log::field("duration_minutes", duration_minutes));
  if (duration_minutes > kMaxDurationMinutes) {
    return base::Unexpected(PerformanceModeError(PerformanceModeError::DurationTooLong{}));
  }
  // The settings part as it was, put back when the enable cannot be recorded.
  auto settings_before = get_settings_from_state(state);
  if (!settings_before) return base::Unexpected(std::move(settings_before.error()));
  if (auto stored = store_settings_in_state(state, settings); !stored) {
    return base::Unexpected(std::move(stored.error()));
  }
  std::optional<std::string> end_time;
  if (duration_minutes != 0) {
    end_time = format_end_time(now_of(state) + std::chrono::minutes(duration_minutes));
  }
  // A mode already on keeps what it recorded.
  PerformanceModeActiveState recorded = stored_or_default(app, state);
  if (!recorded.is_enabled) recorded = PerformanceModeActiveState{};
  AppliedEffects effects =
      apply_performance_settings(app, settings, EffectDirection::kApply, recorded);
  log_effect_warnings(kEnableLabel, effects.warnings);
  // The settings of this switch are what a restart resumes: those of a switch before it, whose
  // changes stay recorded for the disable, are not applied again.
  PerformanceModeActiveState active{true,
                                    end_time,
                                    std::move(effects.modified_services),
                                    std::move(effects.original_power_scheme),
                                    effects.process_priority,
                                    settings};
  if (auto saved = save_performance_mode_state(app, state, active); !saved) {
    take_back_unrecorded_apply(app, state, kEnableLabel, effects.changes, *settings_before);
    PELMOR_LOG_WARN(kServiceTarget,
                    "Performance mode was not enabled: its active state could not be stored");
    return saved;
  }
  // The user's choice for the next switch, stored once the mode is recorded with them: an enable
  // that was refused leaves the choice as it was. A restart resumes what the state recorded.
  if (auto written = write_stored_settings(files_of(state), settings); !written) {
    PELMOR_LOG_WARN(kServiceTarget, "Failed to save performance mode settings to store: {}",
                    written.error());
  }
  emit_performance_mode_state_changed(app, true, end_time);
  return {};
}

// Undoes what the stored state and the managed state recorded and stores the mode as off; no
// event.
ModeResult<void> undo_locked(const commands::AppHandle& app, PerformanceModeState& state,
                             std::string_view label) {
  // The settings in memory go with the mode. The undo works from the recorded state and what
  // the managed state holds alone, never from the settings of the store.
  if (auto taken = get_settings_from_state(state); !taken) {
    return base::Unexpected(std::move(taken.error()));
  }
  auto recorded = read_bound_active_state(app, files_of(state));
  if (!recorded) return storage_error(std::move(recorded.error()));
  AppliedEffects effects = apply_performance_settings(app, PerformanceModeSettings{},
                                                      EffectDirection::kRestore, *recorded);
  log_effect_warnings(label, effects.warnings);
  return save_performance_mode_state(app, state, PerformanceModeActiveState{});
}

ModeResult<void> disable_locked(const commands::AppHandle& app, PerformanceModeState& state) {
  PELMOR_LOG_DEBUG(kServiceTarget, "Disabling performance mode");
  if (auto undone = undo_locked(app, state, kDisableLabel); !undone) return undone;
  emit_performance_mode_state_changed(app, false, std::nullopt);
  return {};
}

base::Unexpected<PerformanceModeError> not_registered() {
  return base::Unexpected(
      PerformanceModeError(PerformanceModeError::Lock{"Performance mode state is not registered"}));
}

base::Result<void, std::string> init_store(const PerformanceModeState& state) {
  auto store = open_performance_mode_store(files_of(state));
  if (!store) {
    PELMOR_LOG_ERROR(kServiceTarget, "{}", store.error());
    return base::Unexpected(std::move(store.error()));
  }
  if (!store->has(kSettingsKey)) {
    if (auto written = write_settings_entry(*store, PerformanceModeSettings{}); !written) {
      return base::Unexpected(written.error().display());
    }
  }
  if (!store->has(kDurationKey)) {
    if (auto written = write_duration_entry(*store, PerformanceModeDuration{}); !written) {
      return base::Unexpected(written.error().display());
    }
  }
  if (!store->has(kActiveStateKey)) {
    if (auto written = write_active_state_entry(*store, PerformanceModeActiveState{}); !written) {
      return base::Unexpected(written.error().display());
    }
  }
  PELMOR_LOG_DEBUG(kServiceTarget, "Performance mode store initialized successfully");
  return {};
}

void emit_expired(const commands::AppHandle& app) {
  const auto sink = app.state().get<core::EventSink>();
  base::Result<void, std::string> sent =
      sink ? sink->emit(kExpiredEvent, std::string(kExpiredEventPayload))
           : base::Result<void, std::string>(base::Unexpected(std::string("no event sink")));
  if (!sent) {
    PELMOR_LOG_ERROR(kTimerTarget, "Failed to emit performance mode expired event",
                     log::field("error", sent.error()));
  }
}

}  // namespace

void emit_performance_mode_state_changed(const commands::AppHandle& app, bool is_enabled,
                                         std::optional<std::string> end_time) {
  const PerformanceModeStateChangedEvent payload{is_enabled, std::move(end_time)};
  const auto sink = app.state().get<core::EventSink>();
  base::Result<void, std::string> sent =
      sink ? core::emit_event(*sink, kStateChangedEvent, payload)
           : base::Result<void, std::string>(base::Unexpected(std::string("no event sink")));
  if (!sent) {
    PELMOR_LOG_WARN(kServiceTarget, "Failed to emit performance mode state changed event",
                    log::field("error", sent.error()));
  }
}

void log_effect_warnings(std::string_view action, const std::vector<std::string>& warnings) {
  for (const std::string& warning : warnings) {
    PELMOR_LOG_WARN(kServiceTarget, "Performance mode effect warning", log::field("action", action),
                    log::field("warning", warning));
  }
}

ModeResult<void> enable_performance_mode(const commands::AppHandle& app,
                                         const PerformanceModeSettings& settings,
                                         std::uint32_t duration_minutes) {
  const auto state = state_of(app);
  if (!state) return not_registered();
  std::lock_guard switching(state->switching);
  return enable_locked(app, *state, settings, duration_minutes);
}

ModeResult<void> disable_performance_mode(const commands::AppHandle& app) {
  const auto state = state_of(app);
  if (!state) return not_registered();
  std::lock_guard switching(state->switching);
  return disable_locked(app, *state);
}

ModeResult<PerformanceModeActiveState> get_performance_mode_status(const commands::AppHandle& app) {
  const auto state = state_of(app);
  if (!state) return not_registered();
  auto stored = read_bound_active_state(app, files_of(*state));
  if (!stored) return storage_error(std::move(stored.error()));
  return std::move(*stored);
}

base::Result<void, std::string> init_performance_mode_store(const commands::AppHandle& app) {
  const auto state = state_of(app);
  if (!state) return base::Unexpected(std::string("Performance mode state is not registered"));
  return init_store(*state);
}

ModeResult<std::optional<std::chrono::nanoseconds>> check_performance_mode_expiry(
    const commands::AppHandle& app) {
  const auto state = state_of(app);
  if (!state) return not_registered();
  auto stored = read_bound_active_state(app, files_of(*state));
  if (!stored) return storage_error(std::move(stored.error()));
  if (!stored->is_enabled || !stored->end_time) return std::optional<std::chrono::nanoseconds>();
  auto end = parse_end_time(*stored->end_time);
  if (!end) return base::Unexpected(std::move(end.error()));
  const base::SysNanos now = now_of(*state);
  return std::optional<std::chrono::nanoseconds>(*end - now);
}

void expire_performance_mode(const commands::AppHandle& app, bool emit_expired_event) {
  const auto state = state_of(app);
  if (!state) return;
  std::lock_guard switching(state->switching);
  // Another switch may have ended or renewed the mode since the check.
  if (emit_expired_event) {
    auto left = check_performance_mode_expiry(app);
    if (left && (!*left || **left > std::chrono::nanoseconds::zero())) return;
  }
  PELMOR_LOG_DEBUG(kTimerTarget, "Performance mode expired, disabling automatically");
  if (auto undone = undo_locked(app, *state, kDisableLabel); !undone) {
    PELMOR_LOG_ERROR(kTimerTarget, "Failed to disable expired performance mode: {}",
                     undone.error().display());
    return;
  }
  if (emit_expired_event) emit_expired(app);
  emit_performance_mode_state_changed(app, false, std::nullopt);
  PELMOR_LOG_INFO(kTimerTarget, "Performance mode automatically disabled due to expiration");
}

asio::awaitable<void> run_performance_mode_timer(commands::AppHandle app) {
  std::uint32_t consecutive_errors = 0;
  for (;;) {
    if (consecutive_errors > 0) {
      const std::uint32_t backoff_seconds = 1u << std::min<std::uint32_t>(consecutive_errors, 5);
      PELMOR_LOG_DEBUG(kTimerTarget, "Applying exponential backoff due to previous errors",
                       log::field("consecutive_errors", consecutive_errors),
                       log::field("backoff_seconds", backoff_seconds));
      co_await runtime::sleep_for(std::chrono::seconds(backoff_seconds));
    }
    auto checked =
        co_await runtime::run_blocking([&app] { return check_performance_mode_expiry(app); });
    std::chrono::nanoseconds wait = kTimerCheckInterval;
    if (!checked || !*checked) {
      const std::string error =
          checked ? checked->error().display() : "the check never ran: " + checked.error().message;
      const bool unreadable_end =
          checked && checked->error().is<PerformanceModeError::InvalidEndTime>();
      PELMOR_LOG_ERROR(kTimerTarget, "Failed to check performance mode expiration",
                       log::field("error", error),
                       log::field("consecutive_errors",
                                  unreadable_end ? consecutive_errors : consecutive_errors + 1));
      if (!unreadable_end) {
        ++consecutive_errors;
        continue;
      }
      // An end time that cannot be read would fail every later check: the mode ends now.
      co_await runtime::run_blocking([&app] { expire_performance_mode(app, false); });
    } else if (**checked && ***checked <= std::chrono::nanoseconds::zero()) {
      co_await runtime::run_blocking([&app] { expire_performance_mode(app, true); });
    } else if (**checked) {
      wait = std::min<std::chrono::nanoseconds>(wait, ***checked);
    }
    consecutive_errors = 0;
    co_await runtime::sleep_for(wait);
  }
}

void start_performance_mode_timer(const context::TaskSupervisor& supervisor,
                                  commands::AppHandle app) {
  PELMOR_LOG_INFO(kTimerTarget, "Starting performance mode expiration timer");
  supervisor.spawn_background_task(std::string(context::task_names::kPerformanceModeTimer),
                                   run_performance_mode_timer(std::move(app)));
}

void restore_performance_mode_on_startup(const commands::AppHandle& app) {
  const auto state = state_of(app);
  if (!state) return;
  std::lock_guard switching(state->switching);
  if (auto initialised = init_store(*state); !initialised) return;
  auto stored = read_bound_active_state(app, files_of(*state));
  if (!stored) {
    PELMOR_LOG_ERROR(kServiceTarget, "Failed to load performance mode active state: {}",
                     stored.error());
    return;
  }
  if (!stored->is_enabled) return;
  bool expired = false;
  if (stored->end_time) {
    auto end = parse_end_time(*stored->end_time);
    expired = !end || *end <= base::SysNanos(now_of(*state));
    if (!end) {
      PELMOR_LOG_ERROR(kServiceTarget, "Failed to check performance mode expiration",
                       log::field("error", end.error().display()));
    }
  }
  if (expired) {
    if (auto undone = undo_locked(app, *state, kRestoreExpiredLabel); !undone) {
      PELMOR_LOG_ERROR(kServiceTarget, "Failed to restore expired performance mode: {}",
                       undone.error().display());
      return;
    }
    emit_performance_mode_state_changed(app, false, std::nullopt);
    return;
  }
  // What the bound state says is in force, never the settings of the store: those are the
  // user's choice for the next switch, and any process of the user can write them.
  const ResumedEffects resumed = effects_in_force(*stored);
  const PerformanceModeSettings* settings = &resumed.settings;
  auto settings_before = get_settings_from_state(*state);
  if (!settings_before) {
    PELMOR_LOG_ERROR(kServiceTarget, "Failed to restore active performance mode: {}",
                     settings_before.error().display());
    return;
  }
  if (auto kept = store_settings_in_state(*state, *settings); !kept) {
    PELMOR_LOG_ERROR(kServiceTarget, "Failed to restore active performance mode: {}",
                     kept.error().display());
    return;
  }
  AppliedEffects effects = apply_performance_settings(app, *settings, EffectDirection::kApply,
                                                      *stored, resumed.services);
  log_effect_warnings(kRestoreActiveLabel, effects.warnings);
  // The effects stay recorded as they were: a state without them resumes only what it names
  // again at the next start too.
  PerformanceModeActiveState active{true,
                                    stored->end_time,
                                    std::move(effects.modified_services),
                                    std::move(effects.original_power_scheme),
                                    effects.process_priority,
                                    stored->applied_settings};
  if (auto saved = save_performance_mode_state(app, *state, active); !saved) {
    // The stored state still holds what the last run recorded, which a disable or the next start
    // undoes; what this pass changed beyond it is recorded nowhere.
    take_back_unrecorded_apply(app, *state, kRestoreActiveLabel, effects.changes, *settings_before);
    PELMOR_LOG_ERROR(kServiceTarget, "Failed to restore active performance mode: {}",
                     saved.error().display());
    return;
  }
  emit_performance_mode_state_changed(app, true, stored->end_time);
}

namespace {
asio::awaitable<void> restore_task(commands::AppHandle app) {
  co_await runtime::run_blocking([&app] { restore_performance_mode_on_startup(app); });
}
}  // namespace

void spawn_performance_mode_restore(const context::TaskSupervisor& supervisor,
                                    commands::AppHandle app) {
  supervisor.spawn_background_task(std::string(context::task_names::kPerformanceModeRestore),
                                   restore_task(std::move(app)));
}

namespace tray {

base::Result<PerformanceModeActiveState, std::string> fetch_performance_mode_status(
    const commands::AppHandle& app) {
  auto status = get_performance_mode_status(app);
  if (!status) return base::Unexpected(status.error().display());
  return std::move(*status);
}

base::Result<PerformanceModeSettings, std::string> read_stored_settings(
    const commands::AppHandle& app) {
  const auto state = state_of(app);
  if (!state) return base::Unexpected(std::string("Performance mode state is not registered"));
  PELMOR_LOG_DEBUG(kServiceTarget, "Loading performance mode settings from store");
  return performance_mode::read_stored_settings(files_of(*state));
}

base::Result<PerformanceModeDuration, std::string> load_performance_mode_duration(
    const commands::AppHandle& app) {
  const auto state = state_of(app);
  if (!state) return base::Unexpected(std::string("Performance mode state is not registered"));
  PELMOR_LOG_DEBUG(kServiceTarget, "Loading performance mode duration from store");
  auto store = open_performance_mode_store(files_of(*state));
  if (!store) return base::Unexpected(std::move(store.error()));
  auto duration = read_duration_entry(*store);
  if (!duration) return duration;
  if (duration->unit == DurationUnit::kMinutes) {
    duration->value = std::clamp<std::uint32_t>(duration->value, 1, kMaxDurationMinutes);
  } else {
    const std::uint32_t minutes = duration_minutes(*duration).value_or(kMaxDurationMinutes);
    duration->value = std::max<std::uint32_t>(1, std::min(minutes, kMaxDurationMinutes) / 60);
  }
  PELMOR_LOG_DEBUG(kServiceTarget, "Successfully loaded performance mode duration from store",
                   log::field("duration", debug_text(*duration)));
  return duration;
}

std::uint32_t toggle_minutes(const base::Result<PerformanceModeDuration, std::string>& duration) {
  if (!duration) return 30;
  const std::uint32_t minutes = duration_minutes(*duration).value_or(kMaxDurationMinutes);
  return std::clamp<std::uint32_t>(minutes, 1, kMaxDurationMinutes);
}

base::Result<Toggled, std::string> toggle_performance_mode(const commands::AppHandle& app) {
  const auto state = state_of(app);
  if (!state) return base::Unexpected(std::string("Performance mode state is not registered"));
  std::lock_guard switching(state->switching);
  auto status = fetch_performance_mode_status(app);
  if (!status) return base::Unexpected("Failed to get Performance Mode status: " + status.error());
  if (status->is_enabled) {
    if (auto disabled = disable_locked(app, *state); !disabled) {
      return base::Unexpected("Failed to disable Performance Mode: " + disabled.error().display());
    }
    return Toggled::kDisabled;
  }
  if (auto initialised = init_store(*state); !initialised) {
    return base::Unexpected("Failed to initialize performance mode store: " + initialised.error());
  }
  auto settings = read_stored_settings(app);
  if (!settings) return base::Unexpected("Failed to load settings: " + settings.error());
  auto duration = load_performance_mode_duration(app);
  if (!duration) {
    PELMOR_LOG_WARN("pelmor::app::tray", "Failed to load performance mode duration: {}",
                    duration.error());
  }
  if (auto enabled = enable_locked(app, *state, *settings, toggle_minutes(duration)); !enabled) {
    return base::Unexpected("Failed to enable Performance Mode: " + enabled.error().display());
  }
  return Toggled::kEnabled;
}

}  // namespace tray

}  // namespace pelmor::performance_mode
