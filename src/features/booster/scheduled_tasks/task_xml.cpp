#include "features/booster/scheduled_tasks/task_xml.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/base/civil_date.hpp"
#include "core/base/utf.hpp"
#include "core/log/log.hpp"
#include "core/text/xml_reader.hpp"

namespace pelmor::booster {
namespace {

using text::XmlEvent;
using text::XmlReader;
using text::xml_local_name;
using text::xml_unescape;

constexpr std::string_view kTarget = "pelmor::features::booster::scheduled_tasks";

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

enum class Capture { kNone, kAuthor, kDate, kLastRun, kNextRun };

std::string_view capture_name(Capture c) {
  switch (c) {
    case Capture::kAuthor: return "author";
    case Capture::kDate: return "date";
    case Capture::kLastRun: return "lastruntime";
    case Capture::kNextRun: return "nextruntime";
    case Capture::kNone: break;
  }
  return {};
}

// Days since 1970-01-01 to a civil date (H. Hinnant's algorithm).
struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};
Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

std::int64_t saturating_seconds(double value) {
  if (std::isnan(value)) return 0;
  constexpr double kMax = 9223372036854775807.0;
  if (value >= kMax) return std::numeric_limits<std::int64_t>::max();
  if (value <= -kMax) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

}  // namespace

void add_trigger_frequency(std::vector<TaskFrequency>& triggers, TaskFrequency frequency) {
  if (std::find(triggers.begin(), triggers.end(), frequency) == triggers.end()) {
    triggers.push_back(std::move(frequency));
  }
}

void frequency_from_trigger(std::string_view local_name, std::vector<TaskFrequency>& triggers) {
  struct Row {
    std::string_view name;
    TaskFrequency (*make)();
  };
  static constexpr std::array<Row, 10> kRows{{
      {"daily", &TaskFrequency::daily},
      {"weekly", &TaskFrequency::weekly},
      {"monthly", &TaskFrequency::monthly},
      {"monthlydow", &TaskFrequency::monthly},
      {"idletrigger", &TaskFrequency::on_idle},
      {"boottrigger", &TaskFrequency::at_startup},
      {"logontrigger", &TaskFrequency::at_logon},
      {"eventtrigger", &TaskFrequency::on_event},
      {"timetrigger", &TaskFrequency::one_time},
      {"SessionStateChangeTrigger", &TaskFrequency::on_session_change},
  }};
  // Every element of a definition is asked, and most match no row: the lengths rule them out
  // before any byte is compared.
  for (const Row& row : kRows) {
    if (row.name.size() == local_name.size() && ascii_iequals(local_name, row.name)) {
      add_trigger_frequency(triggers, row.make());
      return;
    }
  }
}

TaskXmlInfo parse_task_xml(std::string_view xml) { return parse_task_xml(xml, TaskXmlWants{}); }

TaskXmlInfo parse_task_xml(std::string_view xml, TaskXmlWants wants) {
  TaskXmlInfo info;
  auto wanted = [&wants](Capture c) {
    switch (c) {
      case Capture::kAuthor: return wants.author;
      case Capture::kDate: return wants.date;
      case Capture::kLastRun: return wants.last_run_time;
      case Capture::kNextRun: return wants.next_run_time;
      case Capture::kNone: break;
    }
    return false;
  };
  XmlReader reader(xml);
  Capture capture = Capture::kNone;
  auto field_of = [&](Capture c) -> std::optional<std::string>* {
    switch (c) {
      case Capture::kAuthor: return &info.author;
      case Capture::kDate: return &info.date;
      case Capture::kLastRun: return &info.last_run_time;
      case Capture::kNextRun: return &info.next_run_time;
      case Capture::kNone: break;
    }
    return nullptr;
  };
  for (;;) {
    auto event = reader.next();
    if (!event) {
      PELMOR_LOG_WARN(kTarget, "Failed to parse scheduled task XML",
                      log::field("error", event.error().display()));
      break;
    }
    using Kind = XmlEvent::Kind;
    if (event->kind == Kind::kEndOfDocument) break;
    const std::string_view local = xml_local_name(event->text);
    switch (event->kind) {
      case Kind::kStart: {
        for (Capture c : {Capture::kAuthor, Capture::kDate, Capture::kLastRun, Capture::kNextRun}) {
          if (wanted(c) && !field_of(c)->has_value() && ascii_iequals(local, capture_name(c))) {
            capture = c;
            break;
          }
        }
        frequency_from_trigger(local, info.triggers);
        break;
      }
      case Kind::kEmpty:
        frequency_from_trigger(local, info.triggers);
        break;
      case Kind::kText: {
        std::optional<std::string>* field = field_of(capture);
        if (field == nullptr || field->has_value() || !base::is_valid_utf8(event->text)) break;
        if (auto text = xml_unescape(event->text)) *field = std::move(*text);
        break;
      }
      case Kind::kEnd:
        if (capture != Capture::kNone && ascii_iequals(local, capture_name(capture))) {
          capture = Capture::kNone;
        }
        break;
      default:
        break;
    }
  }
  return info;
}

std::pair<std::optional<std::string>, std::optional<std::string>> task_xml_author_and_date(
    std::string_view xml) {
  TaskXmlInfo info = parse_task_xml(xml);
  return {std::move(info.author), std::move(info.date)};
}

std::pair<std::optional<std::string>, std::optional<std::string>> task_xml_run_times(
    std::string_view xml) {
  TaskXmlInfo info = parse_task_xml(xml);
  return {std::move(info.last_run_time), std::move(info.next_run_time)};
}

TaskFrequency frequency_from_task_xml(std::string_view xml) {
  TaskXmlInfo info = parse_task_xml(xml);
  if (info.triggers.empty()) return TaskFrequency::unknown();
  if (info.triggers.size() == 1) return std::move(info.triggers.front());
  return TaskFrequency::other(std::string(kMultipleTriggers));
}

std::optional<std::string> format_task_run_time(double ole_date) {
  if (!(ole_date > 0)) return std::nullopt;
  // Whole milliseconds first: a clock reading such as 23:30:00 is held as a double a hair
  // below it, and cutting that to seconds would show 23:29.
  const std::int64_t millis = saturating_seconds(std::round((ole_date - 25569.0) * 86400000.0));
  std::int64_t seconds = millis / 1000;
  if (millis % 1000 < 0) --seconds;
  if (!base::in_calendar_range(seconds)) return std::nullopt;
  constexpr std::int64_t kDay = 86400;
  std::int64_t days = seconds / kDay;
  std::int64_t of_day = seconds % kDay;
  if (of_day < 0) {
    of_day += kDay;
    --days;
  }
  const Civil date = civil_from_days(days);
  // "YYYY-MM-DD HH:MM", the year at least four places wide with its sign among them.
  std::string out;
  out.reserve(20);
  std::int64_t year = date.year;
  std::size_t year_places = 4;
  if (year < 0) {
    out += '-';
    year = -year;
    year_places = 3;
  }
  char digits[20];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + year % 10);
    year /= 10;
  } while (year != 0);
  for (std::size_t i = count; i < year_places; ++i) out += '0';
  while (count != 0) out += digits[--count];
  const auto two = [&out](std::int64_t value, char before) {
    out += before;
    out += static_cast<char>('0' + value / 10);
    out += static_cast<char>('0' + value % 10);
  };
  two(date.month, '-');
  two(date.day, '-');
  two(of_day / 3600, ' ');
  two(of_day % 3600 / 60, ':');
  return out;
}

}  // namespace pelmor::booster
