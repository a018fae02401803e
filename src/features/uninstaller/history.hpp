#pragma once

#include <asio/awaitable.hpp>
#include <optional>
#include <string>
#include <type_traits>

#include "commands/managed_state.hpp"
#include "core/base/result.hpp"
#include "core/error.hpp"
#include "core/history/operation_journal.hpp"
#include "core/history/types.hpp"
#include "core/json/enumeration.hpp"
#include "core/json/record.hpp"
#include "core/json/value.hpp"

namespace pelmor::commands {
class Registrar;
}

// The uninstaller's history: what the uninstall features did, kept as operation-journal entries
// of the feature `uninstaller` and read back as a paged view of the journal.
namespace pelmor::uninstaller {

enum class UninstallerActionType { kSoftware, kBrowserExtension, kCleanup };

inline auto json_enum(std::type_identity<UninstallerActionType>) {
  using enum UninstallerActionType;
  return json::string_enum<UninstallerActionType>(
             "UninstallerActionType",
             {{kSoftware, "software", " Software uninstallation action"},
              {kBrowserExtension, "browserExtension", " Browser extension removal action"},
              {kCleanup, "cleanup", " Cleanup action (junk files, etc.)"}})
      .doc(" Represents the type of uninstaller action that was performed");
}

// A history time as this record reads and writes it: every form of read_history_timestamp on
// input, whole Unix seconds on output, described to the bindings as a string.
struct UninstallerHistoryTime {
  using value_type = history::HistoryTime;
  static json::Status read(const json::Input& in, history::HistoryTime& out) {
    return history::read_history_timestamp(in, out);
  }
  static void write(json::Writer& w, const history::HistoryTime& value) {
    w.integer(value.unix_seconds());
  }
  static json::TypeDescription describe(json::TypeCatalog&) {
    return json::TypeDescription::of(json::Primitive::kString);
  }
};

struct UninstallerHistoryEntry {
  std::string id;
  history::HistoryTime timestamp;
  UninstallerActionType action_type = UninstallerActionType::kCleanup;
  std::string item_name;
  std::string description;
  history::ActionStatus status = history::ActionStatus::kSuccess;
  std::optional<json::Value> details;
  bool is_revertable = false;

  friend bool operator==(const UninstallerHistoryEntry&, const UninstallerHistoryEntry&) = default;

  static auto json_record() {
    using R = UninstallerHistoryEntry;
    return json::record(
               "UninstallerHistoryEntry",
               json::required("id", &R::id).doc(" Unique identifier for the history entry"),
               json::required("timestamp", &R::timestamp)
                   .with(UninstallerHistoryTime{})
                   .doc(" When the action was performed"),
               json::required("actionType", &R::action_type).doc(" Type of uninstaller action"),
               json::required("itemName", &R::item_name)
                   .doc(" Name or identifier of the specific item modified"),
               json::required("description", &R::description)
                   .doc(" Description of what was done"),
               json::required("status", &R::status)
                   .doc(" The status of the action (success, failed)"),
               json::nullable("details", &R::details)
                   .doc(" Additional details as key-value pairs"),
               json::required("isRevertable", &R::is_revertable)
                   .doc(" Indicates if this action can be reverted (always false for uninstaller)"))
        .doc(" Represents a single entry in the uninstaller history");
  }
};

// A new version 4 id when `id` is empty; never revertable.
UninstallerHistoryEntry normalize_uninstaller_history_entry(UninstallerHistoryEntry entry);

// The journal entry storing `entry` (feature `uninstaller`, destructive, not revertable, the
// details under the single key "details", the entry's id as `sourceHistoryId`), and back. Both
// take any input: an unknown action text reads as `cleanup`, details not under "details" as none.
history::OperationJournalEntry uninstaller_entry_to_journal(const UninstallerHistoryEntry& entry);
UninstallerHistoryEntry journal_to_uninstaller_entry(const history::OperationJournalEntry& record);

// Records one action now, for the features that change the machine; the caller logs a failure
// and goes on.
asio::awaitable<core::DomainResult<void>> record_uninstaller_history_entry(
    commands::AppHandle app, UninstallerActionType action_type, std::string item_name,
    std::string description, history::ActionStatus status, std::optional<json::Value> details);

// `add_uninstaller_history_entry` and `fetch_uninstaller_history`.
void register_uninstaller_history(commands::Registrar& commands);

}  // namespace pelmor::uninstaller
