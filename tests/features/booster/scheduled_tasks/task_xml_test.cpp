// The reading of task definitions: the fields, the triggers and their frequency, and the run
// times.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "core/log/testing/capture_output.hpp"
#include "features/booster/scheduled_tasks/task_xml.hpp"
#include "core/text/xml_reader.hpp"

namespace pelmor::booster {
namespace {

using text::XmlEvent;
using text::XmlReader;
using text::xml_local_name;
using text::xml_unescape;

using Opt = std::optional<std::string>;

struct XmlCase {
  std::string name;
  std::string xml;
  Opt author;
  Opt date;
  Opt last_run;
  Opt next_run;
  TaskFrequency frequency;
  bool malformed = false;
};

class TaskXmlTable : public ::testing::TestWithParam<XmlCase> {};

TEST_P(TaskXmlTable, GathersFieldsAndFrequency) {
  const XmlCase& c = GetParam();
  log::testing::CaptureOutput capture;
  const TaskXmlInfo info = parse_task_xml(c.xml);
  EXPECT_EQ(info.author, c.author);
  EXPECT_EQ(info.date, c.date);
  EXPECT_EQ(info.last_run_time, c.last_run);
  EXPECT_EQ(info.next_run_time, c.next_run);
  EXPECT_EQ(frequency_from_task_xml(c.xml), c.frequency);
  EXPECT_EQ(capture.contains(log::Level::warn, "Failed to parse scheduled task XML"),
            c.malformed);
}

const std::string kFull =
    R"(<?xml version="1.0" encoding="UTF-16"?>)"
    R"(<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">)"
    "<RegistrationInfo><Date>2023-04-01T10:00:00</Date>\n  <Author>  Vendor Inc.  </Author>"
    "<Description>Keeps &lt;it&gt; fresh</Description></RegistrationInfo>"
    "<Triggers><LogonTrigger><Enabled>true</Enabled></LogonTrigger>"
    R"(<CalendarTrigger><StartBoundary>2024-01-01T09:00:00</StartBoundary>)"
    "<ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay></CalendarTrigger></Triggers>"
    "</Task>";

INSTANTIATE_TEST_SUITE_P(
    Cases, TaskXmlTable,
    ::testing::Values(
        XmlCase{"Empty", "", {}, {}, {}, {}, TaskFrequency::unknown()},
        XmlCase{"Full", kFull, "Vendor Inc.", "2023-04-01T10:00:00", {}, {},
                TaskFrequency::at_logon()},
        XmlCase{"LogonAndBoot", "<Triggers><LogonTrigger/><BootTrigger/></Triggers>", {}, {}, {},
                {}, TaskFrequency::other("multipleTriggers")},
        XmlCase{"TwoLogons", "<Triggers><LogonTrigger/><LogonTrigger></LogonTrigger></Triggers>",
                {}, {}, {}, {}, TaskFrequency::at_logon()},
        XmlCase{"CalendarOnly",
                "<Triggers><CalendarTrigger><ScheduleByDay><DaysInterval>1</DaysInterval>"
                "</ScheduleByDay></CalendarTrigger></Triggers>",
                {}, {}, {}, {}, TaskFrequency::unknown()},
        XmlCase{"LetterCaseAndPrefixes",
                "<t:TASK><t:AUTHOR>Upper</t:AUTHOR><date>d1</date><x:LastRunTime>l1</x:LastRunTime>"
                "<NEXTRUNTIME>n1</NEXTRUNTIME><sessionstatechangetrigger/></t:TASK>",
                "Upper", "d1", "l1", "n1", TaskFrequency::on_session_change()},
        XmlCase{"FirstValueWins",
                "<a><Author>First</Author><Author>Second</Author><Date>d1</Date><Date>d2</Date>"
                "</a>",
                "First", "d1", {}, {}, TaskFrequency::unknown()},
        XmlCase{"EveryTriggerName",
                "<a><Daily/><Weekly/><Monthly/><MonthlyDOW/><IdleTrigger/><EventTrigger/>"
                "<TimeTrigger/></a>",
                {}, {}, {}, {}, TaskFrequency::other("multipleTriggers")},
        XmlCase{"MonthlyDowIsMonthly", "<a><MonthlyDOW/><monthly/></a>", {}, {}, {}, {},
                TaskFrequency::monthly()},
        XmlCase{"TriggerNameMustBeWhole", "<a><LogonTriggers/><BootTriggerX/></a>", {}, {}, {}, {},
                TaskFrequency::unknown()},
        XmlCase{"EntitiesUnescaped", "<a><Author>Tom &amp; Jerry &#x41;&#66;</Author></a>",
                "Tom & Jerry AB", {}, {}, {}, TaskFrequency::unknown()},
        XmlCase{"UnknownEntityIgnored", "<a><Author>x &bogus; y</Author><Author>z</Author></a>",
                "z", {}, {}, {}, TaskFrequency::unknown()},
        XmlCase{"CommentAndCdataIgnored",
                "<a><Author><!-- no --><![CDATA[raw]]></Author><Date>d</Date></a>", {}, "d", {}, {},
                TaskFrequency::unknown()},
        XmlCase{"TextOutsideCaptureIgnored", "<a>loose<Author></Author>after<Date>d</Date></a>",
                {}, "d", {}, {}, TaskFrequency::unknown()},
        XmlCase{"AttributesWithAngles",
                R"(<a note="x>y/" b='1'><Author id="2">Me</Author><BootTrigger id="/>"/></a>)", "Me",
                {}, {}, {}, TaskFrequency::at_startup()},
        XmlCase{"MismatchKeepsGathered",
                "<a><Author>Kept</Author><LogonTrigger></BootTrigger><Date>lost</Date></a>", "Kept",
                {}, {}, {}, TaskFrequency::at_logon(), true},
        XmlCase{"StrayEndTag", "</a><Author>x</Author>", {}, {}, {}, {}, TaskFrequency::unknown(),
                true},
        XmlCase{"UnclosedTag", "<a><Author>x</Author><Date", "x", {}, {}, {},
                TaskFrequency::unknown(), true},
        XmlCase{"Truncated", "<a><BootTrigger/><Author>x", "x", {}, {}, {},
                TaskFrequency::at_startup(), true},
        XmlCase{"InvalidUtf8Ignored", "<a><Author>\xFF\xFE</Author><Author>ok</Author></a>", "ok",
                {}, {}, {}, TaskFrequency::unknown()}),
    [](const auto& info) { return info.param.name; });

TEST(TaskXml, FallBackPairsComeFromTheSameRead) {
  const std::string xml =
      "<Task><Author>A</Author><Date>D</Date><LastRunTime>L</LastRunTime>"
      "<NextRunTime>N</NextRunTime></Task>";
  EXPECT_EQ(task_xml_author_and_date(xml), std::make_pair(Opt("A"), Opt("D")));
  EXPECT_EQ(task_xml_run_times(xml), std::make_pair(Opt("L"), Opt("N")));
}

TEST(TaskXml, TextsNotWantedAreLeftOutAndTheTriggersStillRead) {
  const std::string xml =
      "<Task><Author>A</Author><Date>D</Date><LastRunTime>L</LastRunTime>"
      "<NextRunTime>N</NextRunTime><Triggers><LogonTrigger/></Triggers></Task>";
  const TaskXmlInfo info = parse_task_xml(
      xml, TaskXmlWants{.author = false, .date = true, .last_run_time = false, .next_run_time = true});
  EXPECT_EQ(info.author, std::nullopt);
  EXPECT_EQ(info.date, Opt("D"));
  EXPECT_EQ(info.last_run_time, std::nullopt);
  EXPECT_EQ(info.next_run_time, Opt("N"));
  EXPECT_EQ(info.triggers, std::vector<TaskFrequency>{TaskFrequency::at_logon()});
}

TEST(TaskXml, AddTriggerFrequencyDropsEqualValues) {
  std::vector<TaskFrequency> list;
  add_trigger_frequency(list, TaskFrequency::other("a"));
  add_trigger_frequency(list, TaskFrequency::other("a"));
  add_trigger_frequency(list, TaskFrequency::other("b"));
  add_trigger_frequency(list, TaskFrequency::daily());
  add_trigger_frequency(list, TaskFrequency::daily());
  EXPECT_EQ(list, (std::vector<TaskFrequency>{TaskFrequency::other("a"), TaskFrequency::other("b"),
                                               TaskFrequency::daily()}));
}

TEST(XmlReader, ReportsEmptyElementsAndTrimmedText) {
  XmlReader reader("<a:b x='1'>  hi  <c/>\n</a:b>");
  std::vector<std::pair<XmlEvent::Kind, std::string>> seen;
  for (;;) {
    auto e = reader.next();
    ASSERT_TRUE(e.has_value()) << e.error().display();
    if (e->kind == XmlEvent::Kind::kEndOfDocument) break;
    seen.emplace_back(e->kind, std::string(e->text));
  }
  using K = XmlEvent::Kind;
  EXPECT_EQ(seen, (std::vector<std::pair<K, std::string>>{
                      {K::kStart, "a:b"}, {K::kText, "hi"}, {K::kEmpty, "c"}, {K::kEnd, "a:b"}}));
  EXPECT_EQ(xml_local_name("a:b:c"), "b:c");
  EXPECT_EQ(xml_local_name("plain"), "plain");
}

struct RunTimeCase {
  double value;
  Opt text;
};

TEST(TaskRunTime, FormatsOleDatesAsClockReadings) {
  const RunTimeCase cases[] = {
      {0.0, {}},
      {-1.0, {}},
      {std::numeric_limits<double>::quiet_NaN(), {}},
      {25569.5, "1970-01-01 12:00"},
      {25569.0, "1970-01-01 00:00"},
      {45356.588194444445, "2024-03-05 14:07"},
      {1.25, "1899-12-31 06:00"},
      {45356.99999, "2024-03-05 23:59"},
      // 23:30:00 as a double lies just below it; the reading is still 23:30.
      {45423.0 + 84600.0 / 86400.0, "2024-05-11 23:30"},
      {25569.0 + 59.9994 / 86400.0, "1970-01-01 00:00"},
      {2958465.75, "9999-12-31 18:00"},
      // Past year 9999 the year simply grows a place.
      {2958466.0 + 31.5, "10000-02-01 12:00"},
      {1e300, {}},
      {std::numeric_limits<double>::infinity(), {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_task_run_time(c.value), c.text) << c.value;
  }
}

}  // namespace
}  // namespace pelmor::booster
