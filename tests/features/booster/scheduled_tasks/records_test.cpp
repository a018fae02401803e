// The task record's JSON form, its strict readers and the name order of task lists.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/i18n/current_locale.hpp"
#include "core/json/json.hpp"
#include "features/booster/scheduled_tasks/enumeration.hpp"
#include "features/booster/scheduled_tasks/models.hpp"
#include "features/booster/scheduled_tasks/task_history.hpp"

namespace pelmor::booster {
namespace {

// Pins the JSON text of a scheduled task record, what its reader accepts and refuses, and the
// ordering and publisher checks used on tasks. One filled sample drives the writing and round-trip
// tests, while the reading cases start from a minimal member list that small helpers wrap in
// braces or alter in one place. The later tests cover name sorting, publisher matching, the type
// descriptions and the history texts. The tests share no changing state except the current locale,
// which the last one sets and puts back.
ScheduledTask sample_task() {
  ScheduledTask t;
  t.id = "\\Vendor\\Updater";
  t.name = "Updater";
  t.path = "\\Vendor";
  t.description = "Keeps it fresh";
  t.status = TaskStatus::kDisabled;
  t.next_run = "2024-03-05 14:07";
  t.publisher = "Vendor Inc.";
  t.frequency = TaskFrequency::other("multipleTriggers");
  t.last_run_result = "0x80070005";
  // The same 32 bits as 0x80070005 read as a signed number: 2147942405 - 4294967296 = -2147024891.
  t.last_run_code = -2147024891;
  t.created = "2023-01-02T03:04:05";
  return t;
}

TEST(ScheduledTaskRecord, WritesEveryMemberInOrderWithNulls) {
  EXPECT_EQ(*json::to_text(sample_task()),
            R"({"id":"\\Vendor\\Updater","name":"Updater","path":"\\Vendor",)"
            R"("description":"Keeps it fresh","status":"disabled","lastRun":null,)"
            R"("nextRun":"2024-03-05 14:07","publisher":"Vendor Inc.","verified":false,)"
            R"("frequency":{"other":"multipleTriggers"},"source":"taskScheduler",)"
            R"("lastRunResult":"0x80070005","lastRunCode":-2147024891,)"
            R"("created":"2023-01-02T03:04:05"})");
  ScheduledTask plain;
  // A frequency without data is written as a bare string, whereas `other` carries a text and
  // becomes an object with one member. The members left unset here show that absent values are
  // written as null and not dropped.
  plain.frequency = TaskFrequency::at_logon();
  plain.source = TaskSource::kRegistry;
  EXPECT_EQ(*json::to_text(plain),
            R"({"id":"","name":"","path":"","description":"","status":"enabled","lastRun":null,)"
            R"("nextRun":null,"publisher":null,"verified":false,"frequency":"atLogon",)"
            R"("source":"registry","lastRunResult":null,"lastRunCode":null,"created":null})");
}

TEST(ScheduledTaskRecord, RoundTripsThroughTextAndValue) {
  const ScheduledTask t = sample_task();
  // Compact text, JSON value and indented text are separate routes, so each is checked for loss on
  // its own.
  EXPECT_EQ(*json::from_text<ScheduledTask>(*json::to_text(t)), t);
  EXPECT_EQ(*json::from_value<ScheduledTask>(*json::to_value(t)), t);
  EXPECT_EQ(*json::from_text<ScheduledTask>(*json::to_indented_text(t)), t);
}

// The members come without outer braces, so a case can append to them or replace a piece before
// object() closes the text. The six members left out of the fourteen are the nullable ones.
constexpr std::string_view kMinimal =
    R"("id":"\\A","name":"A","path":"\\","description":"","status":"enabled","verified":true,)"
    R"("frequency":"daily","source":"taskScheduler")";

std::string object(std::string_view members) { return "{" + std::string(members) + "}"; }

TEST(ScheduledTaskRecord, ReadsMissingOptionalsAsAbsentAndIgnoresUnknownMembers) {
  auto t = json::from_text<ScheduledTask>(object(std::string(kMinimal) + R"(,"extra":[1,2])"));
  ASSERT_TRUE(t.has_value()) << t.error().message;
  EXPECT_FALSE(t->last_run_result.has_value());
  EXPECT_FALSE(t->last_run_code.has_value());
  EXPECT_FALSE(t->created.has_value());
  EXPECT_TRUE(t->verified);
  EXPECT_EQ(t->frequency, TaskFrequency::daily());
}

struct ReadCase {
  std::string name;
  std::string text;
  // Empty when the text must read; otherwise a piece of the refusal.
  std::string refusal;
};

class ScheduledTaskReadTable : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ScheduledTaskReadTable, ReadsOrRefuses) {
  const ReadCase& c = GetParam();
  auto t = json::from_text<ScheduledTask>(c.text);
  if (c.refusal.empty()) {
    EXPECT_TRUE(t.has_value()) << t.error().message;
  } else {
    // Must stop the test here, because error() may be read only when there is no value.
    ASSERT_FALSE(t.has_value());
    EXPECT_NE(t.error().message.find(c.refusal), std::string::npos) << t.error().message;
  }
}

// Swaps the first occurrence of `replace` in kMinimal. The piece must be there: otherwise find
// gives npos and std::string::replace throws. For example, "true" hits the `verified` member, as
// the word occurs nowhere else in the list.
std::string with(std::string_view replace, std::string_view by) {
  std::string m(kMinimal);
  m.replace(m.find(replace), replace.size(), by);
  return object(m);
}

// The name of each case becomes part of the test's name, so it must be unique and hold just
// letters, digits and underscores. 2147483648 is one above the largest signed 32-bit number and is
// refused, while -2147216609 fits. 1.0 is refused although its value is whole. A record may also
// be read from an array, but then all 14 positions must be filled, with null for absent values.
// With both `id` and `source` missing, the refusal names `id`.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScheduledTaskReadTable,
    ::testing::Values(
        ReadCase{"WeeklyAsObject", with(R"("daily")", R"({"weekly":null})"), ""},
        ReadCase{"BareOther", with(R"("daily")", R"("other")"), "expected newtype variant"},
        ReadCase{"CapitalDaily", with(R"("daily")", R"("Daily")"), "unknown variant `Daily`"},
        ReadCase{"ListsAcceptedNames", with(R"("daily")", R"("Daily")"), "onSessionChange"},
        ReadCase{"CodeHighBit", object(std::string(kMinimal) + R"(,"lastRunCode":-2147216609)"),
                 ""},
        ReadCase{"CodeTooLarge", object(std::string(kMinimal) + R"(,"lastRunCode":2147483648)"),
                 "2147483648"},
        ReadCase{"CodeWithPoint", object(std::string(kMinimal) + R"(,"lastRunCode":1.0)"),
                 "invalid type"},
        ReadCase{"NoVerified", with(R"(,"verified":true)", ""), "missing field `verified`"},
        ReadCase{"NoIdNoSource",
                 object(R"("name":"A","path":"\\","description":"","status":"enabled",)"
                        R"("verified":true,"frequency":"daily")"),
                 "missing field `id`"},
        ReadCase{"Duplicate", object(std::string(kMinimal) + R"(,"name":"B")"),
                 "duplicate field `name`"},
        ReadCase{"StatusCase", with(R"("enabled")", R"("Enabled")"), "unknown variant"},
        ReadCase{"VerifiedString", with("true", R"("yes")"), "invalid type"},
        ReadCase{"ShortArray", R"(["\\A","A","\\"])", "struct ScheduledTask with 14 elements"},
        ReadCase{"FullArray",
                 R"(["\\A","A","\\","","enabled",null,null,null,false,"daily","taskScheduler",)"
                 R"(null,null,null])",
                 ""},
        ReadCase{"LongArray",
                 R"(["\\A","A","\\","","enabled",null,null,null,false,"daily","taskScheduler",)"
                 R"(null,null,null,1])",
                 "14"}),
    [](const auto& info) { return info.param.name; });

TEST(ScheduledTaskRecord, ListWithOneBadTaskIsRefusedWhole) {
  const std::string good = object(kMinimal);
  const std::string bad = with(R"("enabled")", R"("paused")");
  // The bad task stands between two good ones, so a reader that skipped it or stopped at it would
  // still return a list and fail the check.
  auto list = json::from_text<std::vector<ScheduledTask>>("[" + good + "," + bad + "," + good + "]");
  EXPECT_FALSE(list.has_value());
  EXPECT_EQ(json::from_text<std::vector<ScheduledTask>>("[" + good + "," + good + "]")->size(), 2u);
}

TEST(TaskNameOrder, FoldsAsciiOnlyAndKeepsEqualNamesInOrder) {
  EXPECT_TRUE(task_name_less("Alpha", "beta"));
  EXPECT_TRUE(task_name_less("beta", "gamma"));
  EXPECT_FALSE(task_name_less("Task", "task"));
  EXPECT_FALSE(task_name_less("task", "Task"));
  EXPECT_TRUE(task_name_less("Tas", "task"));
  // The UTF-8 bytes of the capital umlaut start with 0xC3, or 195, which is above the 122 of 'z'.
  // A comparison of signed chars would put the name first instead.
  EXPECT_TRUE(task_name_less("zeta", "\xC3\x84pfel"));
  EXPECT_FALSE(task_name_less("\xC3\x84pfel", "zeta"));
  // The capital is not folded, so it does not meet its small letter.
  EXPECT_NE(task_name_less("\xC3\x84", "\xC3\xA4"), task_name_less("\xC3\xA4", "\xC3\x84"));
  EXPECT_EQ(task_name_order("Task", "tASK"), 0);
  EXPECT_LT(task_name_order("Tas", "task"), 0);
  EXPECT_GT(task_name_order("task", "Tas"), 0);
  EXPECT_GT(task_name_order("b", "Alpha"), 0);

  // Each id is the task's starting position, so the expected ids show where every task went: Alpha
  // (2), beta (0), gamma (4), then Task (1) before task (3). The last two compare equal and must
  // keep their starting order, which needs a stable sort.
  std::vector<ScheduledTask> tasks(5);
  const char* names[] = {"beta", "Task", "Alpha", "task", "gamma"};
  for (int i = 0; i < 5; ++i) {
    tasks[i].name = names[i];
    tasks[i].id = std::to_string(i);
  }
  sort_tasks_by_name(tasks);
  std::vector<std::string> ids;
  for (const auto& t : tasks) ids.push_back(t.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"2", "0", "4", "1", "3"}));
}

TEST(TaskPublisher, IsVerifiedForTheTrustedNamesInAnyAsciiCase) {
  struct Case {
    std::optional<std::string> publisher;
    bool verified;
  };
  // The name may stand anywhere in the publisher, as in "xmicrosoftx", but its inner spacing must
  // match exactly, so two spaces in "Gen  Digital" fail. An empty or absent publisher is not
  // verified.
  const Case cases[] = {
      {"Microsoft Corporation", true}, {"MICROSOFT", true},   {"xmicrosoftx", true},
      {"Gen Digital Inc.", true},      {"gEN dIGITAL", true}, {"Micro soft", false},
      {"Microsof", false},             {"Gen  Digital", false}, {"", false},
      {std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_verified_publisher(c.publisher), c.verified) << c.publisher.value_or("(none)");
  }
}

TEST(ScheduledTaskRecord, DescribesItsTypesForTheBindings) {
  json::TypeCatalog catalog;
  json::describe<ScheduledTask>(catalog);
  const json::RecordDefinition* task = catalog.find("ScheduledTask");
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->doc,
            " Represents a scheduled task in the Windows Task Scheduler or Windows Registry");
  ASSERT_EQ(task->fields.size(), 14u);
  EXPECT_EQ(task->fields[0].name, "id");
  EXPECT_EQ(task->fields[12].name, "lastRunCode");
  EXPECT_EQ(task->fields[12].doc, " Numeric result code from the last execution");
  EXPECT_EQ(task->fields[12].type.kind, json::TypeDescription::Kind::kOptional);
  // A reference names another type, so describing the task must also put its frequency, status and
  // source types into the catalog, which the lookups below check.
  EXPECT_EQ(task->fields[9].type.kind, json::TypeDescription::Kind::kReference);
  // A nullable type is not an optional member: lastRunCode is of kind kOptional, yet its field is
  // not marked optional, in line with a writer that puts null where there is no value.
  for (const auto& field : task->fields) EXPECT_FALSE(field.optional) << field.name;

  const json::RecordDefinition* frequency = catalog.find("TaskFrequency");
  ASSERT_NE(frequency, nullptr);
  EXPECT_EQ(frequency->doc, " Represents how frequently a scheduled task runs");
  ASSERT_EQ(frequency->variants.size(), 11u);
  EXPECT_EQ(frequency->variants[9].name, "other");
  EXPECT_EQ(frequency->variants[9].shape, json::VariantDefinition::Shape::kUnnamed);
  // `other` is the one variant checked here for carrying data: a single unnamed value, its text.
  EXPECT_EQ(frequency->variants[9].unnamed.size(), 1u);
  EXPECT_EQ(frequency->variants[10].shape, json::VariantDefinition::Shape::kUnit);
  EXPECT_EQ(frequency->variants[10].doc, " Could not determine the task's frequency");
  const json::RecordDefinition* status = catalog.find("TaskStatus");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->variants.at(1).doc, " Task is inactive and will not run");
  ASSERT_NE(catalog.find("TaskSource"), nullptr);
}

// A task switch is described in the feature's own English words, whatever the locale.
TEST(TaskHistoryText, DescriptionsStayEnglishUnderAnotherLocale) {
  // The locale is shared by the whole process, so it is set back at the end. The checks between
  // use EXPECT, which goes on after a failure, so the reset is still reached.
  i18n::set_current_locale("de");
  EXPECT_EQ(task_change_history_entry("\\V\\U", "Updater", TaskStatus::kEnabled,
                                      TaskStatus::kDisabled)
                .description,
            "Disabled scheduled task: Updater");
  // The failure entry is given no task name, so its text shows the full id.
  EXPECT_EQ(task_change_failure_entry("\\V\\U", TaskStatus::kEnabled, "denied").description,
            "Failed to enable scheduled task: \\V\\U");
  i18n::set_current_locale("en");
}

}  // namespace
}  // namespace pelmor::booster
