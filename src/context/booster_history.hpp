#pragma once

#include <asio/awaitable.hpp>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/managed_state.hpp"
#include "core/base/result.hpp"
#include "core/error.hpp"
#include "core/history/booster.hpp"
#include "context/feature_gate.hpp"

// What every booster feature shares through the managed state: the feature gate, the writer of
// booster history entries, and the table of restores that the history revert looks up by
// action type.
namespace pelmor::context {

// Records one booster action: a new id, the current time, `isRevertable` false, appended to
// the journal as an entry of feature `booster`. The append's error is returned unchanged.
asio::awaitable<base::Result<void, core::AppError>> record_booster_history_entry(
    commands::AppHandle app, std::string item_name, std::string description,
    std::optional<json::Value> details, std::optional<json::Value> previous_state,
    std::optional<json::Value> new_state, history::ActionStatus status,
    history::BoosterActionType action_type);

// Puts back the state an entry recorded, through the operation that makes that kind of change.
// The revert has already applied the revertability rule, so `previousState` is present.
using BoosterRestore = std::function<asio::awaitable<core::DomainResult<void>>(
    commands::AppHandle, history::BoosterHistoryEntry)>;

// The restores by action type, filled by each booster feature when it is installed.
class BoosterRestores {
 public:
  // False (and nothing changes) when the type already has a restore.
  bool add(history::BoosterActionType type, BoosterRestore restore);
  std::optional<BoosterRestore> find(history::BoosterActionType type) const;

 private:
  mutable std::mutex mutex_;
  std::map<history::BoosterActionType, BoosterRestore> restores_;
};

// The one table of the managed state, registered on first use.
std::shared_ptr<BoosterRestores> booster_restores_of(commands::ManagedState& state);

}  // namespace pelmor::context
