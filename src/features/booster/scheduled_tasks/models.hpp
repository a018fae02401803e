#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/json/json.hpp"

// The records of the scheduled-task page: one ScheduledTask for each task the Task Scheduler
// lists, in one JSON form for the reply, the cache and the durable snapshot.
namespace pelmor::booster {

enum class TaskStatus { kEnabled, kDisabled };

inline auto json_enum(std::type_identity<TaskStatus>) {
  using enum TaskStatus;
  return json::string_enum<TaskStatus>(
             "TaskStatus",
             {{kEnabled, "enabled", " Task is active and will run according to its triggers"},
              {kDisabled, "disabled", " Task is inactive and will not run"}})
      .doc(" Represents the enabled status of a scheduled task");
}

enum class TaskSource { kTaskScheduler, kRegistry };

inline auto json_enum(std::type_identity<TaskSource>) {
  using enum TaskSource;
  return json::string_enum<TaskSource>(
             "TaskSource",
             {{kTaskScheduler, "taskScheduler", " Task is defined in the Windows Task Scheduler"},
              {kRegistry, "registry", " Task is defined via Windows Registry (future use)"}})
      .doc(" Indicates where a scheduled task is defined");
}

// How often a task runs: ten plain values and `other` with a text of its own.
struct TaskFrequency {
  template <int N>
  struct Plain {
    friend bool operator==(const Plain&, const Plain&) = default;
  };
  using Daily = Plain<0>;
  using Weekly = Plain<1>;
  using Monthly = Plain<2>;
  using OnIdle = Plain<3>;
  using AtStartup = Plain<4>;
  using AtLogon = Plain<5>;
  using OnEvent = Plain<6>;
  using OneTime = Plain<7>;
  using OnSessionChange = Plain<8>;
  using Unknown = Plain<10>;

  std::variant<Daily, Weekly, Monthly, OnIdle, AtStartup, AtLogon, OnEvent, OneTime,
               OnSessionChange, std::string, Unknown>
      value = Unknown{};

  static TaskFrequency daily() { return {Daily{}}; }
  static TaskFrequency weekly() { return {Weekly{}}; }
  static TaskFrequency monthly() { return {Monthly{}}; }
  static TaskFrequency on_idle() { return {OnIdle{}}; }
  static TaskFrequency at_startup() { return {AtStartup{}}; }
  static TaskFrequency at_logon() { return {AtLogon{}}; }
  static TaskFrequency on_event() { return {OnEvent{}}; }
  static TaskFrequency one_time() { return {OneTime{}}; }
  static TaskFrequency on_session_change() { return {OnSessionChange{}}; }
  static TaskFrequency other(std::string text) { return {std::move(text)}; }
  static TaskFrequency unknown() { return {Unknown{}}; }

  friend bool operator==(const TaskFrequency&, const TaskFrequency&) = default;

  static auto json_enum() {
    return json::tagged_enum(
               "TaskFrequency", &TaskFrequency::value, json::externally_tagged(),
               json::unit_variant("daily").doc(" Task runs once per day"),
               json::unit_variant("weekly").doc(" Task runs on specific days of the week"),
               json::unit_variant("monthly").doc(" Task runs on specific days of the month"),
               json::unit_variant("onIdle").doc(" Task runs when the system is idle"),
               json::unit_variant("atStartup").doc(" Task runs when the system boots"),
               json::unit_variant("atLogon").doc(" Task runs when a user logs on"),
               json::unit_variant("onEvent").doc(" Task runs when a specific event occurs"),
               json::unit_variant("oneTime").doc(" Task runs once at a specific time"),
               json::unit_variant("onSessionChange").doc(" Task runs when session state changes"),
               json::newtype_variant("other").doc(
                   " Task runs on a custom schedule not matching other categories"),
               json::unit_variant("unknown").doc(" Could not determine the task's frequency"))
        .doc(" Represents how frequently a scheduled task runs");
  }
};

// The one text the listing puts into `other`: a task whose triggers are of several kinds.
inline constexpr std::string_view kMultipleTriggers = "multipleTriggers";

struct ScheduledTask {
  std::string id;
  std::string name;
  std::string path;
  std::string description;
  TaskStatus status = TaskStatus::kEnabled;
  std::optional<std::string> last_run;
  std::optional<std::string> next_run;
  std::optional<std::string> publisher;
  bool verified = false;
  TaskFrequency frequency;
  TaskSource source = TaskSource::kTaskScheduler;
  std::optional<std::string> last_run_result;
  std::optional<std::int32_t> last_run_code;
  std::optional<std::string> created;

  friend bool operator==(const ScheduledTask&, const ScheduledTask&) = default;

  static auto json_record() {
    using R = ScheduledTask;
    return json::record(
               "ScheduledTask",
               json::required("id", &R::id).doc(" Unique identifier for the task (full path)"),
               json::required("name", &R::name).doc(" Name of the scheduled task"),
               json::required("path", &R::path).doc(" Directory path where the task is stored"),
               json::required("description", &R::description)
                   .doc(" Description of what the task does"),
               json::required("status", &R::status)
                   .doc(" Current status of the task (enabled/disabled)"),
               json::nullable("lastRun", &R::last_run)
                   .doc(" Last time the task was executed (formatted as string)"),
               json::nullable("nextRun", &R::next_run)
                   .doc(" Next scheduled execution time (formatted as string)"),
               json::nullable("publisher", &R::publisher)
                   .doc(" Author or organization that created the task"),
               json::required("verified", &R::verified)
                   .doc(" Indicates if the task is from a trusted source"),
               json::required("frequency", &R::frequency)
                   .doc(" How often the task is scheduled to run"),
               json::required("source", &R::source)
                   .doc(" Where the task is defined (Task Scheduler or Registry)"),
               json::nullable("lastRunResult", &R::last_run_result)
                   .doc(" Result code from the last execution as text"),
               json::nullable("lastRunCode", &R::last_run_code)
                   .doc(" Numeric result code from the last execution"),
               json::nullable("created", &R::created).doc(" When the task was created"))
        .doc(" Represents a scheduled task in the Windows Task Scheduler or Windows Registry");
  }
};

// The order of task lists: names compared with A-Z folded to a-z and every other byte as it is,
// a prefix before the longer name. The order is negative, 0 or positive as `a` comes before,
// with or after `b`.
int task_name_order(std::string_view a, std::string_view b);
bool task_name_less(std::string_view a, std::string_view b);

// Stable sort by name, so equal names keep the order in which they were listed.
void sort_tasks_by_name(std::vector<ScheduledTask>& tasks);

}  // namespace pelmor::booster
