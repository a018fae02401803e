#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/managed_state.hpp"
#include "core/windows/machine.hpp"
#include "features/performance_mode/models.hpp"
#include "features/performance_mode/state.hpp"

// The three effects of performance mode and how they are undone: the background services are
// stopped, the foreground process is raised, and an aggressive power scheme is switched on. Each
// undo works from what the mode recorded when it applied the effect, never from the settings of
// the moment, so a change of settings meanwhile cannot strand a stopped service. An effect that
// fails becomes a warning; the operation goes on. Blocking: run on the pool for blocking work.
namespace pelmor::performance_mode {

// The background services, in the order they are stopped.
inline constexpr std::array<std::string_view, 3> kBackgroundServices = {"DiagTrack", "SysMain",
                                                                        "WSearch"};
inline constexpr std::chrono::seconds kServiceWaitTimeout{15};

// The aggressive schemes, in order of preference: Ultimate Performance, High performance.
inline constexpr std::array<std::string_view, 2> kAggressiveSchemes = {
    "e9a42b02-d5df-448d-aa00-03f14749eb61", "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c"};

inline constexpr std::chrono::seconds kForegroundRefreshInterval{2};

bool is_background_service(std::string_view name);

// The start-type word of a service configuration: "automatic", "automatic (delayed)", "manual",
// "disabled" or "unknown".
std::string start_type_word(std::uint32_t start_type, bool delayed_auto_start);

struct ServicesOutcome {
  // Those stopped now and those recorded before, in the set's order; nothing when none.
  std::optional<std::vector<ServiceStateRecord>> records;
  // Only those this call stopped (or sent a stop that may still end), as they were just before.
  std::vector<ServiceStateRecord> stopped_now;
  std::vector<std::string> failures;  // "Name: cause"
};

// Which services of the set an apply may stop.
enum class ServiceScope {
  kWholeSet,      // every one that runs
  kRecordedOnly,  // only those the recorded state names
};

// Stops every running service of the set with the 15-second wait, start type unchanged; a missing
// one is skipped. A service already in `recorded` keeps that record (and is stopped again if it
// runs). With kRecordedOnly, a service `recorded` does not name is left alone.
ServicesOutcome disable_background_services(windows::ServiceManager& services,
                                            const std::vector<ServiceStateRecord>& recorded,
                                            const windows::ServiceWaitClock& wait,
                                            ServiceScope scope = ServiceScope::kWholeSet);

struct RestoreOutcome {
  std::vector<std::string> failures;  // "Name: cause"
  std::vector<std::string> skipped;   // names of stored records outside the set
};

// Starts again every recorded service of the set that was running; records of other names are
// skipped.
RestoreOutcome restore_background_services(windows::ServiceManager& services,
                                           const std::vector<ServiceStateRecord>& records,
                                           const windows::ServiceWaitClock& wait);

// The first installed aggressive scheme, or nothing.
std::optional<std::string> choose_aggressive_scheme(
    const std::vector<windows::PowerScheme>& schemes);

enum class EffectDirection { kApply, kRestore };

// What one apply changed on the machine and in the managed state itself, beyond what was already
// in effect, so that an apply that cannot be recorded can be taken back.
struct AppliedChanges {
  std::vector<ServiceStateRecord> stopped_services;
  // The boost was off before: the worker was started and a process may have been raised.
  bool priority_started = false;
  // The scheme that was active when this apply switched to the aggressive one.
  std::optional<std::string> switched_from_scheme;
  // The remembered scheme was empty before this apply filled it.
  bool remembered_scheme = false;
};

struct AppliedEffects {
  std::optional<std::vector<ServiceStateRecord>> modified_services;
  std::optional<std::string> original_power_scheme;
  std::optional<ProcessPriorityRecord> process_priority;
  std::vector<std::string> warnings;
  AppliedChanges changes;  // kApply only
};

// Applies the settings' effects (kApply), keeping whatever `recorded` holds from an earlier apply
// of a mode still on, or undoes everything `recorded` and the managed state hold (kRestore), in
// the order services, foreground priority, power scheme. `scope` bounds the services an apply
// stops; a restore ignores the settings and the scope.
AppliedEffects apply_performance_settings(const commands::AppHandle& app,
                                          const PerformanceModeSettings& settings,
                                          EffectDirection direction,
                                          const PerformanceModeActiveState& recorded,
                                          ServiceScope scope = ServiceScope::kWholeSet);

// The effects in force while `recorded` is on: those it was switched on with, or, for a state
// stored before it recorded them, those it names (services listed, a power scheme to go back to, a
// priority record), with the services bounded to those it lists.
struct ResumedEffects {
  PerformanceModeSettings settings;
  ServiceScope services = ServiceScope::kWholeSet;
  friend bool operator==(const ResumedEffects&, const ResumedEffects&) = default;
};
ResumedEffects effects_in_force(const PerformanceModeActiveState& recorded);

// Takes back what one apply changed (`changes` of its AppliedEffects), leaving whatever was in
// effect before it; the warnings of what could not be taken back.
std::vector<std::string> take_back_applied_changes(const commands::AppHandle& app,
                                                   const AppliedChanges& changes);

// One step of the foreground worker: boosts the foreground process when it changed, puts the
// previous one back, and persists the record into the stored active state.
void refresh_foreground_priority(const commands::AppHandle& app);

}  // namespace pelmor::performance_mode
