/*
 * Keeps a list of fault rules and decides for a simulated call whether it fails, waits or runs a
 * test's action first. Rules are checked against the sorted call names when added, and take() then
 * uses the first one that fits both call and subject, in the order of adding. The mutex guards the
 * rules; the names do not change after construction.
 */
#include "core/windows/sim/faults.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/runtime/external_work.hpp"
#include "core/windows/sim/names.hpp"
#include "core/windows/sim/standard_messages.hpp"

namespace pelmor::windows::sim {
namespace {

bool call_matches(std::string_view pattern, std::string_view call) {
  if (pattern == "*") return true;
  // Drops the star but keeps the dot, so registry.* covers registry.open_key and not a facility
  // whose name merely starts with registry.
  if (pattern.ends_with(".*")) return call.starts_with(pattern.substr(0, pattern.size() - 1));
  return pattern == call;
}

bool subject_matches(std::string_view path, std::string_view subject) {
  while (path.ends_with('\\')) path.remove_suffix(1);
  if (path.empty()) return true;
  std::u16string folded_path = fold_name(path);
  std::u16string folded_subject = fold_name(subject);
  if (folded_subject == folded_path) return true;
  // The backslash test keeps HKLM\A from matching HKLM\AB, while HKLM\A\B matches.
  return folded_subject.size() > folded_path.size() && folded_subject.starts_with(folded_path) &&
         folded_subject[folded_path.size()] == u'\\';
}

}  // namespace

Faults::Faults(std::vector<std::string_view> calls) : calls_(std::move(calls)) {
  // take() finds names by binary search, which needs this order.
  std::ranges::sort(calls_);
}

bool Faults::known(std::string_view pattern) const {
  return std::ranges::any_of(calls_,
                             [&](std::string_view call) { return call_matches(pattern, call); });
}

base::Result<void, std::string> Faults::add(FaultRule rule) {
  if (!known(rule.call)) {
    return base::Unexpected("no simulated call is named `" + rule.call +
                            "` (calls are \"<facility>.<operation>\", \"<facility>.*\" or \"*\"; "
                            "see each facility's kFaultCalls)");
  }
  if (rule.times && *rule.times == 0) return {};  // spent before it starts
  std::lock_guard lock(mutex_);
  rules_.push_back(std::move(rule));
  return {};
}

void Faults::clear() {
  std::lock_guard lock(mutex_);
  rules_.clear();
}

std::optional<WindowsError> Faults::take(std::string_view call, std::string_view subject) {
  if (!std::ranges::binary_search(calls_, call)) {
    // A facility asked about a call it does not list: rules for it could never be added.
    std::fprintf(stderr,
                 "pelmor: simulated call `%.*s` is missing from its facility's kFaultCalls\n",
                 static_cast<int>(call.size()), call.data());
    std::abort();
  }
  std::optional<WindowsError> error;
  std::chrono::nanoseconds hold{0};
  std::function<void()> action;
  {
    std::lock_guard lock(mutex_);
    for (auto it = rules_.begin(); it != rules_.end(); ++it) {
      if (!call_matches(it->call, call) || !subject_matches(it->path, subject)) continue;
      hold = it->hold;
      action = it->action;
      // A rule that only holds or acts lets the call go on afterwards.
      if (it->code != 0 || (hold <= std::chrono::nanoseconds::zero() && !action)) {
        // Code 0 gets here only for a rule with neither hold nor action.
        error = sim_error(it->code);
      }
      // Erasing destroys the rule, hence the copies of hold and action above and the break below.
      if (it->times && --*it->times == 0) rules_.erase(it);
      break;
    }
  }
  // The lock is released by now, so an action may itself call add() or clear().
  if (action) action();
  if (hold > std::chrono::nanoseconds::zero()) runtime::sleep_in_blocking_job(hold);
  return error;
}

}  // namespace pelmor::windows::sim
