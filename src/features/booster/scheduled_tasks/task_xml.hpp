#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "features/booster/scheduled_tasks/models.hpp"

// What a task's XML definition adds to its record: the author, the registration date and the
// run times when the Task Scheduler's own properties are missing, and the frequency from its
// triggers.
namespace pelmor::booster {

struct TaskXmlInfo {
  std::vector<TaskFrequency> triggers;  // distinct, in the order first seen
  std::optional<std::string> author;
  std::optional<std::string> date;
  std::optional<std::string> last_run_time;
  std::optional<std::string> next_run_time;
};

// Never fails: a malformed definition is logged and gives what was read before the fault.
TaskXmlInfo parse_task_xml(std::string_view xml);

// Which of the four texts a reader still needs; the triggers are always read.
struct TaskXmlWants {
  bool author = true;
  bool date = true;
  bool last_run_time = true;
  bool next_run_time = true;
};

// parse_task_xml that leaves out the texts not wanted (they stay empty), so a caller that already
// has them copies none of them out of the document.
TaskXmlInfo parse_task_xml(std::string_view xml, TaskXmlWants wants);

std::pair<std::optional<std::string>, std::optional<std::string>> task_xml_author_and_date(
    std::string_view xml);
std::pair<std::optional<std::string>, std::optional<std::string>> task_xml_run_times(
    std::string_view xml);

// Nothing triggers: unknown; one kind: that one; several kinds: other("multipleTriggers").
TaskFrequency frequency_from_task_xml(std::string_view xml);
// Adds the frequency a trigger element's local name stands for, if it stands for one.
void frequency_from_trigger(std::string_view local_name, std::vector<TaskFrequency>& triggers);
void add_trigger_frequency(std::vector<TaskFrequency>& triggers, TaskFrequency frequency);

// A Task Scheduler run time (an OLE Automation date: days since 1899-12-30, the fraction the
// time of day) as "YYYY-MM-DD HH:MM", the clock reading as it is (to the millisecond, then the
// seconds dropped); nothing for 0 and below, NaN and dates out of the calendar's range.
std::optional<std::string> format_task_run_time(double ole_date);

}  // namespace pelmor::booster
