#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/managed_state.hpp"
#include "context/supervisor.hpp"
#include "features/performance_mode/models.hpp"
#include "features/performance_mode/state.hpp"

// Switching performance mode on and off, its status, the expiry timer, the restore at start-up
// and what the tray's toggle calls. Every routine takes the application handle, from which it
// finds the managed state, the machine and the event sink. The switching routines are blocking
// (services are waited for): run them on the pool for blocking work.
namespace pelmor::performance_mode {

inline constexpr std::string_view kStateChangedEvent = "performance-mode-state-changed-event";
inline constexpr std::string_view kExpiredEvent = "performance-mode-expired-event";

inline constexpr std::chrono::seconds kTimerCheckInterval{60};

// The labels of the effect warnings.
inline constexpr std::string_view kEnableLabel = "enable performance mode";
inline constexpr std::string_view kDisableLabel = "disable performance mode";
inline constexpr std::string_view kRestoreExpiredLabel = "restore expired performance mode";
inline constexpr std::string_view kRestoreActiveLabel = "restore active performance mode";

// Emits "performance-mode-state-changed-event" through the application's event sink; a failure
// is logged, never reported.
void emit_performance_mode_state_changed(const commands::AppHandle& app, bool is_enabled,
                                         std::optional<std::string> end_time);

// One WARN "Performance mode effect warning" per warning, in order.
void log_effect_warnings(std::string_view action, const std::vector<std::string>& warnings);

ModeResult<void> enable_performance_mode(const commands::AppHandle& app,
                                         const PerformanceModeSettings& settings,
                                         std::uint32_t duration_minutes);
ModeResult<void> disable_performance_mode(const commands::AppHandle& app);
ModeResult<PerformanceModeActiveState> get_performance_mode_status(const commands::AppHandle& app);
// Writes the default settings, duration and active state where they are missing.
base::Result<void, std::string> init_performance_mode_store(const commands::AppHandle& app);

// One check of the timer: nothing to do (the mode is off or has no end), or the time left (zero
// or less once it has expired).
ModeResult<std::optional<std::chrono::nanoseconds>> check_performance_mode_expiry(
    const commands::AppHandle& app);
// Ends an expired mode: undoes it, emits the expired event (unless `emit_expired` is false) and
// then the state event.
void expire_performance_mode(const commands::AppHandle& app, bool emit_expired);

// The timer's body: runs for the life of the process.
asio::awaitable<void> run_performance_mode_timer(commands::AppHandle app);
// Logs "Starting performance mode expiration timer" and tracks the body as
// "performance-mode:timer".
void start_performance_mode_timer(const context::TaskSupervisor& supervisor,
                                  commands::AppHandle app);

// One pass at start-up: an expired mode (or one whose end time cannot be read) is undone, one
// still running or without end time re-applied.
void restore_performance_mode_on_startup(const commands::AppHandle& app);
// Tracks that pass as "performance-mode:restore".
void spawn_performance_mode_restore(const context::TaskSupervisor& supervisor,
                                    commands::AppHandle app);

// What the tray's toggle uses.
namespace tray {
// The stored active state (the default when missing or unreadable).
base::Result<PerformanceModeActiveState, std::string> fetch_performance_mode_status(
    const commands::AppHandle& app);
base::Result<PerformanceModeSettings, std::string> read_stored_settings(
    const commands::AppHandle& app);
// The stored duration bounded to what a switch may ask: minutes 1 to 1440, hours the whole hours
// of at most 1440 minutes (at least 1); the preset kept.
base::Result<PerformanceModeDuration, std::string> load_performance_mode_duration(
    const commands::AppHandle& app);
// The minutes the tray switches on for: 1 to 1440, 30 when the duration cannot be read.
std::uint32_t toggle_minutes(const base::Result<PerformanceModeDuration, std::string>& duration);

enum class Toggled { kEnabled, kDisabled };
// Reads the stored state and switches the other way, with the stored settings and duration, as
// one step no other switch can interleave with.
base::Result<Toggled, std::string> toggle_performance_mode(const commands::AppHandle& app);
}  // namespace tray

}  // namespace pelmor::performance_mode
