#include "features/performance_mode/effects.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

#include "context/state_records.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "core/runtime/task.hpp"
#include "core/runtime/timer.hpp"
#include "features/performance_mode/priority.hpp"
#include "features/performance_mode/storage.hpp"

namespace pelmor::performance_mode {
namespace {

constexpr std::string_view kEffectsTarget =
    "pelmor::features::dashboard::performance_mode::service";

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += "; ";
    text += part;
  }
  return text;
}

const ServiceStateRecord* find_record(const std::vector<ServiceStateRecord>& records,
                                      std::string_view name) {
  for (const ServiceStateRecord& record : records) {
    if (record.name == name) return &record;
  }
  return nullptr;
}

bool is_running(windows::ServiceManager& services, windows::ServiceHandle& service) {
  auto status = services.query_service_status(service);
  return status && status->current_state != windows::kServiceStopped;
}

// ---- Foreground priority ------------------------------------------------------------------------

asio::awaitable<void> run_foreground_priority_worker(commands::AppHandle app) {
  for (;;) {
    co_await runtime::sleep_for(kForegroundRefreshInterval);
    auto refreshed = co_await runtime::run_blocking([&app] { refresh_foreground_priority(app); });
    if (!refreshed) {
      PELMOR_LOG_DEBUG(kEffectsTarget, "Foreground priority refresh failed",
                       log::field("error", refreshed.error().message));
    }
  }
}

// Persists the boosted record into the stored state of a mode that is on.
// The read and the store under one hold of the records, so no other store comes in between.
void persist_priority_record(const commands::AppHandle& app, const core::KvStoreFilesSource& files,
                             const std::optional<ProcessPriorityRecord>& record) {
  const context::BoundStateLock lock;
  auto stored = read_bound_active_state(app, files);
  if (!stored || !stored->is_enabled) return;
  if (stored->process_priority == record) return;
  stored->process_priority = record;
  if (auto written = store_bound_active_state(app, files, *stored); !written) {
    PELMOR_LOG_WARN(kEffectsTarget, "Failed to save performance mode active state to store: {}",
                    written.error());
  }
}

// Boosts the foreground process now, under the lock already held.
void boost_foreground(windows::Processes& processes, ForegroundPriorityState& part) {
  auto pid = resolve_foreground_process_id(processes);
  if (!pid) {
    PELMOR_LOG_DEBUG(kEffectsTarget, "Foreground process lookup failed",
                     log::field("error", pid.error()));
    return;
  }
  // The idle and system processes are never touched.
  if (*pid < 5) return;
  if (part.record && part.record->pid == *pid) return;
  if (part.record) {
    if (auto restored = restore_boosted_priority(processes, *part.record); !restored) {
      PELMOR_LOG_DEBUG(kEffectsTarget, "Failed to restore the previous foreground process",
                       log::field("error", restored.error()));
    }
    part.record.reset();
  }
  auto boosted = boost_process_priority(processes, *pid);
  if (!boosted) {
    PELMOR_LOG_DEBUG(kEffectsTarget, "Failed to boost the foreground process",
                     log::field("error", boosted.error()));
    return;
  }
  part.record = *boosted;
}

void apply_priority(const commands::AppHandle& app, PerformanceModeState& state,
                    windows::Machine* machine, const PerformanceModeActiveState& recorded,
                    AppliedEffects& out) {
  auto part = lock_process_priority_state(state);
  if (!part) {
    out.warnings.push_back("Process priority: " + part.error());
    return;
  }
  if (machine == nullptr) {
    out.warnings.push_back("Process priority: no machine to work on");
    return;
  }
  ForegroundPriorityState& foreground = **part;
  out.changes.priority_started = !foreground.active;
  // A record left by an earlier run of a mode still on goes back first.
  if (!foreground.record && recorded.process_priority) {
    if (auto restored = restore_boosted_priority(machine->processes(), *recorded.process_priority);
        !restored) {
      out.warnings.push_back("Process priority: " + restored.error());
    }
  }
  foreground.active = true;
  boost_foreground(machine->processes(), foreground);
  out.process_priority = foreground.record;
  if ((!foreground.worker || foreground.worker.finished()) && state.runtime != nullptr) {
    foreground.worker = runtime::spawn(*state.runtime, run_foreground_priority_worker(app));
  }
}

void undo_priority(PerformanceModeState& state, windows::Machine* machine,
                   const PerformanceModeActiveState& recorded, AppliedEffects& out) {
  std::optional<ProcessPriorityRecord> record;
  {
    auto part = lock_process_priority_state(state);
    if (!part) {
      out.warnings.push_back("Process priority: " + part.error());
      return;
    }
    ForegroundPriorityState& foreground = **part;
    foreground.active = false;
    record = std::exchange(foreground.record, std::nullopt);
    if (foreground.worker) std::exchange(foreground.worker, runtime::TaskHandle()).cancel();
  }
  if (!record) record = recorded.process_priority;
  if (!record) return;
  if (machine == nullptr) {
    out.warnings.push_back("Process priority: no machine to work on");
    return;
  }
  if (auto restored = restore_boosted_priority(machine->processes(), *record); !restored) {
    out.warnings.push_back("Process priority: " + restored.error());
  }
}

// ---- Power scheme -------------------------------------------------------------------------------

void apply_power_scheme(PerformanceModeState& state, windows::Machine* machine,
                        const PerformanceModeActiveState& recorded, AppliedEffects& out) {
  if (machine == nullptr) {
    out.warnings.push_back("Power scheme: no machine to work on");
    return;
  }
  windows::PowerSchemes& power = machine->power_schemes();
  if (auto before = get_original_power_scheme(state); before && !*before) {
    out.changes.remembered_scheme = true;
  }
  // The scheme recorded by a mode still on is the one to go back to, not the aggressive one
  // active now.
  if (auto seeded = remember_original_power_scheme(state, recorded.original_power_scheme);
      !seeded) {
    out.warnings.push_back("Power scheme seed: " + seeded.error());
  }
  auto active = power.active();
  if (!active) {
    out.warnings.push_back("Power scheme read: " + active.error().display());
  } else if (auto remembered = remember_original_power_scheme(state, *active); !remembered) {
    out.warnings.push_back("Power scheme: " + remembered.error());
  }
  auto original = get_original_power_scheme(state);
  if (!original) {
    out.warnings.push_back("Power scheme: " + original.error());
  } else {
    out.original_power_scheme = *original;
  }
  auto schemes = power.list();
  if (!schemes) {
    out.warnings.push_back("Power scheme read: " + schemes.error().display());
    return;
  }
  const std::optional<std::string> aggressive = choose_aggressive_scheme(*schemes);
  if (!aggressive) {
    out.warnings.push_back("Power scheme: no high-performance power scheme is installed");
    return;
  }
  if (active && *active == *aggressive) return;
  if (auto set = power.set_active(*aggressive); !set) {
    out.warnings.push_back("Power scheme: " + set.error().display());
  } else if (active) {
    out.changes.switched_from_scheme = *active;
  }
}

void undo_power_scheme(PerformanceModeState& state, windows::Machine* machine,
                       const PerformanceModeActiveState& recorded, AppliedEffects& out) {
  if (auto seeded = remember_original_power_scheme(state, recorded.original_power_scheme);
      !seeded) {
    out.warnings.push_back("Power scheme seed: " + seeded.error());
  }
  auto taken = take_original_power_scheme(state);
  if (!taken) {
    out.warnings.push_back("Power scheme: " + taken.error());
    return;
  }
  if (!*taken) return;
  if (machine == nullptr) {
    out.warnings.push_back("Power scheme: no machine to work on");
    return;
  }
  windows::PowerSchemes& power = machine->power_schemes();
  const std::string guid = windows::normalize_scheme_guid(**taken);
  auto schemes = power.list();
  if (!schemes) {
    out.warnings.push_back("Power scheme read: " + schemes.error().display());
    return;
  }
  const bool installed = !guid.empty() && std::ranges::any_of(*schemes, [&](const auto& scheme) {
    return scheme.guid == guid;
  });
  if (!installed) {
    out.warnings.push_back("Power scheme: the original power scheme " + **taken +
                           " is not installed");
    return;
  }
  auto active = power.active();
  if (active && *active == guid) return;
  if (auto set = power.set_active(guid); !set) {
    out.warnings.push_back("Power scheme: " + set.error().display());
  }
}

// ---- Services -----------------------------------------------------------------------------------

void apply_services(PerformanceModeState& state, windows::Machine* machine,
                    const PerformanceModeActiveState& recorded, ServiceScope scope,
                    AppliedEffects& out) {
  const std::vector<ServiceStateRecord> kept =
      recorded.modified_services.value_or(std::vector<ServiceStateRecord>{});
  if (machine == nullptr) {
    out.warnings.push_back("Background services: no machine to work on");
    if (!kept.empty()) out.modified_services = kept;
    return;
  }
  try {
    ServicesOutcome outcome =
        disable_background_services(machine->services(), kept, state.service_wait, scope);
    out.modified_services = std::move(outcome.records);
    out.changes.stopped_services = std::move(outcome.stopped_now);
    if (!outcome.failures.empty()) {
      out.warnings.push_back("Background services: " + joined(outcome.failures));
    }
  } catch (const std::exception& error) {
    if (!kept.empty()) out.modified_services = kept;
    out.warnings.push_back(std::string("Service management task panicked: ") + error.what());
  }
}

void undo_services(PerformanceModeState& state, windows::Machine* machine,
                   const PerformanceModeActiveState& recorded, AppliedEffects& out) {
  if (!recorded.modified_services || recorded.modified_services->empty()) return;
  if (machine == nullptr) {
    out.warnings.push_back("Background services: no machine to work on");
    return;
  }
  try {
    RestoreOutcome outcome = restore_background_services(
        machine->services(), *recorded.modified_services, state.service_wait);
    for (const std::string& name : outcome.skipped) {
      out.warnings.push_back("Background services: skipped " + name +
                             ", which is not one of the background services");
    }
    if (!outcome.failures.empty()) {
      out.warnings.push_back("Background services: Some services failed to restore: " +
                             joined(outcome.failures));
    }
  } catch (const std::exception& error) {
    out.warnings.push_back(std::string("Service restoration task panicked: ") + error.what());
  }
}

}  // namespace

bool is_background_service(std::string_view name) {
  return std::ranges::find(kBackgroundServices, name) != kBackgroundServices.end();
}

std::string start_type_word(std::uint32_t start_type, bool delayed_auto_start) {
  switch (start_type) {
    case windows::kServiceAutoStart:
      return delayed_auto_start ? "automatic (delayed)" : "automatic";
    case windows::kServiceDemandStart:
      return "manual";
    case windows::kServiceDisabled:
      return "disabled";
    default:
      return "unknown";
  }
}

ServicesOutcome disable_background_services(windows::ServiceManager& services,
                                            const std::vector<ServiceStateRecord>& recorded,
                                            const windows::ServiceWaitClock& wait,
                                            ServiceScope scope) {
  ServicesOutcome outcome;
  std::vector<ServiceStateRecord> records;
  auto manager = services.open_manager(windows::kScManagerConnect);
  if (!manager) {
    outcome.failures.push_back("Service Control Manager: " + manager.error().display());
    if (!recorded.empty()) outcome.records = recorded;
    return outcome;
  }
  for (const std::string_view name : kBackgroundServices) {
    const ServiceStateRecord* earlier = find_record(recorded, name);
    if (earlier == nullptr && scope == ServiceScope::kRecordedOnly) continue;
    auto service = services.open_service(
        **manager, name,
        windows::kServiceQueryConfig | windows::kServiceQueryStatus | windows::kServiceStop);
    if (!service) {
      if (earlier != nullptr) records.push_back(*earlier);
      if (service.error().win32_code() != windows::kErrorServiceDoesNotExist) {
        outcome.failures.push_back(std::string(name) + ": " + service.error().display());
      }
      continue;
    }
    if (!is_running(services, **service)) {
      if (earlier != nullptr) records.push_back(*earlier);
      continue;
    }
    const windows::RawServiceConfig config = services.query_raw_config(**service);
    // How it was just now; a service recorded before keeps that record.
    ServiceStateRecord as_it_was{
        std::string(name), start_type_word(config.start_type, config.delayed_auto_start), true};
    ServiceStateRecord record = earlier != nullptr ? *earlier : as_it_was;
    auto stopped = windows::control_service(services, **service, kServiceWaitTimeout, wait);
    bool still_running = false;
    if (!stopped) {
      outcome.failures.push_back(std::string(name) + ": " + stopped.error().display());
      // A stop that was sent but not seen through may still end: only a service that still
      // runs has nothing to undo.
      auto status = services.query_service_status(**service);
      still_running = status && status->current_state == windows::kServiceRunning;
      if (still_running && earlier == nullptr) continue;
    }
    if (!still_running) outcome.stopped_now.push_back(std::move(as_it_was));
    records.push_back(std::move(record));
  }
  if (!records.empty()) outcome.records = std::move(records);
  return outcome;
}

RestoreOutcome restore_background_services(windows::ServiceManager& services,
                                           const std::vector<ServiceStateRecord>& records,
                                           const windows::ServiceWaitClock& wait) {
  RestoreOutcome outcome;
  std::unique_ptr<windows::ServiceManagerHandle> manager;
  for (const ServiceStateRecord& record : records) {
    if (!is_background_service(record.name)) {
      outcome.skipped.push_back(record.name);
      continue;
    }
    if (!record.was_running) continue;
    if (!manager) {
      auto opened = services.open_manager(windows::kScManagerConnect);
      if (!opened) {
        outcome.failures.push_back(record.name + ": " + opened.error().display());
        continue;
      }
      manager = std::move(*opened);
    }
    auto service = services.open_service(*manager, record.name,
                                         windows::kServiceStart | windows::kServiceQueryStatus);
    if (!service) {
      outcome.failures.push_back(record.name + ": " + service.error().display());
      continue;
    }
    if (auto started =
            windows::start_service_and_wait(services, **service, kServiceWaitTimeout, wait);
        !started) {
      outcome.failures.push_back(record.name + ": " + started.error().display());
    }
  }
  return outcome;
}

std::optional<std::string> choose_aggressive_scheme(
    const std::vector<windows::PowerScheme>& schemes) {
  for (const std::string_view wanted : kAggressiveSchemes) {
    for (const windows::PowerScheme& scheme : schemes) {
      if (windows::normalize_scheme_guid(scheme.guid) == wanted) return std::string(wanted);
    }
  }
  return std::nullopt;
}

AppliedEffects apply_performance_settings(const commands::AppHandle& app,
                                          const PerformanceModeSettings& settings,
                                          EffectDirection direction,
                                          const PerformanceModeActiveState& recorded,
                                          ServiceScope scope) {
  AppliedEffects out;
  const auto state = app.state().get<PerformanceModeState>();
  if (!state) {
    out.warnings.push_back("Performance mode state is not registered");
    return out;
  }
  const auto machine = app.state().get<windows::Machine>();
  if (direction == EffectDirection::kApply) {
    if (settings.disable_background_services) {
      apply_services(*state, machine.get(), recorded, scope, out);
    } else {
      out.modified_services = recorded.modified_services;
    }
    if (settings.optimize_process_priority) {
      apply_priority(app, *state, machine.get(), recorded, out);
    } else {
      out.process_priority = recorded.process_priority;
    }
    if (settings.aggressive_power_mode) {
      apply_power_scheme(*state, machine.get(), recorded, out);
    } else {
      out.original_power_scheme = recorded.original_power_scheme;
    }
  } else {
    undo_services(*state, machine.get(), recorded, out);
    undo_priority(*state, machine.get(), recorded, out);
    undo_power_scheme(*state, machine.get(), recorded, out);
  }
  return out;
}

ResumedEffects effects_in_force(const PerformanceModeActiveState& recorded) {
  if (recorded.applied_settings) return {*recorded.applied_settings, ServiceScope::kWholeSet};
  // An older build recorded only what each effect changed. What the store's settings say now
  // cannot widen that: an effect is in force when the state names something it changed, and the
  // services it stops again are only those it lists. A service that was not running then, a
  // priority boost that had not yet raised a process, stay off; nothing is applied that the
  // state does not name.
  ResumedEffects named;
  named.settings.disable_background_services =
      recorded.modified_services && !recorded.modified_services->empty();
  named.settings.optimize_process_priority = recorded.process_priority.has_value();
  named.settings.aggressive_power_mode = recorded.original_power_scheme.has_value();
  named.services = ServiceScope::kRecordedOnly;
  return named;
}

std::vector<std::string> take_back_applied_changes(const commands::AppHandle& app,
                                                   const AppliedChanges& changes) {
  AppliedEffects out;
  const auto state = app.state().get<PerformanceModeState>();
  if (!state) return {"Performance mode state is not registered"};
  const auto machine = app.state().get<windows::Machine>();
  // In the order of an undo: services, foreground priority, power scheme.
  if (!changes.stopped_services.empty()) {
    const PerformanceModeActiveState stopped{true, std::nullopt, changes.stopped_services,
                                             std::nullopt, std::nullopt};
    undo_services(*state, machine.get(), stopped, out);
  }
  if (changes.priority_started) {
    undo_priority(*state, machine.get(), PerformanceModeActiveState{}, out);
  }
  if (changes.remembered_scheme) {
    if (auto taken = take_original_power_scheme(*state); !taken) {
      out.warnings.push_back("Power scheme: " + taken.error());
    }
  }
  if (changes.switched_from_scheme) {
    if (machine == nullptr) {
      out.warnings.push_back("Power scheme: no machine to work on");
    } else if (auto set = machine->power_schemes().set_active(*changes.switched_from_scheme);
               !set) {
      out.warnings.push_back("Power scheme: " + set.error().display());
    }
  }
  return std::move(out.warnings);
}

void refresh_foreground_priority(const commands::AppHandle& app) {
  const auto state = app.state().get<PerformanceModeState>();
  const auto machine = app.state().get<windows::Machine>();
  if (!state || !machine) return;
  auto part = lock_process_priority_state(*state);
  if (!part) {
    PELMOR_LOG_DEBUG(kEffectsTarget, "Foreground priority refresh failed",
                     log::field("error", part.error()));
    return;
  }
  if (!(*part)->active) return;
  const std::optional<ProcessPriorityRecord> before = (*part)->record;
  boost_foreground(machine->processes(), **part);
  if ((*part)->record != before) persist_priority_record(app, state->files, (*part)->record);
}

}  // namespace pelmor::performance_mode
