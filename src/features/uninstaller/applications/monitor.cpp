/*
 * Decides when a launched uninstall has really ended and moves its workflow on. An entry is stored
 * under the process id at launch, or rebuilt from a persisted snapshot, and run_uninstall_monitor
 * then calls check_uninstall_status in a loop. Each check compares a copy of the entry with a
 * fresh process listing, and if need be with a Steam manifest and a grace timer. Entries are
 * shared through UninstallMonitorState, whose methods take its lock for every access. A finished
 * uninstall leads to the leftover scan; an error fails the workflow.
 */
#include "features/uninstaller/applications/monitor.hpp"

#include <algorithm>
#include <utility>

#include "context/context.hpp"
#include "core/base/unicode.hpp"
#include "core/json/value.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "core/runtime/external_work.hpp"
#include "core/runtime/timer.hpp"
#include "core/windows/machine.hpp"
#include "core/windows/path_text.hpp"
#include "features/uninstaller/applications/workflow.hpp"
#include "features/uninstaller/history.hpp"

namespace pelmor::uninstaller {
namespace {

constexpr std::string_view kMonitorLogTarget = "pelmor::uninstaller::monitor";

// `text`, lowered, holds `lowered`: plain ASCII is compared in place, without a lowered copy.
bool contains_lowered(std::string_view text, std::string_view lowered) {
  // Text beyond ASCII needs the general lowering, which the A to Z shift below can't do.
  if (!base::is_ascii(text)) return lowered_text(text).find(lowered) != std::string::npos;
  // Only the characters of text are folded, so the second argument must already be lowered:
  // searching for "Foo" in "foo" would find nothing.
  const auto found = std::ranges::search(text, lowered, [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
  });
  // An empty needle gives an empty range even though it counts as found, hence the second test.
  // This matches what find does on the other path.
  return !found.empty() || lowered.empty();
}

bool monitor_contains(const std::vector<std::uint32_t>& list, std::uint32_t id) {
  return std::ranges::find(list, id) != list.end();
}

// Both fields describe one instant and must change together: the monotonic one drives the grace
// test, the Unix one is what gets persisted. Clearing just one would make a restored entry
// disagree with the live one.
void monitor_clear_timer(UninstallTrackingEntry& entry) {
  entry.no_process_since.reset();
  entry.last_no_process_unix_ms.reset();
}

// Records the outcome of a tracked uninstall in the uninstaller history; the failure text, if
// any.
asio::awaitable<std::optional<std::string>> monitor_record_history(
    commands::AppHandle app, UninstallTrackingEntry entry, std::uint32_t process_id, bool succeeded,
    std::string description, bool timed_out) {
  // The entry comes by value, so its texts stay valid across the co_await even when the tracking
  // has been dropped already. The "reason" key is present for timeouts only.
  json::Value details = json::Value::object();
  details["software_id"] = entry.software_id;
  details["process_id"] = process_id;
  if (timed_out) details["reason"] = "timeout";
  std::optional<json::Value> recorded_details(std::move(details));
  auto recorded = co_await record_uninstaller_history_entry(
      std::move(app), UninstallerActionType::kSoftware, entry.software_name, std::move(description),
      succeeded ? history::ActionStatus::kSuccess : history::ActionStatus::kFailed,
      std::move(recorded_details));
  if (!recorded) co_return recorded.error().display();
  co_return std::nullopt;
}

// One listing that serves a whole check, so its tests all see the same moment. The check refers to
// processes by their place in this vector, so it must not be reordered. The ids must be sorted
// before is_running is called, as that is a binary search.
struct MonitorSnapshot {
  std::vector<RunningProcess> processes;
  // The listed ids, sorted.
  std::vector<std::uint32_t> running;
  bool is_running(std::uint32_t id) const { return std::ranges::binary_search(running, id); }
};

asio::awaitable<base::Result<MonitorSnapshot, std::string>> capture_process_snapshot(
    windows::Machine& machine) {
  windows::Processes& processes = machine.processes();
  const auto list = [&processes] { return list_processes(processes); };
  auto listed = co_await runtime::run_blocking(list);
  // Two layers can fail: the outer one is the blocking job itself, the inner one is the error
  // list_processes returned, which is passed on unchanged.
  if (!listed) {
    co_return base::Unexpected("Failed to capture process snapshot: " + listed.error().message);
  }
  if (!*listed) co_return base::Unexpected(std::move(listed->error()));
  MonitorSnapshot snapshot;
  snapshot.processes = std::move(**listed);
  snapshot.running.reserve(snapshot.processes.size());
  for (const RunningProcess& process : snapshot.processes) {
    snapshot.running.push_back(process.process_id);
  }
  std::ranges::sort(snapshot.running);
  co_return snapshot;
}

}  // namespace

UninstallMonitorState::UninstallMonitorState()
    : entries_(kMonitorLogTarget, "Uninstall process tracking mutex poisoned; recovering state") {}

// The caller gets a copy made under the lock. Later changes don't show in it, so a check works
// throughout with the ids and timer as they stood when it began.
std::optional<UninstallTrackingEntry> UninstallMonitorState::get_tracked_process(
    std::uint32_t process_id) {
  auto guard = entries_.lock();
  auto it = guard->find(process_id);
  if (it == guard->end()) return std::nullopt;
  return it->second;
}

void UninstallMonitorState::cleanup_uninstall_tracking(std::uint32_t process_id) {
  auto guard = entries_.lock();
  // Dropping an id that isn't tracked does nothing and logs nothing, so a repeated cleanup is
  // harmless.
  if (guard->erase(process_id) > 0) {
    PELMOR_LOG_DEBUG(kMonitorLogTarget, "Cleaned up tracking for process {}", process_id);
  }
}

void UninstallMonitorState::reset_no_process_timer(std::uint32_t process_id) {
  auto guard = entries_.lock();
  if (auto it = guard->find(process_id); it != guard->end()) monitor_clear_timer(it->second);
}

// Seeing a related process is a sign of life, so the grace timer is cleared even when the id is
// already listed. An untracked id is ignored; find is used because operator[] would create an
// empty entry.
void UninstallMonitorState::add_related_process(std::uint32_t process_id,
                                                const RunningProcess& process) {
  auto guard = entries_.lock();
  auto it = guard->find(process_id);
  if (it == guard->end()) return;
  monitor_clear_timer(it->second);
  if (!monitor_contains(it->second.related_pids, process.process_id)) {
    it->second.related_pids.push_back(process.process_id);
  }
}

void UninstallMonitorState::add_child_processes(std::uint32_t process_id,
                                                const std::vector<std::uint32_t>& alive) {
  auto guard = entries_.lock();
  auto it = guard->find(process_id);
  if (it == guard->end()) return;
  monitor_clear_timer(it->second);
  for (std::uint32_t id : alive) {
    // The watched process is not its own child. Ids from related_pids may arrive here too, since
    // the caller passes everything alive, and are then listed as children as well.
    if (id == process_id || monitor_contains(it->second.child_pids, id)) continue;
    it->second.child_pids.push_back(id);
  }
}

// True means keep waiting. The first call without a running timer starts it, and later calls
// measure from that instant until a sign of life clears it. An untracked id has nothing to wait
// for and gives false.
bool UninstallMonitorState::check_no_process_grace(std::uint32_t process_id, base::MonoTime now,
                                                   std::int64_t now_unix_ms) {
  auto guard = entries_.lock();
  auto it = guard->find(process_id);
  if (it == guard->end()) return false;
  UninstallTrackingEntry& entry = it->second;
  if (!entry.no_process_since) {
    entry.no_process_since = now;
    entry.last_no_process_unix_ms = now_unix_ms;
    return true;
  }
  // A start that lies after now counts as still waiting, which keeps the subtraction below from
  // going negative.
  if (now < *entry.no_process_since) return true;
  // Whole seconds are compared. If the grace were 5 s, 4.9 s would count as 4 and go on waiting,
  // while 5.0 s would end it.
  const auto whole =
      std::chrono::duration_cast<std::chrono::seconds>(now - *entry.no_process_since);
  return whole < kMonitorGrace;
}

// Replaces whatever was stored under the id, including its process lists and timer, so an id that
// the system has reused inherits nothing from an earlier uninstall.
void UninstallMonitorState::store(std::uint32_t process_id, UninstallTrackingEntry entry) {
  auto guard = entries_.lock();
  (*guard)[process_id] = std::move(entry);
}

std::int64_t unix_ms_now(const base::Clock& clock) {
  const auto since = clock.wall_now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A wall clock set before 1970 gives 0, so callers can rely on a value that isn't negative.
  return ms < 0 ? 0 : ms;
}

// Turns a saved wall time into a point on the monotonic clock by going back the same distance.
// With a wall time of 10,000 ms and a saved 4,000 ms, the result is 6 s before the monotonic now.
// A saved time in the future gives a distance of 0 and therefore now.
base::MonoTime instant_from_unix_ms(const base::Clock& clock, std::int64_t unix_ms) {
  const std::int64_t now_ms = unix_ms_now(clock);
  const base::MonoTime now = clock.mono_now();
  std::int64_t back = 0;
  if (unix_ms < now_ms) back = now_ms - unix_ms;
  const auto step = std::chrono::milliseconds(back);
  // The monotonic clock may read less than the distance, say 2 s against 6 s. The elapsed time
  // can't be expressed then, so counting starts afresh from now.
  if (now.time_since_epoch() < step) return now;
  return now - step;
}

std::optional<std::string> steam_manifest_path(
    std::string_view uninstall_string, const std::optional<std::string>& install_directory) {
  // "(?i)steam://uninstall/(\d+)": the first match and its digits.
  const std::string lowered = base::ascii_lowered(uninstall_string);
  constexpr std::string_view kLink = "steam://uninstall/";
  std::string number;
  for (std::size_t at = lowered.find(kLink); at != std::string::npos;
       at = lowered.find(kLink, at + 1)) {
    std::size_t end = at + kLink.size();
    while (end < lowered.size() && lowered[end] >= '0' && lowered[end] <= '9') ++end;
    // A link without digits is passed over and the search goes on behind its start, so a later
    // complete link can still match.
    if (end > at + kLink.size()) {
      number = lowered.substr(at + kLink.size(), end - at - kLink.size());
      break;
    }
  }
  if (number.empty() || !install_directory) return std::nullopt;
  std::optional<std::string_view> folder = std::string_view(*install_directory);
  while (folder && !folder->empty()) {
    auto name = windows::path_file_name(*folder);
    if (name && base::equals_ascii_lowered(*name, "steamapps")) {
      return windows::path_join(*folder, "appmanifest_" + number + ".acf");
    }
    auto parent = windows::path_parent(*folder);
    // A path that is its own parent would keep the loop going for ever, so it ends the walk.
    if (!parent || *parent == *folder) break;
    folder = parent;
  }
  return std::nullopt;
}

void register_uninstall_process(const commands::AppHandle& app, const ResolvedUninstaller& resolved,
                                const std::optional<std::string>& executable_name,
                                std::uint32_t process_id, const ProcessIdSet& before) {
  UninstallTrackingEntry entry;
  entry.software_id = resolved.software.id;
  entry.software_name = resolved.software.name;
  // The ids that ran before the launch. Later checks use them to rule out processes that can't
  // belong to this uninstall.
  entry.initial_processes = before;
  entry.install_location = resolved.install_directory;
  entry.uninstall_file = executable_name;
  entry.steam_manifest_path =
      steam_manifest_path(resolved.uninstall_string, resolved.install_directory);
  const auto state = app.state().get<UninstallMonitorState>();
  if (!state) {
    PELMOR_LOG_WARN(kMonitorLogTarget,
                    "UninstallMonitorState not initialized; skipping process registration");
    return;
  }
  if (auto machine = app.state().get<windows::Machine>()) {
    // A system or browser process that started meanwhile is never part of the uninstall.
    if (auto listing = list_processes(machine->processes())) {
      // Whatever is new since the launch is taken as a child, whoever its parent is, which also
      // catches helpers whose launcher has already exited. Without a machine or a listing the
      // entry is stored with no children, and later checks have to find them. The listing runs on
      // the calling thread here, not as a blocking job.
      for (const RunningProcess& process : *listing) {
        const std::uint32_t id = process.process_id;
        if (id == process_id || before.contains(id) || is_ignored_process_name(process)) continue;
        if (!monitor_contains(entry.child_pids, id)) entry.child_pids.push_back(id);
      }
    }
  }
  const base::Clock& clock = runtime::current_clock();
  // The start is kept on two clocks: the monotonic one measures the time limit, and the Unix one
  // survives in the persisted snapshot, where a monotonic instant would mean nothing.
  entry.started = clock.mono_now();
  entry.started_at_unix_ms = unix_ms_now(clock);
  std::string children;
  for (std::uint32_t id : entry.child_pids) {
    if (!children.empty()) children += ", ";
    children += std::to_string(id);
  }
  PELMOR_LOG_INFO(kMonitorLogTarget, "Registered uninstall process", log::field("pid", process_id),
                  log::field("software", entry.software_name),
                  log::field("spawned_children", "[" + children + "]"));
  // The entry is moved away, so this must follow the log line that still reads its name.
  state->store(process_id, std::move(entry));
}

void restore_uninstall_tracking(const commands::AppHandle& app, std::uint32_t process_id,
                                const UninstallMonitorSnapshot& snapshot) {
  const auto state = app.state().get<UninstallMonitorState>();
  if (!state) {
    PELMOR_LOG_WARN(kMonitorLogTarget,
                    "UninstallMonitorState not initialized; skipping process restore");
    return;
  }
  PELMOR_LOG_INFO(kMonitorLogTarget,
                  "Restored uninstall process tracking from persisted workflow state",
                  log::field("pid", process_id), log::field("software", snapshot.software_name));
  const base::Clock& clock = runtime::current_clock();
  UninstallTrackingEntry entry;
  entry.software_id = snapshot.software_id;
  entry.software_name = snapshot.software_name;
  entry.initial_processes.insert(snapshot.initial_processes.begin(),
                                 snapshot.initial_processes.end());
  // A blank location would match every process's image: it counts as none.
  if (snapshot.install_location && !base::trim_white_space(*snapshot.install_location).empty()) {
    entry.install_location = snapshot.install_location;
  }
  // The time between saving and restoring counts towards the limit, because the start is placed as
  // far back as the wall clock says.
  entry.started = instant_from_unix_ms(clock, snapshot.started_at_unix_ms);
  entry.started_at_unix_ms = snapshot.started_at_unix_ms;
  entry.child_pids = snapshot.child_pids;
  entry.related_pids = snapshot.related_pids;
  entry.uninstall_file = snapshot.uninstall_file;
  entry.steam_manifest_path = snapshot.steam_manifest_path;
  entry.last_no_process_unix_ms = snapshot.last_no_process_unix_ms;
  // A grace period that was under way goes on from its saved start. With none saved,
  // no_process_since stays empty and the first quiet check starts a new one.
  if (snapshot.last_no_process_unix_ms) {
    entry.no_process_since = instant_from_unix_ms(clock, *snapshot.last_no_process_unix_ms);
  }
  state->store(process_id, std::move(entry));
}

PersistedUninstallWorkflowSnapshot build_persisted_workflow_snapshot(
    const commands::AppHandle& app, const UninstallWorkflowSnapshot& snapshot) {
  // The monitor part is optional: without process info, state or entry the workflow is persisted
  // alone. A restored workflow then has no entry to work from, and its checks look at the watched
  // process alone.
  PersistedUninstallWorkflowSnapshot persisted{snapshot, std::nullopt};
  if (!snapshot.process_info) return persisted;
  const auto state = app.state().get<UninstallMonitorState>();
  if (!state) return persisted;
  const auto entry = state->get_tracked_process(snapshot.process_info->original_process_id);
  if (!entry) return persisted;
  UninstallMonitorSnapshot monitor;
  monitor.software_id = entry->software_id;
  monitor.software_name = entry->software_name;
  monitor.initial_processes.assign(entry->initial_processes.begin(),
                                   entry->initial_processes.end());
  // Sorted so that equal sets are written in the same order, whatever order the set yields.
  std::ranges::sort(monitor.initial_processes);
  monitor.install_location = entry->install_location;
  monitor.started_at_unix_ms = entry->started_at_unix_ms;
  monitor.child_pids = entry->child_pids;
  monitor.related_pids = entry->related_pids;
  monitor.uninstall_file = entry->uninstall_file;
  monitor.steam_manifest_path = entry->steam_manifest_path;
  monitor.last_no_process_unix_ms = entry->last_no_process_unix_ms;
  persisted.monitor_snapshot = std::move(monitor);
  return persisted;
}

// True means finished, false means still going on, and an error means that the workflow should
// fail. The tests run from strong to weak evidence: time limit, live process tree, Steam manifest,
// image in the install directory, name heuristic and last the grace period. Apart from the time
// limit, a hit clears the timer and answers false at once, so the timer measures an unbroken quiet
// stretch.
asio::awaitable<base::Result<bool, std::string>> check_uninstall_status(commands::AppHandle app,
                                                                        std::uint32_t process_id) {
  const auto state = app.state().get<UninstallMonitorState>();
  if (!state) co_return base::Unexpected(std::string("Uninstall monitor state not initialized"));
  const auto machine = app.state().get<windows::Machine>();
  if (!machine) co_return base::Unexpected(std::string("Machine not available"));
  PELMOR_LOG_DEBUG(kMonitorLogTarget, "Checking status of uninstall process: {}", process_id);
  const std::optional<UninstallTrackingEntry> entry = state->get_tracked_process(process_id);
  auto snapshot = co_await capture_process_snapshot(*machine);
  if (!snapshot) co_return base::Unexpected(std::move(snapshot.error()));
  const bool running = snapshot->is_running(process_id);
  // Without an entry there are no children, directory or timer to consult, so the watched process
  // alone decides and no history is written.
  if (!entry) {
    PELMOR_LOG_DEBUG(kMonitorLogTarget, "No tracking information for process {}; running={}",
                     process_id, running);
    co_return !running;
  }
  const base::Clock& clock = runtime::current_clock();
  const base::MonoTime now = clock.mono_now();
  // Tested before the processes are looked at, so an uninstaller that still runs is given up on as
  // well.
  if (now > entry->started + kMonitorTimeLimit) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(now - entry->started).count();
    std::string message = "Uninstallation timed out after " + std::to_string(seconds) + "s for '" +
                          entry->software_name + "'";
    PELMOR_LOG_WARN(kMonitorLogTarget, "{}", message);
    // Tracking ends before the history is written; the local copy still supplies the texts. A
    // failed history write is just logged, and the timeout is returned either way.
    state->cleanup_uninstall_tracking(process_id);
    if (auto failed =
            co_await monitor_record_history(app, *entry, process_id, false, message, true)) {
      PELMOR_LOG_WARN(kMonitorLogTarget, "Failed to log timed out uninstall action: {}", *failed);
    }
    co_return base::Unexpected(std::move(message));
  }

  // The watched process, what belongs to the uninstall so far, and their descendants now.
  std::vector<std::uint32_t> candidates;
  if (running) candidates.push_back(process_id);
  // Recorded ids join whether they still run or not. A helper that has exited can have left
  // children behind, and these are found through its id as their parent.
  candidates.insert(candidates.end(), entry->child_pids.begin(), entry->child_pids.end());
  candidates.insert(candidates.end(), entry->related_pids.begin(), entry->related_pids.end());
  // (parent, place in the listing), sorted: each parent's children in snapshot order, as a walk
  // of the listing would find them.
  std::vector<std::pair<std::uint32_t, std::size_t>> by_parent;
  if (!candidates.empty()) {
    by_parent.reserve(snapshot->processes.size());
    for (std::size_t i = 0; i < snapshot->processes.size(); ++i) {
      by_parent.emplace_back(snapshot->processes[i].parent_process_id, i);
    }
    std::ranges::sort(by_parent);
  }
  // Remembers each id that has been queued. This keeps a process from being walked twice and ends
  // the walk if reused ids make the parent links form a ring.
  ProcessIdSet listed(candidates.begin(), candidates.end());
  // The list grows while it is walked, so it is indexed and the id is copied; an iterator could
  // dangle after a push_back. From {100}, with 200 started by 100 and 300 by 200, the walk adds
  // 200 and then 300.
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const std::uint32_t parent = candidates[i];
    // Place 0 is the smallest second half, so this lands on the parent's first child, or behind
    // where it would be if it has none.
    auto it = std::ranges::lower_bound(by_parent, std::pair<std::uint32_t, std::size_t>(parent, 0));
    for (; it != by_parent.end() && it->first == parent; ++it) {
      const RunningProcess* child = &snapshot->processes[it->second];
      if (is_ignored_process_name(*child)) continue;
      if (!entry->initial_processes.empty() &&
          entry->initial_processes.contains(child->process_id)) {
        continue;
      }
      if (!listed.insert(child->process_id).second) continue;
      candidates.push_back(child->process_id);
    }
  }
  std::vector<std::uint32_t> alive;
  // The candidates may include ids that have exited, so the listing has the last word. Those alive
  // are recorded, which lets the next check follow them even when their parents are gone.
  for (std::uint32_t id : candidates) {
    if (snapshot->is_running(id)) alive.push_back(id);
  }
  if (!alive.empty()) {
    state->add_child_processes(process_id, alive);
    co_return false;
  }

  bool skip_searches = false;
  if (entry->steam_manifest_path) {
    // While the manifest can be read, the uninstall is not done, even with no process of its own
    // left. Once metadata fails, the manifest counts as gone; the two searches below are skipped
    // and just the grace period remains.
    if (machine->file_system().metadata(*entry->steam_manifest_path, windows::LinkMode::follow)) {
      state->reset_no_process_timer(process_id);
      PELMOR_LOG_DEBUG(kMonitorLogTarget,
                       "Steam manifest still exists for {} \u2013 waiting for Steam to finish "
                       "uninstall",
                       entry->software_name);
      co_return false;
    }
    skip_searches = true;
  }
  // Each name lowered once for both searches; a process left out is left out of both.
  std::vector<std::optional<std::string>> names;
  // The names run parallel to the listing: slot i belongs to process i, and an empty slot marks
  // one that both searches pass over. Leaving a slot out would shift all that follow.
  if (!skip_searches) {
    names.reserve(snapshot->processes.size());
    for (const RunningProcess& process : snapshot->processes) {
      if (!entry->initial_processes.empty() &&
          entry->initial_processes.contains(process.process_id)) {
        names.emplace_back();
        continue;
      }
      std::string lowered = lowered_text(process.name);
      if (is_ignored_lowered_name(lowered)) {
        names.emplace_back();
      } else {
        names.emplace_back(std::move(lowered));
      }
    }
  }
  // The blank test is needed here too, because registration stores the directory as it was
  // resolved, without checking it.
  if (!skip_searches && entry->install_location &&
      !base::trim_white_space(*entry->install_location).empty()) {
    const std::string location = lowered_text(*entry->install_location);
    for (std::size_t i = 0; i < snapshot->processes.size(); ++i) {
      const RunningProcess& process = snapshot->processes[i];
      if (!names[i] || !process.image_path) continue;
      if (!contains_lowered(*process.image_path, location)) continue;
      // One hit is enough. The id is recorded as related, so the next check starts from it and
      // picks up its descendants in the walk above.
      state->add_related_process(process_id, process);
      PELMOR_LOG_DEBUG(kMonitorLogTarget, "Found lingering process from install dir: {} ({})",
                       process.name, process.process_id);
      co_return false;
    }
  }
  if (!skip_searches) {
    // The weakest evidence, used when neither the process tree nor the directory gave a hit: a
    // process counts if its lowered name fits the software's name or the uninstall file.
    const LoweredUninstallNames lowered(entry->software_name, entry->uninstall_file);
    for (std::size_t i = 0; i < snapshot->processes.size(); ++i) {
      const RunningProcess& process = snapshot->processes[i];
      if (!names[i]) continue;
      if (monitor_contains(entry->related_pids, process.process_id) ||
          monitor_contains(entry->child_pids, process.process_id)) {
        continue;
      }
      if (!matches_lowered_uninstall_heuristic(*names[i], lowered)) continue;
      state->add_related_process(process_id, process);
      PELMOR_LOG_DEBUG(kMonitorLogTarget,
                       "Heuristic match: treating process {} ({}) as part of uninstallation",
                       process.name, process.process_id);
      co_return false;
    }
  }
  // Nothing points to a running uninstall any more. Without a running timer this call starts one
  // and the answer is false, so success needs a later check; this bridges the gap when one process
  // exits before its successor appears.
  if (state->check_no_process_grace(process_id, now, unix_ms_now(clock))) {
    PELMOR_LOG_DEBUG(kMonitorLogTarget,
                     "No running processes detected for {} \u2013 waiting for grace period",
                     process_id);
    co_return false;
  }
  const std::string description = "Uninstall completed for '" + entry->software_name + "'";
  // Success is reported even if the history can't be written. The entry is dropped last, after the
  // history has been attempted.
  if (auto failed =
          co_await monitor_record_history(app, *entry, process_id, true, description, false)) {
    PELMOR_LOG_WARN(kMonitorLogTarget, "Failed to log uninstall completion: {}", *failed);
  }
  state->cleanup_uninstall_tracking(process_id);
  co_return true;
}

// Follows one job until its uninstall ends, fails or is overtaken. The job id and generation
// identify the run; when they no longer match the current workflow, the loop ends with a plain
// success, since being replaced is not an error and the newer workflow must not be touched.
asio::awaitable<UninstallerResult<void>> run_uninstall_monitor(commands::AppHandle app,
                                                               std::string job_id,
                                                               std::uint64_t generation) {
  const auto workflow = uninstall_workflow_state_of(app);
  // Without a tracking entry the watched process is followed no longer than the time limit
  // either, counted from the start of this run: an id that was reused holds it for ever.
  const base::MonoTime run_started = runtime::current_clock().mono_now();
  bool first = true;
  for (;;) {
    if (!is_workflow_current(app, generation, job_id)) co_return UninstallerResult<void>{};
    // Read afresh in each round, because the stage or the process info may have changed during the
    // last pause or check.
    const std::optional<UninstallWorkflowSnapshot> copy = workflow->current();
    if (!copy || copy->job_id != job_id || copy->stage != UninstallWorkflowStage::kUninstalling) {
      co_return UninstallerResult<void>{};
    }
    if (!copy->process_info) {
      co_return co_await fail_uninstall_workflow(
          app, generation, job_id, "Missing uninstall process state for active workflow");
    }
    // The first check runs at once and the pause comes before later ones. The workflow can change
    // during the sleep, so it is tested again before another check is spent on it.
    if (!first) {
      co_await runtime::sleep_for(kMonitorPause);
      if (!is_workflow_current(app, generation, job_id)) co_return UninstallerResult<void>{};
    }
    first = false;
    const std::uint32_t process_id = copy->process_info->original_process_id;
    const auto tracking = app.state().get<UninstallMonitorState>();
    // A tracked process has its time limit enforced inside check_uninstall_status. This flag
    // reserves the limit below for a process without an entry, so the two don't compete.
    const bool tracked = tracking && tracking->get_tracked_process(process_id).has_value();
    auto status = co_await check_uninstall_status(app, process_id);
    // Any error ends the workflow, a failed process listing as much as a timeout; there is no
    // retry.
    if (!status) {
      co_return co_await fail_uninstall_workflow(app, generation, job_id,
                                                 std::move(status.error()));
    }
    if (!*status) {
      const base::MonoTime now = runtime::current_clock().mono_now();
      if (!tracked && now > run_started + kMonitorTimeLimit) {
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(now - run_started).count();
        std::string message = "Uninstallation timed out after " + std::to_string(seconds) +
                              "s for '" + copy->target.name + "'";
        PELMOR_LOG_WARN(kMonitorLogTarget, "{}", message);
        co_return co_await fail_uninstall_workflow(app, generation, job_id, std::move(message));
      }
      continue;
    }
    break;
  }
  // Finished: on to the leftover search, under one hold with the currency test.
  {
    // The check above took time, so the state is tested and read again under the write lock, which
    // is held until the new stage is persisted. Without it, another change could slip in between
    // and be overwritten by an outdated snapshot.
    const runtime::RwLock::WriteGuard held = co_await workflow->change_lock().write();
    if (!is_workflow_current(app, generation, job_id)) co_return UninstallerResult<void>{};
    std::optional<UninstallWorkflowSnapshot> snapshot = workflow->current();
    if (!snapshot || snapshot->job_id != job_id) co_return UninstallerResult<void>{};
    snapshot->stage = UninstallWorkflowStage::kScanningLeftovers;
    snapshot->status_text = std::string(kStatusScanningLeftovers);
    snapshot->error.reset();
    // The process has ended, so its info goes; a snapshot in the new stage no longer names a
    // process to watch.
    snapshot->process_info.reset();
    auto persisted = co_await persist_uninstall_workflow_locked(app, std::move(snapshot), held);
    if (!persisted) co_return persisted;
  }
  // Started after the scope of the write lock has closed and the new stage is persisted. A failed
  // persist has returned above, so no scan runs for a stage that wasn't recorded.
  spawn_leftover_scan_task(app, job_id, generation, false);
  co_return UninstallerResult<void>{};
}

// The outermost coroutine of the monitor has no caller to take its result, so a failure ends here
// as a log line.
asio::awaitable<void> run_uninstall_monitor_task(commands::AppHandle app, std::string job_id,
                                                 std::uint64_t generation) {
  auto result = co_await run_uninstall_monitor(std::move(app), std::move(job_id), generation);
  if (!result) {
    PELMOR_LOG_WARN(kMonitorLogTarget, "Uninstall monitor loop failed: {}",
                    result.error().display());
  }
}

void spawn_uninstall_monitor(const commands::AppHandle& app, std::string job_id,
                             std::uint64_t generation, const context::TaskSupervisor* supervisor) {
  const auto state = uninstall_workflow_state_of(app);
  runtime::Runtime* runtime = state->runtime();
  // The runtime of the workflow state takes precedence and the application context's is the
  // substitute. With neither, the monitor isn't started, and a warning is all that tells of it.
  if (runtime == nullptr) {
    if (auto context = app.state().get<context::AppContext>()) runtime = &context->runtime();
  }
  if (runtime == nullptr) {
    PELMOR_LOG_WARN(kMonitorLogTarget, "No runtime for the uninstall monitor of {}", job_id);
    return;
  }
  // An asio awaitable doesn't run until it is awaited or spawned, so this merely prepares the
  // body, with its own copies of the app handle and job id. The context function of the same name
  // then takes it over together with the supervisor.
  asio::awaitable<void> body = run_uninstall_monitor_task(app, job_id, generation);
  context::spawn_uninstall_monitor(app, *runtime, supervisor, job_id, std::move(body));
}

}  // namespace pelmor::uninstaller
