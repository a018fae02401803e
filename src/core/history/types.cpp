#include "core/history/types.hpp"

#include <charconv>
#include <string>

#include "core/base/civil_date.hpp"
#include "core/base/rfc3339.hpp"

namespace pelmor::history {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

HistoryTime seconds_or_now(std::int64_t seconds, const base::Clock& clock) {
  if (base::in_calendar_range(seconds)) return HistoryTime::from_unix_seconds(seconds);
  return HistoryTime::from_wall(clock.wall_now());
}

// "+123", "-5", "42": the whole text, within the signed 64-bit range.
std::optional<std::int64_t> signed_seconds(std::string_view text) {
  const bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  // from_chars takes a leading '-' of its own; after a '+' only digits may follow.
  if (text.empty() || (plus && !is_digit(text.front()))) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

HistoryTime HistoryTime::from_wall(base::WallTime time) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  return {std::chrono::sys_seconds(seconds.time_since_epoch()),
          std::chrono::duration_cast<std::chrono::nanoseconds>(time - seconds)};
}

std::optional<HistoryTime> parse_lenient_rfc3339(std::string_view text) {
  // The strict reader takes "YYYY-MM-DDTHH:MM:SS[.f]" followed by "Z" or "+hh:mm"; the other
  // spellings are brought to that form first.
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  constexpr std::size_t kDateTime = 19;  // "YYYY-MM-DDTHH:MM:SS"
  if (text.size() < kDateTime) return std::nullopt;
  std::string strict(text.substr(0, kDateTime));
  if (strict[10] == 't' || strict[10] == ' ') strict[10] = 'T';
  std::size_t pos = kDateTime;
  std::int64_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    const std::size_t first = ++pos;
    while (pos < text.size() && is_digit(text[pos])) ++pos;
    const std::size_t count = pos - first;
    if (count == 0 || count > 9) return std::nullopt;
    strict += '.';
    strict += text.substr(first, count);
    for (std::size_t i = 0; i < 9; ++i)
      nanos = nanos * 10 + (i < count ? text[first + i] - '0' : 0);
  }
  while (pos < text.size() && is_blank(text[pos])) ++pos;
  std::string_view offset = text.substr(pos);
  if (offset.size() == 1 && lower(offset[0]) == 'z') {
    strict += 'Z';
  } else if (offset.size() == 3 && lower(offset[0]) == 'u' && lower(offset[1]) == 't' &&
             lower(offset[2]) == 'c') {
    strict += 'Z';
  } else if ((offset.size() == 5 || offset.size() == 6) && (offset[0] == '+' || offset[0] == '-')) {
    const bool colon = offset.size() == 6;
    if (colon && offset[3] != ':') return std::nullopt;
    const std::string_view hours = offset.substr(1, 2);
    const std::string_view minutes = offset.substr(colon ? 4 : 3, 2);
    strict += offset[0];
    strict += hours;
    strict += ':';
    strict += minutes;
  } else {
    return std::nullopt;
  }
  const auto seconds = base::parse_rfc3339_unix_seconds(strict);
  if (!seconds) return std::nullopt;
  HistoryTime time = HistoryTime::from_unix_seconds(*seconds);
  time.subsecond = std::chrono::nanoseconds(nanos);
  return time;
}

json::Status read_history_timestamp(const json::Input& in, HistoryTime& out,
                                    const base::Clock& clock) {
  switch (in.kind()) {
    case json::Kind::kNegative:
      out = seconds_or_now(in.negative(), clock);
      return {};
    case json::Kind::kUnsigned:
      if (in.unsigned_value() > static_cast<std::uint64_t>(INT64_MAX)) break;
      out = seconds_or_now(static_cast<std::int64_t>(in.unsigned_value()), clock);
      return {};
    case json::Kind::kString: {
      const std::string_view text = in.string();
      if (const auto time = parse_lenient_rfc3339(text)) {
        out = *time;
      } else if (const auto seconds = signed_seconds(text)) {
        out = seconds_or_now(*seconds, clock);
      } else {
        out = HistoryTime::from_wall(clock.wall_now());
      }
      return {};
    }
    default:
      break;
  }
  return json::fail(in.error(std::string(kTimestampFormatError)));
}

}  // namespace pelmor::history
