/*
 * Converts booster history entries to and from operation-journal records and decides which of them
 * can be reverted. An entry is first completed with an id and a time, then mapped to a journal
 * record; the reverse mapping rebuilds it from that record. The two directions must agree on the
 * action type names and on the three member names under `details`, or a stored entry reads back
 * changed. The revert decision works on the entry itself: its status, its previous state and the
 * wording of its description.
 */
#include "core/history/booster.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "core/base/uuid.hpp"

namespace pelmor::history {
namespace {

enum class DescriptionClass { kNone, kEnabled, kDisabled, kRemoved, kModified, kChanged };

// Lower-cases the ASCII letters only. For the words looked for this equals the full Unicode
// mapping: the only character outside ASCII whose lower case holds one of their letters is
// U+0130, which lowers to "i" followed by U+0307, and that combining mark stops the word.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Finds words as substrings, and the order of the table decides, not the order in the text:
// "Removed app that was disabled" gives kDisabled, because that word is tried before "removed".
// "Re-enabled" counts as enabled. Text with none of the words, or empty text, gives kNone, which
// no action type accepts.
DescriptionClass classify(std::string_view description) {
  struct Word {
    std::string_view text;
    DescriptionClass kind;
  };
  static constexpr std::array<Word, 6> kWords{{{"enabled", DescriptionClass::kEnabled},
                                               {"disabled", DescriptionClass::kDisabled},
                                               {"removed", DescriptionClass::kRemoved},
                                               {"deleted", DescriptionClass::kRemoved},
                                               {"modified", DescriptionClass::kModified},
                                               {"changed", DescriptionClass::kChanged}}};
  const std::string lowered = lower_ascii(description);
  for (const Word& word : kWords) {
    if (lowered.find(word.text) != std::string::npos) return word.kind;
  }
  return DescriptionClass::kNone;
}

// Removal counts only for startup apps, and the modified and changed wordings only for services. A
// scheduled task described as "Deleted" is therefore refused, while a startup app with the same
// wording is accepted.
bool accepts(BoosterActionType type, DescriptionClass kind) {
  using enum DescriptionClass;
  switch (type) {
    case BoosterActionType::kStartupApp:
      return kind == kEnabled || kind == kDisabled || kind == kRemoved;
    case BoosterActionType::kServiceConfiguration:
      return kind == kEnabled || kind == kDisabled || kind == kModified || kind == kChanged;
    case BoosterActionType::kDnsOptimization:
    case BoosterActionType::kScheduledTask:
      return kind == kEnabled || kind == kDisabled;
  }
  // Reached only by a value that is none of the enumerators.
  return false;
}

// The DNS apply and reset record the resolvers they replaced as {"previous_dns": [...]}; their
// descriptions carry none of the rule's words, so that document alone makes them revertable.
bool is_previous_dns_document(const json::Value& state) {
  if (!state.is_object()) return false;
  const auto member = state.find("previous_dns");
  if (member == state.end() || !member->is_array()) return false;
  // An empty array passes, since all_of holds for an empty range: {"previous_dns": []} is a valid
  // document, while [1] in its place is not.
  return std::all_of(member->begin(), member->end(),
                     [](const json::Value& server) { return server.is_string(); });
}

// Keeps all three keys present in the journal's `details`, even when a value is absent.
json::Value value_or_null(const std::optional<json::Value>& value) {
  return value ? *value : json::Value(nullptr);
}

// Gives nullopt when there are no details, they are not an object, or the key is missing. A key
// that holds null gives an engaged optional holding null, so an absent value does not survive the
// round trip as nullopt.
std::optional<json::Value> member_of(const std::optional<json::Value>& details,
                                     std::string_view name) {
  if (!details || !details->is_object()) return std::nullopt;
  const auto member = details->find(name);
  if (member == details->end()) return std::nullopt;
  return *member;
}

}  // namespace

// These strings are compared literally in history_record_to_booster_entry and also appear in
// json_enum, so a new or renamed type must be changed in all three places.
std::string_view booster_action_type_name(BoosterActionType type) {
  switch (type) {
    case BoosterActionType::kDnsOptimization:
      return "dnsOptimization";
    case BoosterActionType::kStartupApp:
      return "startupApp";
    case BoosterActionType::kServiceConfiguration:
      return "serviceConfiguration";
    case BoosterActionType::kScheduledTask:
      return "scheduledTask";
  }
  return "startupApp";
}

BoosterHistoryEntry prepare_booster_history_entry(BoosterHistoryEntry entry,
                                                  const base::Clock& clock) {
  if (entry.id.empty()) entry.id = base::new_uuid();
  // Only whole seconds are compared, so 0 stands for "not set" and cannot be kept as a real time.
  if (entry.timestamp.unix_seconds() == 0) entry.timestamp = HistoryTime::from_wall(clock.wall_now());
  return entry;
}

OperationJournalEntry booster_entry_to_history_record(const BoosterHistoryEntry& entry) {
  OperationJournalEntry record;
  record.feature = OperationJournalFeature::kBooster;
  record.action_type = std::string(booster_action_type_name(entry.action_type));
  record.target_label = entry.item_name;
  record.summary = entry.description;
  record.status = entry.status;
  record.timestamp = entry.timestamp;
  record.risk = entry.action_type == BoosterActionType::kStartupApp ? OperationRisk::kCaution
                                                                    : OperationRisk::kDestructive;
  record.revertability =
      entry.is_revertable ? OperationRevertability::kAutomatic : OperationRevertability::kNone;
  // The reverted status wins over the flag: a reverted entry with is_revertable set gets kApplied
  // here, though its revertability above is still kAutomatic.
  if (entry.status == ActionStatus::kReverted) {
    record.rollback_status = OperationRollbackStatus::kApplied;
  } else {
    record.rollback_status = entry.is_revertable ? OperationRollbackStatus::kAvailable
                                                 : OperationRollbackStatus::kNotApplicable;
  }
  record.preflight = OperationPreflight{OperationPreflightStatus::kPassed, std::nullopt};
  json::Value details = json::Value::object();
  details["details"] = value_or_null(entry.details);
  details["previousState"] = value_or_null(entry.previous_state);
  details["newState"] = value_or_null(entry.new_state);
  record.details = std::move(details);
  // Carries the booster's own id through the journal, so reading the record back restores it
  // whatever journal id it was given.
  record.source_history_id = entry.id;
  return record;
}

BoosterHistoryEntry history_record_to_booster_entry(OperationJournalEntry record) {
  BoosterHistoryEntry entry;
  entry.id = record.source_history_id ? std::move(*record.source_history_id)
                                      : std::move(record.journal_id);
  entry.timestamp = record.timestamp;
  entry.status = record.status;
  entry.item_name = std::move(record.target_label);
  entry.description = std::move(record.summary);
  if (record.action_type == "dnsOptimization") {
    entry.action_type = BoosterActionType::kDnsOptimization;
  } else if (record.action_type == "serviceConfiguration") {
    entry.action_type = BoosterActionType::kServiceConfiguration;
  } else if (record.action_type == "scheduledTask") {
    entry.action_type = BoosterActionType::kScheduledTask;
  } else {
    entry.action_type = BoosterActionType::kStartupApp;
  }
  entry.details = member_of(record.details, "details");
  entry.previous_state = member_of(record.details, "previousState");
  entry.new_state = member_of(record.details, "newState");
  // Anything but kNone counts as revertable, so kinds of revertability that this mapping does not
  // write also read back as true.
  entry.is_revertable = record.revertability != OperationRevertability::kNone;
  return entry;
}

// The checks run from cheap to specific. A successful startup-app entry with a previous state and
// the text "Disabled Updater" classifies as kDisabled and is accepted; the same entry marked
// reverted stops at the first line.
bool is_booster_entry_revertable(const BoosterHistoryEntry& entry) {
  if (entry.status != ActionStatus::kSuccess) return false;
  if (!entry.previous_state) return false;
  // Tried before the wording, because a DNS entry of this shape need not contain any of the words.
  // A DNS entry of another shape can still pass through its description.
  if (entry.action_type == BoosterActionType::kDnsOptimization &&
      is_previous_dns_document(*entry.previous_state)) {
    return true;
  }
  return accepts(entry.action_type, classify(entry.description));
}

}  // namespace pelmor::history
