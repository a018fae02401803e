// The booster history record: its JSON form and strict reader, its preparation, both journal
// conversions, the revertability rule and the feature gates.
#include "core/history/booster.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"

namespace pelmor::history {
namespace {

using json::Value;

std::string entry_text(std::string_view timestamp_json, std::string_view extra = "") {
  return R"({"id":"abc","timestamp":)" + std::string(timestamp_json) +
         R"(,"actionType":"serviceConfiguration","itemName":"Spooler",)"
         R"("description":"Changed service","status":"success","details":null,)"
         R"("previousState":{"name":"Spooler"},"newState":null,"isRevertable":false)" +
         std::string(extra) + "}";
}

BoosterHistoryEntry sample() {
  BoosterHistoryEntry entry;
  entry.id = "abc";
  entry.timestamp = HistoryTime::from_unix_seconds(1714550400);
  entry.action_type = BoosterActionType::kServiceConfiguration;
  entry.item_name = "Spooler";
  entry.description = "Changed service";
  entry.previous_state = Value::parse(R"({"name":"Spooler"})");
  return entry;
}

TEST(BoosterHistoryEntryTest, WritesTenMembersInOrderAndReadsThemBack) {
  BoosterHistoryEntry entry = sample();
  entry.timestamp.subsecond = std::chrono::nanoseconds(999'000'000);
  const auto text = json::to_text(entry);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, entry_text("1714550400"));
  auto back = json::from_text<BoosterHistoryEntry>(*text);
  ASSERT_TRUE(back) << back.error().message;
  entry.timestamp.subsecond = {};
  EXPECT_EQ(*back, entry);
}

TEST(BoosterHistoryEntryTest, ReadsEveryTimestampForm) {
  const auto now_floor = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())
                             .time_since_epoch()
                             .count();
  struct Case {
    std::string timestamp;
    std::optional<std::int64_t> seconds;  // nothing: the current time
  };
  const std::vector<Case> cases = {
      {"1714550400", 1714550400},
      {"-5", -5},
      {R"("2024-05-01T10:00:00+02:00")", 1714550400},
      {R"("1714550400")", 1714550400},
      {R"("+1714550400")", 1714550400},
      {R"("-5")", -5},
      {R"("")", std::nullopt},
      {R"("yesterday")", std::nullopt},
      {R"("+")", std::nullopt},
      {R"("99999999999999999999")", std::nullopt},
      {"9223372036854775807", std::nullopt},  // beyond the calendar
  };
  for (const Case& c : cases) {
    auto read = json::from_text<BoosterHistoryEntry>(entry_text(c.timestamp));
    ASSERT_TRUE(read) << c.timestamp << ": " << read.error().message;
    if (c.seconds) {
      EXPECT_EQ(read->timestamp.unix_seconds(), *c.seconds) << c.timestamp;
    } else {
      EXPECT_GE(read->timestamp.unix_seconds(), now_floor) << c.timestamp;
    }
  }
}

TEST(BoosterHistoryEntryTest, RefusesWhatTheStrictReaderRefuses) {
  const std::string nine =
      R"(["abc",1,"startupApp","Tool","Disabled","success",null,null,null])";
  const std::string ten =
      R"(["abc",1,"startupApp","Tool","Disabled","success",null,null,null,true])";
  const std::string eleven =
      R"(["abc",1,"startupApp","Tool","Disabled","success",null,null,null,true,1])";
  struct Case {
    std::string text;
    std::string message_part;
  };
  const std::vector<Case> cases = {
      {entry_text("1714550400.5"), std::string(kTimestampFormatError)},
      {entry_text("1714550400.0"), std::string(kTimestampFormatError)},
      {entry_text("1e9"), std::string(kTimestampFormatError)},
      {entry_text("null"), std::string(kTimestampFormatError)},
      {entry_text("true"), std::string(kTimestampFormatError)},
      {entry_text("9223372036854775808"), std::string(kTimestampFormatError)},
      {nine, "struct BoosterHistoryEntry with 10 elements"},
      {eleven, "invalid length"},
      {R"({"timestamp":1,"actionType":"startupApp","itemName":"","description":"",)"
       R"("status":"success"})",
       "missing field `id`"},
      {R"({"id":"a","timestamp":1,"actionType":"startupApp","itemName":"","description":"",)"
       R"("status":"success"})",
       "missing field `isRevertable`"},
      {entry_text("1", R"(,"id":"again")"), "duplicate field `id`"},
      {R"({"id":"a","timestamp":1,"actionType":"dns","itemName":"","description":"",)"
       R"("status":"success","isRevertable":false})",
       "unknown variant `dns`"},
      {R"({"id":"a","timestamp":1,"actionType":"startupApp","itemName":"","description":"",)"
       R"("status":"undone","isRevertable":false})",
       "unknown variant `undone`"},
      {R"({"id":1,"timestamp":1,"actionType":"startupApp","itemName":"","description":"",)"
       R"("status":"success","isRevertable":false})",
       "invalid type"},
      {R"({"id":"a","timestamp":1,"actionType":"startupApp","itemName":"","description":"",)"
       R"("status":"success","isRevertable":"yes"})",
       "invalid type"},
      {R"("entry")", "invalid type"},
  };
  for (const Case& c : cases) {
    auto read = json::from_text<BoosterHistoryEntry>(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_NE(read.error().message.find(c.message_part), std::string::npos)
        << c.text << " gave " << read.error().message;
  }
  auto array = json::from_text<BoosterHistoryEntry>(ten);
  ASSERT_TRUE(array) << array.error().message;
  EXPECT_TRUE(array->is_revertable);
  EXPECT_FALSE(array->previous_state);
  // An extra member is ignored; the tagged form of a name is read as the name.
  std::string tagged = entry_text("1", R"(,"other":[1])");
  tagged.replace(tagged.find(R"("serviceConfiguration")"), 22, R"({"scheduledTask":null})");
  auto extra = json::from_text<BoosterHistoryEntry>(tagged);
  ASSERT_TRUE(extra) << extra.error().message;
  EXPECT_EQ(extra->action_type, BoosterActionType::kScheduledTask);
}

TEST(BoosterHistoryEntryTest, PreparingFillsOnlyAnEmptyIdAndAZeroTime) {
  base::ManualClock clock;
  clock.set_wall(base::WallTime(std::chrono::seconds(1'800'000'000) + std::chrono::milliseconds(5)));
  BoosterHistoryEntry blank;
  blank.timestamp.subsecond = std::chrono::nanoseconds(700);  // still second 0
  const BoosterHistoryEntry prepared = prepare_booster_history_entry(blank, clock);
  EXPECT_EQ(prepared.id.size(), 36u);
  EXPECT_EQ(prepared.id[14], '4');
  EXPECT_EQ(prepared.timestamp.unix_seconds(), 1'800'000'000);

  const BoosterHistoryEntry kept = prepare_booster_history_entry(sample(), clock);
  EXPECT_EQ(kept.id, "abc");
  EXPECT_EQ(kept.timestamp.unix_seconds(), 1714550400);
  BoosterHistoryEntry before_epoch = sample();
  before_epoch.timestamp = HistoryTime::from_unix_seconds(-5);
  EXPECT_EQ(prepare_booster_history_entry(before_epoch, clock).timestamp.unix_seconds(), -5);
}

TEST(BoosterHistoryEntryTest, ConvertsToTheJournalFieldByField) {
  struct Case {
    BoosterActionType type;
    ActionStatus status;
    bool revertable;
    std::string action_type;
    OperationRisk risk;
    OperationRevertability revertability;
    OperationRollbackStatus rollback;
  };
  using enum BoosterActionType;
  const std::vector<Case> cases = {
      {kStartupApp, ActionStatus::kSuccess, true, "startupApp", OperationRisk::kCaution,
       OperationRevertability::kAutomatic, OperationRollbackStatus::kAvailable},
      {kDnsOptimization, ActionStatus::kFailed, false, "dnsOptimization",
       OperationRisk::kDestructive, OperationRevertability::kNone,
       OperationRollbackStatus::kNotApplicable},
      {kServiceConfiguration, ActionStatus::kReverted, false, "serviceConfiguration",
       OperationRisk::kDestructive, OperationRevertability::kNone,
       OperationRollbackStatus::kApplied},
      {kScheduledTask, ActionStatus::kReverted, true, "scheduledTask", OperationRisk::kDestructive,
       OperationRevertability::kAutomatic, OperationRollbackStatus::kApplied},
  };
  for (const Case& c : cases) {
    BoosterHistoryEntry entry = sample();
    entry.action_type = c.type;
    entry.status = c.status;
    entry.is_revertable = c.revertable;
    entry.details = Value(nullptr);  // a present null is stored as null
    const OperationJournalEntry record = booster_entry_to_history_record(entry);
    EXPECT_EQ(record.journal_id, "");
    EXPECT_EQ(record.feature, OperationJournalFeature::kBooster);
    EXPECT_EQ(record.action_type, c.action_type);
    EXPECT_FALSE(record.target_id);
    EXPECT_EQ(record.target_label, "Spooler");
    EXPECT_EQ(record.summary, "Changed service");
    EXPECT_EQ(record.status, c.status);
    EXPECT_EQ(record.timestamp.unix_seconds(), 1714550400);
    EXPECT_EQ(record.risk, c.risk) << c.action_type;
    EXPECT_EQ(record.revertability, c.revertability) << c.action_type;
    EXPECT_EQ(record.rollback_status, c.rollback) << c.action_type;
    EXPECT_EQ(record.preflight, (OperationPreflight{OperationPreflightStatus::kPassed, {}}));
    EXPECT_EQ(record.details,
              Value::parse(R"({"details":null,"previousState":{"name":"Spooler"},"newState":null})"));
    EXPECT_EQ(record.source_history_id, "abc");

    BoosterHistoryEntry back = history_record_to_booster_entry(record);
    EXPECT_EQ(back.action_type, c.type);
    EXPECT_EQ(back.is_revertable, c.revertable);
    // Read back, the absent new state is a present null.
    ASSERT_TRUE(back.new_state);
    EXPECT_TRUE(back.new_state->is_null());
    EXPECT_EQ(back.previous_state, entry.previous_state);
  }
}

TEST(BoosterHistoryEntryTest, ConvertsBackFromAnyJournalEntry) {
  OperationJournalEntry record;
  record.journal_id = "j-9";
  record.target_label = "Tool";
  record.summary = "Did it";
  record.status = ActionStatus::kFailed;
  record.timestamp = HistoryTime::from_unix_seconds(42);
  record.revertability = OperationRevertability::kManual;
  record.details = Value::parse("[1,2]");
  for (const std::string_view type : {"startupApp", "StartupApp", "dns", ""}) {
    record.action_type = std::string(type);
    const BoosterHistoryEntry entry = history_record_to_booster_entry(record);
    EXPECT_EQ(entry.action_type, BoosterActionType::kStartupApp) << type;
    EXPECT_EQ(entry.id, "j-9");
    EXPECT_EQ(entry.item_name, "Tool");
    EXPECT_EQ(entry.description, "Did it");
    EXPECT_EQ(entry.status, ActionStatus::kFailed);
    EXPECT_EQ(entry.timestamp.unix_seconds(), 42);
    EXPECT_TRUE(entry.is_revertable);
    EXPECT_FALSE(entry.details);
    EXPECT_FALSE(entry.previous_state);
    EXPECT_FALSE(entry.new_state);
  }
  record.details = Value::parse(R"({"previousState":null,"details":{"k":1}})");
  record.source_history_id = "src";
  const BoosterHistoryEntry entry = history_record_to_booster_entry(record);
  EXPECT_EQ(entry.id, "src");
  ASSERT_TRUE(entry.previous_state);
  EXPECT_TRUE(entry.previous_state->is_null());
  EXPECT_EQ(entry.details, Value::parse(R"({"k":1})"));
  EXPECT_FALSE(entry.new_state);
}

TEST(BoosterRevertabilityTest, FollowsStatusPreviousStateAndDescription) {
  using enum BoosterActionType;
  struct Case {
    BoosterActionType type;
    std::string description;
    bool expected;
    ActionStatus status = ActionStatus::kSuccess;
    std::optional<std::string> previous = "{}";  // JSON text; nothing: absent
  };
  const std::vector<Case> cases = {
      {kServiceConfiguration, "Changed service 'Print Spooler' startup type to Manual", true},
      {kStartupApp, "Disabled startup application: Tool", true},
      {kStartupApp, "Deleted startup application: Tool", true},
      {kStartupApp, "Changed startup entry", false},
      {kScheduledTask, "Enabled scheduled task: Backup", true},
      {kScheduledTask, "Modified scheduled task", false},
      {kDnsOptimization, "Applied DNS settings: 192.0.2.1", false},
      {kDnsOptimization, "Reset DNS settings to automatic (DHCP)", false},
      {kDnsOptimization, "Encrypted DNS enabled", true},
      {kScheduledTask, "TASK ENABLED", true},
      {kStartupApp, "re-enabled", true},
      {kServiceConfiguration, "unchanged", true},
      {kServiceConfiguration, "Removed and changed", false},
      {kServiceConfiguration, "Dienst geändert", false},
      {kStartupApp, "Startprogramm deaktiviert", false},
      {kServiceConfiguration, "MODİFİED", false},  // U+0130 lowers to i and a combining dot
      {kStartupApp, "Disabled startup application: Tool", false, ActionStatus::kFailed},
      {kStartupApp, "Disabled startup application: Tool", false, ActionStatus::kReverted},
      {kStartupApp, "Disabled startup application: Tool", false, ActionStatus::kSuccess,
       std::nullopt},
      {kStartupApp, "Disabled startup application: Tool", true, ActionStatus::kSuccess, "null"},
      {kStartupApp, "Nothing", false, ActionStatus::kSuccess, "null"},
      // The DNS optimizer's own previous-state document.
      {kDnsOptimization, "Applied DNS settings: 192.0.2.1", true, ActionStatus::kSuccess,
       R"({"previous_dns":["192.0.2.53","192.0.2.54"]})"},
      {kDnsOptimization, "Reset DNS settings to automatic (DHCP)", true, ActionStatus::kSuccess,
       R"({"previous_dns":[]})"},
      {kDnsOptimization, "Applied DNS settings", false, ActionStatus::kSuccess,
       R"({"previous_dns":["192.0.2.53",1]})"},
      {kDnsOptimization, "Applied DNS settings", false, ActionStatus::kSuccess,
       R"({"previous_dns":"192.0.2.53"})"},
      {kDnsOptimization, "Applied DNS settings", false, ActionStatus::kFailed,
       R"({"previous_dns":["192.0.2.53"]})"},
      {kServiceConfiguration, "Applied", false, ActionStatus::kSuccess,
       R"({"previous_dns":["192.0.2.53"]})"},
  };
  for (const Case& c : cases) {
    BoosterHistoryEntry entry = sample();
    entry.action_type = c.type;
    entry.description = c.description;
    entry.status = c.status;
    entry.previous_state.reset();
    if (c.previous) entry.previous_state = Value::parse(*c.previous);
    for (bool stored : {false, true}) {
      entry.is_revertable = stored;  // never consulted
      EXPECT_EQ(is_booster_entry_revertable(entry), c.expected)
          << c.description << " / " << c.previous.value_or("absent");
    }
  }
}

}  // namespace
}  // namespace pelmor::history
