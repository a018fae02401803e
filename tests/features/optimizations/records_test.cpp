// The tweak records' readers and writers, the journal mapping, the error classifier, the
// catalogue's gate and inversion, the warnings check and the pending-state rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/i18n/current_locale.hpp"
#include "core/json/json.hpp"
#include "core/system/os_version.hpp"
#include "core/windows/registry.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/optimizations/catalogue.hpp"
#include "features/optimizations/history.hpp"
#include "features/optimizations/pendingstate.hpp"
#include "features/optimizations/service.hpp"
#include "features/optimizations/store.hpp"
#include "features/optimizations/validation.hpp"

namespace pelmor::optimizations {
namespace {

// Both outcomes come back as one string: a successful read gives "<read>", a refusal gives the
// reader's message. That lets the accepting and the refusing rows of the case table share one
// expected column.
template <class T>
std::string read_error(std::string_view text) {
  auto read = json::from_text<T>(text);
  return read ? std::string("<read>") : read.error().message;
}

// As a command's arguments are read: from a value tree.
template <class T>
std::string read_value_error(std::string_view text) {
  // The text is parsed into a tree first and the typed reader then works on that tree, so a syntax
  // error shows up as "<not json>" and can't be mistaken for a refusal by the record's own reader.
  auto value = json::parse_value(text);
  if (!value) return "<not json>";
  auto read = json::from_value<T>(*value);
  return read ? std::string("<read>") : read.error().message;
}

// A failed write comes back as its message in angle brackets, so a comparison with the expected
// JSON fails and shows the reason instead of dereferencing an empty result.
template <class T>
std::string written(const T& value) {
  auto text = json::to_text(value);
  return text ? *text : "<" + text.error().message + ">";
}

// A complete warnings object with the three flags off, spliced into cases that are about some
// other field, so that the warnings themselves are never what the reader refuses.
constexpr std::string_view kWarnings =
    R"({"isFeatureBreaking":false,"isBetaTweak":false,"isEnergyDraining":false})";

// The two pieces must form valid JSON around the object: before has to end where a value is
// expected, after a colon or a comma, and after has to supply any further fields and the closing
// bracket.
std::string with_warnings(std::string_view before, std::string_view after) {
  return std::string(before) + std::string(kWarnings) + std::string(after);
}

// Records are read from objects and from arrays by position. Trailing optional elements may be
// left out: a state entry array of one reads although the full count is 3, and a history array of
// 11 reads although it is 13. The history array of 10 stops just before the status, which is
// required, so it is refused.
TEST(OptimizationRecords, ReadersRefuseOrDefaultAsTheirTablesSay) {
  struct Case {
    std::string what;
    std::string got;
    // Only the beginning of the message is compared, so a row can name the part that matters, such
    // as "invalid type", and leave out whatever detail follows it.
    std::string expected_start;
  };
  // Absent and null are different things here: a null restartRequirements list is refused, while a
  // stored pending state without its uptime reads. Field names and enum values match by exact
  // case, so "Enabled" does not stand in for "enabled", nor "ui" or "Applied" for the known
  // variants.
  const std::vector<Case> cases = {
      {"optimization of seven", read_error<Optimization>(with_warnings(R"(["a",true,null,null,null,)", R"(])")),
       "invalid length 6, expected struct Optimization with 8 elements"},
      {"optimization of nine",
       read_value_error<Optimization>(with_warnings(R"(["a",true,null,null,null,)", R"(,[],null,1])")),
       "invalid length 9, expected fewer elements in array"},
      {"optimization of eight", read_error<Optimization>(with_warnings(R"(["a",true,null,null,["UI"],)", R"(,["PC"],null])")), "<read>"},
      {"optimization without warnings",
       read_error<Optimization>(R"({"id":"a","enabled":true,"restartRequirements":[]})"),
       "missing field `warnings`"},
      {"optimization with null restart list",
       read_error<Optimization>(with_warnings(R"({"id":"a","enabled":true,"warnings":)", R"(,"restartRequirements":null})")),
       "invalid type"},
      {"category in lower case",
       read_error<Optimization>(with_warnings(R"({"id":"a","enabled":true,"categories":["ui"],"warnings":)", R"(,"restartRequirements":[]})")),
       "unknown variant `ui`"},
      {"change with Enabled only",
       read_error<OptimizationChange>(with_warnings(R"({"id":"a","Enabled":true,"warnings":)", "}")),
       "missing field `enabled`"},
      {"change with id twice",
       read_error<OptimizationChange>(with_warnings(R"({"id":"a","id":"b","enabled":true,"warnings":)", "}")),
       "duplicate field `id`"},
      {"state entry of its id alone", read_error<OptimizationStateEntry>(R"({"id":"a"})"), "<read>"},
      {"state entry array of one", read_error<OptimizationStateEntry>(R"(["a"])"), "<read>"},
      {"empty state entry array", read_error<OptimizationStateEntry>("[]"),
       "invalid length 0, expected struct OptimizationStateEntry with 3 elements"},
      {"state entry without id", read_error<OptimizationStateEntry>(R"({"enabled":true})"),
       "missing field `id`"},
      {"outcome with a capital", read_error<OptimizationApplyOutcome>(R"("Applied")"),
       "unknown variant `Applied`"},
      {"history array of 11",
       read_error<OptimizationHistoryEntry>(R"(["h","a","a","d",true,null,5,false,false,null,"success"])"),
       "<read>"},
      {"history array of 10",
       read_error<OptimizationHistoryEntry>(R"(["h","a","a","d",true,null,5,false,false,null])"),
       "invalid length 10, expected struct OptimizationHistoryEntry with 13 elements"},
      {"history without status",
       read_error<OptimizationHistoryEntry>(
           R"({"history_id":"h","id":"a","title":"a","description":"d","enabled":true,"created_at":5,"reverted":false,"is_revert":false})"),
       "missing field `status`"},
      {"history time 1.5",
       read_error<OptimizationHistoryEntry>(
           R"({"history_id":"h","id":"a","title":"a","description":"d","enabled":true,"created_at":1.5,"reverted":false,"is_revert":false,"status":"success"})"),
       "data did not match any variant of untagged enum TimestampFormat"},
      {"empty restore point array", read_error<OptimizationRestorePoint>("[]"),
       "invalid length 0, expected struct OptimizationRestorePoint with 2 elements"},
      {"pending change without enabled",
       read_error<PendingChange>(with_warnings(R"({"id":"a","newState":true,"warnings":)", "}")),
       "missing field `enabled`"},
      {"pending state of one", read_error<PendingState>("[[]]"),
       "invalid length 1, expected struct PendingState with 2 elements"},
      {"stored pending state with a negative uptime",
       read_error<StoredPendingState>(
           R"({"pendingChanges":[],"requiresRestart":true,"restartReferenceUptimeMs":-5})"),
       "invalid value"},
      {"stored pending state without uptime",
       read_error<StoredPendingState>(R"({"pendingChanges":[],"requiresRestart":true})"), "<read>"},
  };
  for (const Case& c : cases) {
    // Searching backwards from position 0 can match only at position 0, so this is a starts-with
    // test. An unexpected "<read>" fails it too, since no refusing row expects that text.
    EXPECT_EQ(c.got.rfind(c.expected_start, 0), 0u) << c.what << ": " << c.got;
  }
}

// The expected texts are compared as whole strings, so field order is part of what is checked.
// Reordering the fields of a writer breaks this test even when the JSON means the same.
TEST(OptimizationRecords, WritersKeepNullsAndLeaveOutTheHistoryOptionals) {
  Optimization tweak;
  tweak.id = "telemetry";
  // Just the id is set, which also pins the defaults: title, description, categories and
  // lastEdited are written as null, while restartRequirements is written as an empty list.
  EXPECT_EQ(written(tweak),
            R"({"id":"telemetry","enabled":false,"title":null,"description":null,"categories":null,)"
            R"("warnings":{"isFeatureBreaking":false,"isBetaTweak":false,"isEnergyDraining":false},)"
            R"("restartRequirements":[],"lastEdited":null})");

  OptimizationHistoryEntry entry;
  entry.history_id = "h";
  entry.id = entry.title = "mmcss";
  entry.description = "Enabled mmcss";
  entry.created_at = history::HistoryTime::from_unix_seconds(1700000000);
  // category and reverted_history_id are written as null when empty, but restore_point and outcome
  // do not appear at all. The status of an untouched entry is written as success.
  EXPECT_EQ(written(entry),
            R"({"history_id":"h","id":"mmcss","title":"mmcss","description":"Enabled mmcss",)"
            R"("enabled":false,"category":null,"created_at":1700000000,"reverted":false,)"
            R"("is_revert":false,"reverted_history_id":null,"status":"success"})");
  entry.restore_point = OptimizationRestorePoint{true, json::Value::object({{"a", 1}})};
  entry.outcome = OptimizationApplyOutcome::applied;
  const std::string with_both = written(entry);
  // The fragment ends with the closing brace, which fixes the places of both optionals:
  // restore_point directly before status, and outcome as the last field.
  EXPECT_NE(with_both.find(R"("restore_point":{"previousEnabled":true,"scriptPayload":{"a":1}},"status":"success","outcome":"applied"})"),
            std::string::npos)
      << with_both;
  // Reading the text back must give an equal entry, including the nested script payload, so a
  // field that was written but not read, or the other way round, would show up here if equality
  // covers it.
  auto back = json::from_text<OptimizationHistoryEntry>(with_both);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, entry);

  // The three time forms read as the same moment.
  for (std::string_view time : {"1700000000", R"("2023-11-14T22:13:20Z")", R"("1700000000")"}) {
    // The time is spliced in as a number, as a date string and as digits in a string. 1700000000
    // seconds is 2023-11-14T22:13:20Z, so the three must agree to the second.
    auto read = json::from_text<OptimizationHistoryEntry>(
        std::string(R"({"history_id":"h","id":"a","title":"a","description":"d","enabled":true,"created_at":)") +
        std::string(time) + R"(,"reverted":false,"is_revert":false,"status":"success","restore_point":null})");
    ASSERT_TRUE(read) << time;
    EXPECT_EQ(read->created_at.unix_seconds(), 1700000000) << time;
    // An explicit null reads as no restore point, the same as leaving the field out.
    EXPECT_FALSE(read->restore_point);
  }

  OptimizationApplyResult result{"a", true, std::nullopt, false, OptimizationApplyOutcome::applied};
  EXPECT_EQ(written(result),
            R"({"id":"a","success":true,"error":null,"requiresRestart":false,"outcome":"applied"})");
  // A default state still writes its three fields, with the missing uptime as null. The reader
  // accepts the field either way.
  EXPECT_EQ(written(StoredPendingState{}),
            R"({"pendingChanges":[],"requiresRestart":false,"restartReferenceUptimeMs":null})");
  EXPECT_EQ(written(WarningsValidationResult{}), R"({"hasWarnings":false,"warnings":[]})");
  EXPECT_EQ(written(WarningType::energyDraining), R"("energyDraining")");
  OptimizationsAppliedEvent event;
  event.total_changes = 3;
  // A list with nothing in it is written as [] and not dropped, so a consumer finds the field in
  // every case tried here.
  EXPECT_NE(written(event).find(R"("failedIds":[])"), std::string::npos);
  EXPECT_NE(written(event).find(R"("totalChanges":3,)"), std::string::npos);
}

// A failed, blocked change that still has a category and a restore point, so the mapping has
// optional fields to carry. Tests that need a successful change must overwrite both status and
// outcome.
OptimizationHistoryEntry sample_entry() {
  OptimizationHistoryEntry entry;
  entry.history_id = "h-1";
  entry.id = "gamebar";
  entry.title = "gamebar";
  entry.description = "gamebar was blocked";
  entry.enabled = true;
  entry.category = "Performance";
  entry.created_at = history::HistoryTime::from_unix_seconds(1700000000);
  entry.restore_point = OptimizationRestorePoint{false, std::nullopt};
  entry.status = history::ActionStatus::kFailed;
  entry.outcome = OptimizationApplyOutcome::blocked;
  return entry;
}

TEST(OptimizationHistoryJournal, MapsBothWays) {
  const OptimizationHistoryEntry entry = sample_entry();
  // The journal entry has its own vocabulary, so several of its fields are derived: the blocked
  // outcome becomes a blocked preflight whose reason is the entry's description, and an entry that
  // is neither a revert nor reverted gets the rollback status kAvailable.
  const history::OperationJournalEntry record = history_entry_to_journal(entry);
  EXPECT_EQ(record.feature, history::OperationJournalFeature::kOptimizer);
  EXPECT_EQ(record.action_type, "optimization");
  EXPECT_EQ(record.target_id, "gamebar");
  EXPECT_EQ(record.risk, history::OperationRisk::kCaution);
  EXPECT_EQ(record.revertability, history::OperationRevertability::kAutomatic);
  EXPECT_EQ(record.rollback_status, history::OperationRollbackStatus::kAvailable);
  ASSERT_TRUE(record.preflight);
  EXPECT_EQ(record.preflight->status, history::OperationPreflightStatus::kBlocked);
  EXPECT_EQ(record.preflight->reason, entry.description);
  EXPECT_EQ(record.source_history_id, "h-1");
  // The way back must restore the entry exactly, so whatever has no journal field of its own has
  // to survive elsewhere in the record.
  EXPECT_EQ(history_entry_from_journal(record), entry);

  OptimizationHistoryEntry revert = entry;
  revert.is_revert = true;
  // With the outcome removed nothing says the change was blocked, so the preflight below becomes
  // kPassed and carries no reason, although the description is still set.
  revert.outcome.reset();
  const auto revert_record = history_entry_to_journal(revert);
  EXPECT_EQ(revert_record.action_type, "revert");
  EXPECT_EQ(revert_record.rollback_status, history::OperationRollbackStatus::kApplied);
  EXPECT_EQ(revert_record.preflight->status, history::OperationPreflightStatus::kPassed);
  EXPECT_FALSE(revert_record.preflight->reason);
  // The entry now counts as reverted instead of being a revert itself, with the sample's kFailed
  // status unchanged, and the rollback status moves from kApplied to kFailed.
  revert.reverted = true;
  revert.is_revert = false;
  EXPECT_EQ(history_entry_to_journal(revert).rollback_status, history::OperationRollbackStatus::kFailed);

  // Reading defaults: no target id, no source id, details of the wrong types.
  history::OperationJournalEntry bare;
  // With little filled in, the reader falls back: the history id comes from journal_id and the
  // tweak id from the target label. The string "true" is not taken as a boolean, so enabled reads
  // as false, and the unknown outcome "Applied" reads as none instead of failing the whole entry.
  bare.journal_id = "j-9";
  bare.target_label = "label";
  bare.details = json::Value::object({{"enabled", "true"}, {"outcome", "Applied"}});
  const OptimizationHistoryEntry read = history_entry_from_journal(bare);
  EXPECT_EQ(read.history_id, "j-9");
  EXPECT_EQ(read.id, "label");
  EXPECT_FALSE(read.enabled);
  EXPECT_FALSE(read.outcome);
}

TEST(OptimizationHistoryJournal, OnlyTheNewestSuccessfulChangeOfATweakCanBeReverted) {
  OptimizationHistoryEntry older = sample_entry();
  older.status = history::ActionStatus::kSuccess;
  older.outcome = OptimizationApplyOutcome::applied;
  // newer is a copy with the same id and the same created_at, so time alone can't separate the two
  // and their position in the list has to decide.
  OptimizationHistoryEntry newer = older;
  newer.history_id = "h-2";
  // Same second: the one listed last is the newest written.
  const std::vector<OptimizationHistoryEntry> listed = {older, newer};
  EXPECT_FALSE(can_revert_history_entry(older, listed));
  EXPECT_TRUE(can_revert_history_entry(newer, listed));
  OptimizationHistoryEntry reverted = newer;
  reverted.reverted = true;
  // Here and for the failed entry, the list holds the entry alone, so being superseded by another
  // one can't be the reason for the refusal.
  EXPECT_FALSE(can_revert_history_entry(reverted, {reverted}));
  OptimizationHistoryEntry failed = newer;
  failed.status = history::ActionStatus::kFailed;
  EXPECT_FALSE(can_revert_history_entry(failed, {failed}));
  // An entry that isn't in the list is refused, so callers have to pass the history that contains
  // it.
  EXPECT_FALSE(can_revert_history_entry(newer, {}));

  // The second argument is the state the revert leads to, and it decides the wording: false gives
  // "Reverted enabling", true gives "Reverted disabling", although newer.enabled is true in both
  // calls. The new entry points back through reverted_history_id and carries no restore point,
  // even though newer has one.
  const OptimizationHistoryEntry revert = build_revert_history_entry(newer, false);
  EXPECT_TRUE(revert.is_revert);
  EXPECT_EQ(revert.description, "Reverted enabling of gamebar");
  EXPECT_EQ(revert.reverted_history_id, "h-2");
  EXPECT_FALSE(revert.restore_point);
  EXPECT_EQ(build_revert_history_entry(newer, true).description, "Reverted disabling of gamebar");
}

TEST(OptimizationApplyErrors, ClassifierRowsInOrder) {
  struct Case {
    std::string text;
    OptimizationApplyOutcome outcome;
  };
  using enum OptimizationApplyOutcome;
  // Order matters where a text fits more than one row: the third case speaks of denied access and
  // of a missing file, and blocked wins. Letter case does not matter, as the capitals in the
  // second case show. Text that fits nothing, such as "disk full", ends as failed.
  const std::vector<Case> cases = {
      {"Verification failed for x", unverified},
      {"ACCESS IS DENIED (0x80070005)", blocked},
      {"Access is denied and the system cannot find the file specified", blocked},
      {"needs Administrator privileges", blocked},
      {"The requested operation requires elevation", blocked},
      {"A required privilege not held", blocked},
      {"Element not found. (0x80070490)", unsupported},
      {"Key not found", unsupported},
      {"optimizer::sleep_study::unsupported_no_modern_standby", unsupported},
      {"'x' is not recognized as an internal or external command", unsupported},
      {"Modern Standby is not supported", unsupported},
      {"disk full", failed},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_optimization_error(c.text), c.outcome) << c.text;
  // A script may fail with a key instead of a sentence. The key is classified as unsupported
  // above, and here it is turned into text for the user, while an ordinary message is passed
  // through unchanged.
  EXPECT_EQ(describe_apply_error("sleep_study", "optimizer::sleep_study::unsupported_no_modern_standby"),
            "SleepStudy is not available on this system because Modern Standby is not supported.");
  EXPECT_EQ(describe_apply_error("mmcss", "disk full"), "disk full");
}

// An unsupported failure of the sleep-study tweak names it by its catalogue title, in the locale;
// another tweak's text stays as its script gave it.
TEST(OptimizationApplyErrors, TheSleepStudyTitleComesFromTheCatalogue) {
  // The locale outlives the test, so the destructor puts English back however the body is left.
  // Without it, later tests that expect English text would see German.
  struct EnglishAfterwards {
    ~EnglishAfterwards() { i18n::set_current_locale("en"); }
  } english_afterwards;
  const std::string missing = "The specified channel could not be found. (0x80073AA2)";
  EXPECT_EQ(describe_apply_error("sleep_study", missing),
            "Disable SleepStudy is not available on this Windows installation. This usually means "
            "the component is missing, removed, or changed by the system image.");
  // The same message as above, which shows that the rewriting depends on the tweak's id and not on
  // the error text alone.
  EXPECT_EQ(describe_apply_error("telemetry", missing), missing);
  // The text is put together at the time of the call, so switching the locale changes the next
  // result without reloading anything here.
  i18n::set_current_locale("de");
  EXPECT_EQ(describe_apply_error("sleep_study", missing),
            "SleepStudy deaktivieren ist in dieser Windows-Installation nicht verfügbar. Das "
            "bedeutet meist, dass die Komponente fehlt, entfernt oder durch das Systemabbild "
            "verändert wurde.");
}

TEST(OptimizationCatalogue, LookupGateAndInversion) {
  EXPECT_NE(find_optimization_script("telemetry"), nullptr);
  // Ids are matched exactly: no trimming, no folding of case, and an empty id finds nothing.
  // Callers have to check for null.
  for (std::string_view id : {" telemetry", "Telemetry", ""}) {
    EXPECT_EQ(find_optimization_script(id), nullptr) << id;
  }
  const OptimizationScript* advertising = find_optimization_script("advertising_id");
  ASSERT_NE(advertising, nullptr);
  // The argument for the script is not always the wanted state. Turning advertising_id on passes
  // false, while optimize_ntfs passes true, so code that runs a script has to go through
  // apply_argument.
  EXPECT_FALSE(apply_argument(*advertising, true));
  const OptimizationScript* ntfs = find_optimization_script("optimize_ntfs");
  ASSERT_NE(ntfs, nullptr);
  EXPECT_TRUE(apply_argument(*ntfs, true));
  EXPECT_NE(ntfs->restore_from_payload, nullptr);

  // Collects the ids that pass the gate for one build, in the order in which the infos are listed.
  // The checks on the first and last id depend on that order being kept.
  const auto supported = [](std::optional<std::uint32_t> build) {
    std::vector<std::string> ids;
    for (const OptimizationScriptInfo& info : optimization_script_infos()) {
      if (passes_build_gate(info.min_build, build)) ids.push_back(info.id);
    }
    return ids;
  };
  // 22000 and 21999 are the two sides of the boundary: a tweak with that minimum passes on the
  // build itself and not one below it.
  const auto all = supported(22000);
  const auto older = supported(21999);
  // A build that could not be determined passes the same tweaks as an older one, so the gated
  // tweaks stay out when in doubt.
  EXPECT_EQ(older, supported(std::nullopt));
  for (std::string_view gated : {"copilot", "recall", "classic_context_menu", "dynamic_lighting"}) {
    EXPECT_NE(std::find(all.begin(), all.end(), gated), all.end()) << gated;
    EXPECT_EQ(std::find(older.begin(), older.end(), gated), older.end()) << gated;
  }
  // The loop shows that these four are gated; the difference in size shows that no further tweak
  // is added at this boundary. A new tweak with the same minimum build means updating both the
  // list and this number.
  EXPECT_EQ(all.size() - older.size(), 4u);
  // The order is the catalogue's.
  EXPECT_EQ(all.front(), "advertising_id");
  EXPECT_EQ(all.back(), "web_search");
}

TEST(OptimizationWarningsCheck, DetailsPerIdInOrder) {
  // Seven ids give five details. telemetry has no warning and recall gives none on build 19045,
  // while the second gamebar is reported again, so duplicates are not merged.
  const auto details = validate_optimization_warnings(
      {"gamebar", "telemetry", "foo", " gamebar", "   ", "recall", "gamebar"}, 19045);
  // The size is asserted, not just expected, because the lines below index up to 4.
  ASSERT_EQ(details.size(), 5u);
  EXPECT_EQ(details[0].optimization_id, "gamebar");
  EXPECT_EQ(details[0].message, "This optimization may break Windows features or functionality");
  EXPECT_EQ(details[1].message, "Unknown optimization ID provided.");
  EXPECT_EQ(details[1].optimization_title, "foo");
  // The leading space is kept in the reported id and the id is not matched to gamebar. A blank id
  // is a separate case, with a title and message of its own.
  EXPECT_EQ(details[2].optimization_id, " gamebar");
  EXPECT_EQ(details[3].optimization_title, "Invalid Optimization");
  EXPECT_EQ(details[3].message, "Invalid optimization ID provided.");
  EXPECT_EQ(details[4].optimization_id, "gamebar");
  // The same id that gave nothing on 19045 gives one warning on 22000, so the result depends on
  // the build passed in.
  EXPECT_EQ(validate_optimization_warnings({"recall"}, 22000).size(), 1u);
  EXPECT_TRUE(validate_optimization_warnings({"telemetry", "mmcss"}, 22000).empty());
}

// The warnings are left at their defaults on purpose, so a flag found after normalising must have
// been filled in there.
PendingChange pending(std::string id, bool state) {
  PendingChange change;
  change.id = std::move(id);
  change.new_state = state;
  return change;
}

TEST(PendingStateRules, NormalisingAndTheUptimeRule) {
  // Four changes become two: of the telemetry entries the later one wins, with its state false,
  // and recall is dropped without an error because build 19045 is too old for it.
  auto normalized = normalize_pending_changes(
      {pending("telemetry", true), pending("gamebar", false), pending("telemetry", false),
       pending("recall", true)},
      19045);
  ASSERT_TRUE(normalized);
  ASSERT_EQ(normalized->size(), 2u);
  EXPECT_EQ((*normalized)[0].id, "gamebar");
  // The input carried no such flag, so normalising replaces the warnings of a change with those
  // known for its id.
  EXPECT_TRUE((*normalized)[0].warnings.is_feature_breaking);
  EXPECT_EQ((*normalized)[1].id, "telemetry");
  EXPECT_FALSE((*normalized)[1].new_state);
  // An unknown id fails the whole call instead of being skipped, unlike a known tweak that the
  // build rules out. Ids are not trimmed here either, and a blank one gets its own message.
  EXPECT_EQ(normalize_pending_changes({pending(" gamebar", true)}, 19045).error().display(),
            "Operation failed: Optimization ' gamebar' not found");
  EXPECT_EQ(normalize_pending_changes({pending("   ", true)}, 19045).error().display(),
            "Operation failed: Optimization ID cannot be empty.");

  // The state remembers the uptime at which the restart became necessary, here 3600000 ms or one
  // hour. Uptime starts again at boot, so a current value below the reference, such as 120000,
  // means that the machine has restarted since.
  StoredPendingState state{{pending("gamebar", true)}, true, 3600000};
  // An uptime equal to the reference is not a restart, so nothing changes and the result is false.
  EXPECT_FALSE(clear_stale_restart_requirement(state, 3600000));
  EXPECT_TRUE(state.requires_restart);
  // The result true says that the state was changed: the requirement and its reference are both
  // cleared.
  EXPECT_TRUE(clear_stale_restart_requirement(state, 120000));
  EXPECT_FALSE(state.requires_restart);
  EXPECT_FALSE(state.restart_reference_uptime_ms);
  StoredPendingState unreferenced{{pending("gamebar", true)}, true, std::nullopt};
  // Without a reference a restart can't be detected, so the current uptime is stored as the
  // starting point. This also counts as a change and returns true.
  EXPECT_TRUE(clear_stale_restart_requirement(unreferenced, 42));
  EXPECT_EQ(unreferenced.restart_reference_uptime_ms, 42u);

  EXPECT_EQ(remove_pending_changes_by_ids({pending("a", true), pending("b", true)}, {"a"}).size(), 1u);
}

TEST(OptimizationStoredState, KeepsTheLastEntryOfEachId) {
  // The survivors keep the order of their last occurrences: the first a is dropped, so b comes
  // before the a that was third. That last a also replaces the whole entry, so the earlier "t" is
  // gone.
  const auto kept = keep_last_entry_per_id(
      {{"a", true, "t"}, {"b", true, std::nullopt}, {"a", false, std::nullopt}});
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].id, "b");
  EXPECT_EQ(kept[1], (OptimizationStateEntry{"a", false, std::nullopt}));
}

TEST(WindowsBuildNumber, TrimsBlanksAndOnePlusSign) {
  struct Case {
    std::optional<windows::RegistryValue> stored;
    std::optional<std::uint32_t> build;
  };
  // Blanks, tabs and line ends around the number are dropped, then a single leading plus is
  // allowed. The rest must be digits that fit 32 bits: 4294967295 is the largest accepted value,
  // and one more gives no build.
  const std::vector<Case> cases = {
      {windows::RegSz{" 22631 "}, 22631u},
      {windows::RegSz{"+22631"}, 22631u},
      {windows::RegSz{"\t19045\n"}, 19045u},
      {windows::RegSz{"22631a"}, std::nullopt},
      {windows::RegSz{"-1"}, std::nullopt},
      {windows::RegSz{"+"}, std::nullopt},
      {windows::RegSz{"++1"}, std::nullopt},
      {windows::RegSz{""}, std::nullopt},
      {windows::RegSz{"4294967296"}, std::nullopt},
      {windows::RegSz{"4294967295"}, 4294967295u},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // A new machine for each case, so a value written by one row can't be read by the next, above
    // all by the last row, which stores nothing.
    windows::sim::SimMachine sim;
    if (c.stored) {
      ASSERT_TRUE(windows::write_registry_value(sim.machine().registry(),
                                                windows::RegistryRoot::local_machine,
                                                core::kCurrentVersionKey, "CurrentBuildNumber",
                                                *c.stored));
    }
    // Two layers: the outer result says whether the registry could be read, the inner optional
    // whether a usable number was there. A missing value and unreadable text are both a successful
    // read with no build.
    auto build = core::read_windows_build_number(sim.machine());
    ASSERT_TRUE(build);
    EXPECT_EQ(*build, c.build);
  }
  windows::sim::SimMachine sim;
  // The number itself is fine, but it is stored as a DWORD instead of a string. That is an error
  // and not an empty build, and the message has to name the value.
  ASSERT_TRUE(windows::write_registry_value(sim.machine().registry(),
                                            windows::RegistryRoot::local_machine,
                                            core::kCurrentVersionKey, "CurrentBuildNumber",
                                            windows::RegDword{22631}));
  auto refused = core::read_windows_build_number(sim.machine());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("CurrentBuildNumber"), std::string::npos) << refused.error();
}

}  // namespace
}  // namespace pelmor::optimizations
