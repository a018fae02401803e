#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/error.hpp"
#include "core/runtime/rw_lock.hpp"
#include "core/storage/kv_store.hpp"
#include "core/windows/machine.hpp"
#include "features/optimizations/types.hpp"

// The changes queued in the front end and the restart that applied changes still wait for, kept
// under "pending_state" in "state/optimizer/pending.dat".
namespace pelmor::optimizations {

struct PendingChange {
  std::string id;
  bool new_state = false;
  bool enabled = false;
  OptimizationWarnings warnings;
  std::optional<std::string> last_edited;
  friend bool operator==(const PendingChange&, const PendingChange&) = default;

  static auto json_record() {
    using R = PendingChange;
    return json::record("PendingChange", json::required("id", &R::id),
                        json::required("newState", &R::new_state),
                        json::required("enabled", &R::enabled),
                        json::required("warnings", &R::warnings),
                        json::nullable("lastEdited", &R::last_edited));
  }
};

struct PendingState {
  std::vector<PendingChange> pending_changes;
  bool requires_restart = false;
  friend bool operator==(const PendingState&, const PendingState&) = default;

  static auto json_record() {
    using R = PendingState;
    return json::record("PendingState", json::required("pendingChanges", &R::pending_changes),
                        json::required("requiresRestart", &R::requires_restart));
  }
};

// The stored form: the uptime at which the restart flag was last written tells a restart.
struct StoredPendingState {
  std::vector<PendingChange> pending_changes;
  bool requires_restart = false;
  std::optional<std::uint64_t> restart_reference_uptime_ms;
  friend bool operator==(const StoredPendingState&, const StoredPendingState&) = default;

  static auto json_record() {
    using R = StoredPendingState;
    return json::record("StoredPendingState",
                        json::required("pendingChanges", &R::pending_changes),
                        json::required("requiresRestart", &R::requires_restart),
                        json::defaulted("restartReferenceUptimeMs", &R::restart_reference_uptime_ms));
  }
};

inline constexpr std::string_view kPendingStateFile = "state/optimizer/pending.dat";
inline constexpr std::string_view kPendingStateKey = "pending_state";

// Every load-change-store of the pending state holds the write side, the apply run's included,
// so two of them never interleave.
struct PendingStateLock {
  runtime::RwLock lock;
};

using PendingResult = base::Result<PendingState, core::AppError>;

// The change to keep (with the catalogue's warnings), nothing when the build gate drops it, or
// "Optimization ID cannot be empty." / "Optimization '{}' not found".
base::Result<std::optional<PendingChange>, core::AppError> validate_pending_change(
    PendingChange change, const std::optional<std::uint32_t>& build);
// The last change of each id, in their order, each validated; the first error ends it.
base::Result<std::vector<PendingChange>, core::AppError> normalize_pending_changes(
    std::vector<PendingChange> changes, const std::optional<std::uint32_t>& build);
// Drops a restart flag that the uptime shows a restart has passed; true when it changed `state`.
bool clear_stale_restart_requirement(StoredPendingState& state, std::uint64_t uptime_ms);
std::vector<PendingChange> remove_pending_changes_by_ids(std::vector<PendingChange> changes,
                                                         const std::vector<std::string>& ids);

// The pending state over one machine and the data folder's store files. Blocking.
class PendingStore {
 public:
  PendingStore(core::KvStoreFilesSource files, windows::Machine& machine)
      : files_(std::move(files)), machine_(&machine) {}

  // The state, repaired and written back when it broke a rule.
  PendingResult load() const;
  // Normalises and writes `state`; the reference uptime moves to now when the flag stays.
  base::Result<void, core::AppError> store(const PendingState& state) const;
  base::Result<void, core::AppError> write(const StoredPendingState& state) const;
  base::Result<void, core::AppError> clear() const;

  // The bodies of the commands.
  PendingResult add_change(PendingChange change) const;
  PendingResult remove_change(const std::string& id) const;
  base::Result<void, core::AppError> clear_requires_restart() const;

  // The Windows build, or nothing when it cannot be read.
  std::optional<std::uint32_t> build() const;

 private:
  base::Result<core::KvStore, core::AppError> open() const;

  core::KvStoreFilesSource files_;
  windows::Machine* machine_;
};

}  // namespace pelmor::optimizations
