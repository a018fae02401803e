/*
 * Keeps the queue of pending tweak changes and the restart flag as one value in a key-value store.
 * Both loading and storing normalize the queue against the tweak catalogue and the Windows build,
 * and loading writes the state back when that altered it. The changing methods follow a load,
 * edit, store sequence and take no lock themselves, so callers must hold one around the whole
 * call, as `with_pending_store` does. The restart flag is stored with the uptime at that moment,
 * which lets a later load recognize a reboot.
 */
#include "features/optimizations/pendingstate.hpp"

#include <set>
#include <utility>

#include "core/config.hpp"
#include "core/log/log.hpp"
#include "features/optimizations/catalogue.hpp"
#include "features/optimizations/store.hpp"

namespace pelmor::optimizations {
namespace {

constexpr std::string_view kPendingTarget = "pelmor::features::optimizations::pending";

base::Unexpected<core::AppError> pending_failure(std::string message) {
  return base::Unexpected(core::AppError::operation(std::move(message)));
}

}  // namespace

// Three results are possible: an error for a blank or unknown id, an empty optional for a known
// tweak that the build gate excludes, and otherwise the change. Callers must check both layers
// before using it.
base::Result<std::optional<PendingChange>, core::AppError> validate_pending_change(
    PendingChange change, const std::optional<std::uint32_t>& build) {
  if (core::trim_unicode_white_space(change.id).empty()) {
    return pending_failure("Optimization ID cannot be empty.");
  }
  const OptimizationScript* script = find_optimization_script(change.id);
  if (script == nullptr) return pending_failure("Optimization '" + change.id + "' not found");
  if (!passes_build_gate(script->min_build, build)) return std::optional<PendingChange>();
  // The catalogue's warnings replace whatever the change carried, so stale or supplied texts do
  // not survive.
  change.warnings = script->warnings;
  return std::optional<PendingChange>(std::move(change));
}

base::Result<std::vector<PendingChange>, core::AppError> normalize_pending_changes(
    std::vector<PendingChange> changes, const std::optional<std::uint32_t>& build) {
  std::set<std::string> kept_ids;
  std::vector<PendingChange> kept;
  // Walks backwards so that the last change of an id wins, then reverses the result. For a1, b, a2
  // it keeps a2 and b, skips a1 and returns b, a2. Validation precedes the duplicate test, so even
  // a superseded change with an unknown id fails the whole list.
  for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
    auto valid = validate_pending_change(std::move(*it), build);
    if (!valid) return base::Unexpected(std::move(valid.error()));
    if (!*valid) continue;
    if (kept_ids.insert((*valid)->id).second) kept.push_back(std::move(**valid));
  }
  return std::vector<PendingChange>(std::make_move_iterator(kept.rbegin()),
                                    std::make_move_iterator(kept.rend()));
}

// Returns whether the state was altered and has to be written. Without the flag, a leftover
// reference uptime is removed.
bool clear_stale_restart_requirement(StoredPendingState& state, std::uint64_t uptime_ms) {
  if (!state.requires_restart) {
    const bool had = state.restart_reference_uptime_ms.has_value();
    state.restart_reference_uptime_ms.reset();
    return had;
  }
  if (!state.restart_reference_uptime_ms) {
    // A flag without a reference gets the current uptime, so that later loads have something to
    // compare with.
    state.restart_reference_uptime_ms = uptime_ms;
    return true;
  }
  const std::uint64_t recorded = *state.restart_reference_uptime_ms;
  // Uptime starts again at boot, so a smaller value proves a reboot. With 900000 recorded, 950000
  // keeps the flag and 60000 clears it.
  if (uptime_ms >= recorded) return false;
  PELMOR_LOG_DEBUG(kPendingTarget, "Clearing stale optimizer restart requirement after detected reboot",
                   log::field("recorded_uptime_ms", recorded),
                   log::field("current_uptime_ms", uptime_ms));
  state.requires_restart = false;
  state.restart_reference_uptime_ms.reset();
  return true;
}

std::vector<PendingChange> remove_pending_changes_by_ids(std::vector<PendingChange> changes,
                                                         const std::vector<std::string>& ids) {
  if (ids.empty()) return changes;
  const std::set<std::string> drop(ids.begin(), ids.end());
  std::erase_if(changes, [&](const PendingChange& change) { return drop.contains(change.id); });
  return changes;
}

std::optional<std::uint32_t> PendingStore::build() const { return windows_build(*machine_); }

base::Result<core::KvStore, core::AppError> PendingStore::open() const {
  auto files = files_();
  if (!files) {
    return pending_failure("Failed to open pending state store: " + files.error().display());
  }
  auto store = (*files)->open(std::string(kPendingStateFile));
  if (!store) return pending_failure("Failed to open pending state store: " + store.error().display());
  return std::move(*store);
}

base::Result<void, core::AppError> PendingStore::write(const StoredPendingState& state) const {
  auto store = open();
  if (!store) return base::Unexpected(std::move(store.error()));
  // Serialized before the key is set, so a failure here leaves the stored value untouched.
  auto value = json::to_value(state);
  if (!value) return pending_failure("Failed to serialize pending state: " + value.error().message);
  store->set(kPendingStateKey, std::move(*value));
  if (auto saved = store->save(); !saved) {
    return pending_failure("Failed to save pending state: " + saved.error().display());
  }
  return {};
}

PendingResult PendingStore::load() const {
  auto store = open();
  if (!store) return base::Unexpected(std::move(store.error()));
  const std::optional<json::Value> value = store->get(kPendingStateKey);
  const std::optional<std::uint32_t> build = windows_build(*machine_);
  // Nothing stored yet is a normal case and gives the empty state, without a write.
  if (!value) return PendingState{};
  auto stored = json::from_value<StoredPendingState>(*value);
  if (!stored) {
    // An unreadable value goes, so every later load starts from the empty state.
    store->remove(kPendingStateKey);
    (void)store->save();
    // The load that meets the unreadable value still reports the error, even though the value has
    // been removed.
    return pending_failure("Failed to parse pending state: " + stored.error().message);
  }
  bool changed = false;
  // Passes a copy: the original list is needed for the comparison below and for the fallback.
  auto normalized = normalize_pending_changes(stored->pending_changes, build);
  if (!normalized) {
    // A change that names no tweak: drop only the changes with an empty or unknown id and keep
    // the others and the flag.
    PELMOR_LOG_WARN(kPendingTarget, "Dropping pending changes of unknown optimizations: {}",
                    normalized.error().display());
    std::vector<PendingChange> known;
    for (PendingChange& change : stored->pending_changes) {
      if (core::trim_unicode_white_space(change.id).empty() ||
          find_optimization_script(change.id) == nullptr) {
        continue;
      }
      known.push_back(std::move(change));
    }
    normalized = normalize_pending_changes(std::move(known), build);
    if (!normalized) normalized = std::vector<PendingChange>();
  }
  // After the fallback the two lists always differ: moving elements out left the old list's length
  // as it was, and at least one change was dropped. The cleaned list is therefore written.
  if (*normalized != stored->pending_changes) {
    stored->pending_changes = std::move(*normalized);
    changed = true;
  }
  // An empty queue has nothing left to restart for, so flag and reference go together.
  if (stored->pending_changes.empty() &&
      (stored->requires_restart || stored->restart_reference_uptime_ms)) {
    stored->requires_restart = false;
    stored->restart_reference_uptime_ms.reset();
    changed = true;
  }
  if (clear_stale_restart_requirement(*stored, machine_->system_info().uptime_ms())) changed = true;
  if (changed) {
    // A failed write fails the load, so the caller never gets a state that differs from the stored
    // one without notice.
    if (auto written = write(*stored); !written) return base::Unexpected(std::move(written.error()));
  }
  return PendingState{std::move(stored->pending_changes), stored->requires_restart};
}

base::Result<void, core::AppError> PendingStore::store(const PendingState& state) const {
  const std::optional<std::uint32_t> build = windows_build(*machine_);
  // Stricter than `load`: one unknown id rejects the whole state and nothing is written.
  auto normalized = normalize_pending_changes(state.pending_changes, build);
  if (!normalized) return base::Unexpected(std::move(normalized.error()));
  StoredPendingState stored;
  // Must be computed before the next line moves the list out. The flag survives only with a
  // non-empty normalized queue.
  stored.requires_restart = !normalized->empty() && state.requires_restart;
  stored.pending_changes = std::move(*normalized);
  if (stored.requires_restart) stored.restart_reference_uptime_ms = machine_->system_info().uptime_ms();
  return write(stored);
}

base::Result<void, core::AppError> PendingStore::clear() const {
  auto store = open();
  if (!store) return base::Unexpected(std::move(store.error()));
  store->remove(kPendingStateKey);
  if (auto saved = store->save(); !saved) {
    return pending_failure("Failed to clear pending state: " + saved.error().display());
  }
  return {};
}

PendingResult PendingStore::add_change(PendingChange change) const {
  auto loaded = load();
  if (!loaded) return loaded;
  auto valid = validate_pending_change(std::move(change), windows_build(*machine_));
  if (!valid) return base::Unexpected(std::move(valid.error()));
  // A tweak excluded by the build gate is not an error; the queue is returned unchanged and not
  // stored.
  if (!*valid) return loaded;
  // The new change replaces a queued one of the same id and goes to the end: adding a to the queue
  // a, b gives b, a.
  std::erase_if(loaded->pending_changes,
                [&](const PendingChange& queued) { return queued.id == (*valid)->id; });
  loaded->pending_changes.push_back(std::move(**valid));
  if (auto stored = store(*loaded); !stored) return base::Unexpected(std::move(stored.error()));
  return loaded;
}

PendingResult PendingStore::remove_change(const std::string& id) const {
  auto loaded = load();
  if (!loaded) return loaded;
  // An id that is not queued removes nothing and is no error.
  std::erase_if(loaded->pending_changes, [&](const PendingChange& queued) { return queued.id == id; });
  if (auto stored = store(*loaded); !stored) return base::Unexpected(std::move(stored.error()));
  return loaded;
}

base::Result<void, core::AppError> PendingStore::clear_requires_restart() const {
  auto loaded = load();
  if (!loaded) return base::Unexpected(std::move(loaded.error()));
  // Skips the write when there is nothing to clear, which includes the case where `load` has just
  // cleared the flag itself.
  if (!loaded->requires_restart) return {};
  loaded->requires_restart = false;
  return store(*loaded);
}

}  // namespace pelmor::optimizations
