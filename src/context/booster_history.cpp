/*
 * Builds booster history entries for the journal, and keeps a table, shared between threads, of
 * the restore registered for each action type. The two halves are independent: recording an entry
 * does not consult the table.
 */
#include "context/booster_history.hpp"

#include <utility>

#include "context/context.hpp"
#include "context/journal.hpp"

namespace pelmor::context {

asio::awaitable<base::Result<void, core::AppError>> record_booster_history_entry(
    commands::AppHandle app, std::string item_name, std::string description,
    std::optional<json::Value> details, std::optional<json::Value> previous_state,
    std::optional<json::Value> new_state, history::ActionStatus status,
    history::BoosterActionType action_type) {
  const auto context = app.state().get<AppContext>();
  // Without a registered context the system clock serves. The reference is used only before the
  // return, while `context` is still held.
  const base::Clock& clock = context ? context->clock() : base::system_clock();
  history::BoosterHistoryEntry entry;
  entry.timestamp = history::HistoryTime::from_wall(clock.wall_now());
  entry.action_type = action_type;
  entry.item_name = std::move(item_name);
  entry.description = std::move(description);
  entry.status = status;
  entry.details = std::move(details);
  entry.previous_state = std::move(previous_state);
  entry.new_state = std::move(new_state);
  // Entries enter preparation as not revertable, even when the caller supplies a previous state.
  entry.is_revertable = false;
  entry = history::prepare_booster_history_entry(std::move(entry), clock);
  // A plain function handing over the append's task: the record is built before anything
  // awaits, and the arguments need no coroutine frame of their own.
  return append_journal_entry(std::move(app), history::booster_entry_to_history_record(entry));
}

bool BoosterRestores::add(history::BoosterActionType type, BoosterRestore restore) {
  std::lock_guard lock(mutex_);
  // The first registration for a type wins; a second leaves it untouched and returns false.
  return restores_.try_emplace(type, std::move(restore)).second;
}

// Returns a copy made under the lock, so the caller can use it after the lock is released,
// whatever is added meanwhile.
std::optional<BoosterRestore> BoosterRestores::find(history::BoosterActionType type) const {
  std::lock_guard lock(mutex_);
  const auto it = restores_.find(type);
  if (it == restores_.end()) return std::nullopt;
  return it->second;
}

std::shared_ptr<BoosterRestores> booster_restores_of(commands::ManagedState& state) {
  if (auto table = state.get<BoosterRestores>()) return table;
  state.manage<BoosterRestores>(std::make_shared<BoosterRestores>());
  // Another thread may have registered first; its table is the one.
  return state.get<BoosterRestores>();
}

}  // namespace pelmor::context
