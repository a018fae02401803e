#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/error.hpp"
#include "core/history/pagination.hpp"
#include "core/history/types.hpp"
#include "core/json/json.hpp"

// The operation journal: the one record of the maintenance actions the program has carried
// out, and the storage of every feature's own history. Its entries live in the history
// database under "operation_journal.json", which keeps the newest 1000.
namespace pelmor::history {

class HistoryStore;

enum class OperationJournalFeature { kBooster, kCleaner, kOptimizer, kUninstaller };
enum class OperationRisk { kSafe, kCaution, kDestructive };
enum class OperationRevertability { kNone, kManual, kAutomatic };
enum class OperationRollbackStatus { kAvailable, kApplied, kFailed, kNotApplicable };
enum class OperationPreflightStatus { kPassed, kBlocked, kSkipped };

inline auto json_enum(std::type_identity<OperationJournalFeature>) {
  using enum OperationJournalFeature;
  return json::string_enum<OperationJournalFeature>("OperationJournalFeature",
                                                    {{kBooster, "booster"},
                                                     {kCleaner, "cleaner"},
                                                     {kOptimizer, "optimizer"},
                                                     {kUninstaller, "uninstaller"}});
}
inline auto json_enum(std::type_identity<OperationRisk>) {
  using enum OperationRisk;
  return json::string_enum<OperationRisk>(
      "OperationRisk", {{kSafe, "safe"}, {kCaution, "caution"}, {kDestructive, "destructive"}});
}
inline auto json_enum(std::type_identity<OperationRevertability>) {
  using enum OperationRevertability;
  return json::string_enum<OperationRevertability>(
      "OperationRevertability", {{kNone, "none"}, {kManual, "manual"}, {kAutomatic, "automatic"}});
}
inline auto json_enum(std::type_identity<OperationRollbackStatus>) {
  using enum OperationRollbackStatus;
  return json::string_enum<OperationRollbackStatus>("OperationRollbackStatus",
                                                    {{kAvailable, "available"},
                                                     {kApplied, "applied"},
                                                     {kFailed, "failed"},
                                                     {kNotApplicable, "notApplicable"}});
}
inline auto json_enum(std::type_identity<OperationPreflightStatus>) {
  using enum OperationPreflightStatus;
  return json::string_enum<OperationPreflightStatus>(
      "OperationPreflightStatus",
      {{kPassed, "passed"}, {kBlocked, "blocked"}, {kSkipped, "skipped"}});
}

// The check made before an action.
struct OperationPreflight {
  OperationPreflightStatus status = OperationPreflightStatus::kPassed;
  std::optional<std::string> reason;

  friend bool operator==(const OperationPreflight&, const OperationPreflight&) = default;

  static auto json_record() {
    using R = OperationPreflight;
    return json::record("OperationPreflight", json::required("status", &R::status),
                        json::nullable("reason", &R::reason));
  }
};

// One journal entry. Always written with all fourteen keys, an absent one as null; the
// timestamp as whole Unix seconds.
struct OperationJournalEntry {
  std::string journal_id;
  OperationJournalFeature feature = OperationJournalFeature::kBooster;
  std::string action_type;
  std::optional<std::string> target_id;
  std::string target_label;
  std::string summary;
  ActionStatus status = ActionStatus::kSuccess;
  HistoryTime timestamp;
  OperationRisk risk = OperationRisk::kSafe;
  OperationRevertability revertability = OperationRevertability::kNone;
  std::optional<OperationRollbackStatus> rollback_status;
  std::optional<OperationPreflight> preflight;
  // The writer's own data; JSON null is the same as none.
  std::optional<json::Value> details;
  std::optional<std::string> source_history_id;

  friend bool operator==(const OperationJournalEntry&, const OperationJournalEntry&) = default;

  static auto json_record() {
    using R = OperationJournalEntry;
    return json::record(
        "OperationJournalEntry", json::required("journalId", &R::journal_id),
        json::required("feature", &R::feature), json::required("actionType", &R::action_type),
        json::nullable("targetId", &R::target_id), json::required("targetLabel", &R::target_label),
        json::required("summary", &R::summary), json::required("status", &R::status),
        json::required("timestamp", &R::timestamp).with(timestamp_format),
        json::required("risk", &R::risk), json::required("revertability", &R::revertability),
        json::nullable("rollbackStatus", &R::rollback_status),
        json::nullable("preflight", &R::preflight), json::nullable("details", &R::details),
        json::nullable("sourceHistoryId", &R::source_history_id));
  }
};

// The stored form of an entry: its JSON object as a value tree (keys in byte order).
json::Result<json::Value> operation_journal_entry_to_json(const OperationJournalEntry& entry);

// The entry with a new random v4 UUID as `journalId` when that was empty, and `timestamp` set
// to the clock's current time whatever it held.
OperationJournalEntry prepare_journal_entry(OperationJournalEntry entry,
                                            const base::Clock& clock = base::system_clock());

// Every journal entry, or those of one feature, newest first, cut to one page: page 1 and 20
// entries a page when not given.
asio::awaitable<base::Result<Page<OperationJournalEntry>, core::AppError>>
read_operation_journal_page(const HistoryStore& store, std::optional<std::uint32_t> page,
                            std::optional<std::uint32_t> page_size,
                            std::optional<OperationJournalFeature> feature);

// The newest entry, of the feature when one is given, whose `sourceHistoryId` is exactly
// `source_history_id`; "Operation journal entry with source history {} not found" otherwise.
asio::awaitable<base::Result<OperationJournalEntry, core::AppError>>
find_journal_entry_by_source_history(const HistoryStore& store, std::string source_history_id,
                                     std::optional<OperationJournalFeature> feature);

}  // namespace pelmor::history
