#include "core/log/filter.hpp"

#include <algorithm>

#include "core/log/format.hpp"

namespace pelmor::log {
namespace {

std::string_view trim(std::string_view text) noexcept {
  constexpr std::string_view kSpace = " \t\r\n";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

bool is_target_char(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == ':' || c == '-' || c == '.';
}

bool valid_target(std::string_view target) noexcept {
  return !target.empty() && std::all_of(target.begin(), target.end(), is_target_char);
}

// `pelmor` covers `pelmor` and `pelmor::x`, but not `pelmorctl`.
bool covers(std::string_view directive, std::string_view target) noexcept {
  if (!target.starts_with(directive)) return false;
  const auto rest = target.substr(directive.size());
  return rest.empty() || rest.starts_with("::");
}

std::string lower_case(std::string_view text) {
  std::string lower(text);
  for (auto& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace

base::Result<Filter, std::string> Filter::parse(std::string_view directives, Level default_level) {
  Filter filter(default_level);
  while (!directives.empty()) {
    const auto comma = directives.find(',');
    const auto item = trim(directives.substr(0, comma));
    directives =
        comma == std::string_view::npos ? std::string_view() : directives.substr(comma + 1);
    if (item.empty()) continue;

    const auto equals = item.find('=');
    if (equals == std::string_view::npos) {
      if (const auto level = parse_level(item)) {
        filter.default_ = *level;
      } else if (valid_target(item)) {
        filter.set(item, Level::trace);
      } else {
        return base::Unexpected(fmt::format("invalid log directive `{}`", item));
      }
      continue;
    }
    const auto target = trim(item.substr(0, equals));
    const auto level_text = trim(item.substr(equals + 1));
    if (!valid_target(target)) {
      return base::Unexpected(
          fmt::format("invalid log target `{}` in directive `{}`", target, item));
    }
    const auto level = parse_level(level_text);
    if (!level) {
      return base::Unexpected(
          fmt::format("invalid log level `{}` in directive `{}`", level_text, item));
    }
    filter.set(target, *level);
  }
  return filter;
}

Filter& Filter::set(std::string_view target, Level level) {
  const auto same = std::find_if(directives_.begin(), directives_.end(),
                                 [&](const Directive& d) { return d.target == target; });
  if (same != directives_.end()) {
    same->level = level;
    return *this;
  }
  const auto place = std::find_if(directives_.begin(), directives_.end(), [&](const Directive& d) {
    return d.target.size() < target.size();
  });
  directives_.insert(place, Directive{std::string(target), level});
  return *this;
}

Level Filter::level_for(std::string_view target) const noexcept {
  for (const auto& directive : directives_) {
    if (covers(directive.target, target)) return directive.level;
  }
  return default_;
}

Level Filter::most_verbose() const noexcept {
  Level most = default_;
  for (const auto& directive : directives_) most = std::min(most, directive.level);
  return most;
}

std::string Filter::to_string() const {
  std::string text = lower_case(level_name(default_));
  for (auto it = directives_.rbegin(); it != directives_.rend(); ++it) {
    fmt::format_to(std::back_inserter(text), ",{}={}", it->target,
                   lower_case(level_name(it->level)));
  }
  return text;
}

}  // namespace pelmor::log
