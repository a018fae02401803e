#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/base/clock.hpp"
#include "core/history/operation_journal.hpp"
#include "core/history/types.hpp"
#include "core/json/json.hpp"

// The booster's history: every DNS, startup-app, service and scheduled-task change the booster
// makes is one BoosterHistoryEntry, kept as an operation-journal entry of feature `booster`.
// The record lives here, beside the journal, because every booster feature writes it and the
// history commands and the revert read it back.
namespace pelmor::history {

enum class BoosterActionType { kDnsOptimization, kStartupApp, kServiceConfiguration, kScheduledTask };

inline auto json_enum(std::type_identity<BoosterActionType>) {
  using enum BoosterActionType;
  return json::string_enum<BoosterActionType>(
             "BoosterActionType",
             {{kDnsOptimization, "dnsOptimization", " DNS optimization action"},
              {kStartupApp, "startupApp", " Startup app management action"},
              {kServiceConfiguration, "serviceConfiguration",
               " Windows service configuration action"},
              {kScheduledTask, "scheduledTask", " Scheduled task management action"}})
      .doc(" Represents the type of booster action that was performed");
}

// The JSON name of the action type, as the journal's `actionType` holds it.
std::string_view booster_action_type_name(BoosterActionType type);

struct BoosterHistoryEntry {
  std::string id;
  HistoryTime timestamp;
  BoosterActionType action_type = BoosterActionType::kStartupApp;
  std::string item_name;
  std::string description;
  ActionStatus status = ActionStatus::kSuccess;
  // Free-form; an engaged optional may hold JSON null (read back from the journal that way).
  std::optional<json::Value> details;
  std::optional<json::Value> previous_state;
  std::optional<json::Value> new_state;
  bool is_revertable = false;

  friend bool operator==(const BoosterHistoryEntry&, const BoosterHistoryEntry&) = default;

  // Written with all ten members, an absent value as null, the timestamp as whole Unix
  // seconds. Read strictly: every member but the three values required, a repeated member
  // refused, the timestamp in any of its forms (read_history_timestamp), or the ten values as
  // an array.
  static auto json_record() {
    using R = BoosterHistoryEntry;
    return json::record(
               "BoosterHistoryEntry",
               json::required("id", &R::id).doc(" Unique identifier for the history entry"),
               json::required("timestamp", &R::timestamp)
                   .with(timestamp_format)
                   .doc(" When the action was performed"),
               json::required("actionType", &R::action_type).doc(" Type of booster action"),
               json::required("itemName", &R::item_name)
                   .doc(" Name or identifier of the specific item modified"),
               json::required("description", &R::description)
                   .doc(" Description of what was done"),
               json::required("status", &R::status)
                   .doc(" The status of the action (success, failed, reverted)"),
               json::nullable("details", &R::details).doc(" Additional details as key-value pairs"),
               json::nullable("previousState", &R::previous_state)
                   .doc(" Previous state/value before the action, if available"),
               json::nullable("newState", &R::new_state).doc(" New state/value after the action"),
               json::required("isRevertable", &R::is_revertable)
                   .doc(" Indicates if this action can be reverted"))
        .doc(" Represents a single entry in the booster history");
  }
};

// The entry ready to be recorded: an empty `id` becomes a new v4 UUID, a timestamp of 0 whole
// seconds becomes the clock's current time. Anything else is kept.
BoosterHistoryEntry prepare_booster_history_entry(BoosterHistoryEntry entry,
                                                  const base::Clock& clock = base::system_clock());

// The journal entry that stores `entry` (feature `booster`, `sourceHistoryId` = `id`, the three
// values under `details` as {"details","previousState","newState"}). `journalId` is left empty
// for the append to fill.
OperationJournalEntry booster_entry_to_history_record(const BoosterHistoryEntry& entry);

// The entry a journal entry stores. Does not look at `feature`; an unknown action type reads
// as `startupApp`, a missing `sourceHistoryId` as the `journalId`.
BoosterHistoryEntry history_record_to_booster_entry(OperationJournalEntry record);

// Whether the entry can be reverted: a success with a recorded previous state whose
// description names a change its action type can undo. Never reads `isRevertable`.
bool is_booster_entry_revertable(const BoosterHistoryEntry& entry);

}  // namespace pelmor::history
