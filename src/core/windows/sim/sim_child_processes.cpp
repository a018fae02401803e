/*
 * Plays back scripted programs: paths are folded into map keys, and output, timing and effects are
 * looked up under them. Plain runs block for their scripted time, detached starts are only
 * recorded, and watched starts become entries whose ends are worked out when somebody asks.
 * Scripts must be set before the start that uses them, since a start copies what it needs. One
 * mutex guards all the tables and is released around sleeps and the run effect, while settling
 * watched programs calls the host with it held.
 */
#include "core/windows/sim/sim_child_processes.hpp"

#include <algorithm>

#include "core/runtime/external_work.hpp"

#include "core/windows/sim/names.hpp"
#include "core/windows/sim/standard_messages.hpp"

namespace pelmor::windows::sim {
namespace {

// Carries no data; its type alone is the check. The start and open calls use dynamic_cast to
// accept only this kind of token and answer kErrorInvalidHandle for another.
struct SimShellToken final : UserToken {};

// Holds a plain pointer to its owner and no state of its own, so the SimChildProcesses must
// outlive every handle it gives out.
class SimWatchedProcess final : public WatchedProcess {
 public:
  SimWatchedProcess(SimChildProcesses& owner, std::uint32_t id) : owner_(&owner), id_(id) {}
  std::uint32_t process_id() const override { return id_; }
  base::Result<std::optional<std::int32_t>, WindowsError> exit_code() override {
    // Ends are computed on demand, so without settling first a process whose lifetime has passed
    // would still read as running.
    owner_->settle_watched();
    return owner_->watched_exit_code(id_);
  }

 private:
  SimChildProcesses* owner_;
  std::uint32_t id_;
};

}  // namespace

base::Result<ProcessOutput, WindowsError> SimChildProcesses::run(
    std::string_view program, const std::vector<std::string>& arguments, bool hide_window,
    std::optional<std::chrono::milliseconds> time_limit) {
  // The fault is taken before anything is recorded, so a run failed this way leaves no entry in
  // the list of starts.
  if (auto fault = faults_->take("child_processes.run", program)) return base::Unexpected(*fault);
  ProcessOutput output;
  Timing timing;
  std::size_t started = 0;
  {
    std::lock_guard lock(mutex_);
    const std::u16string key = fold_name(program);
    auto it = scripts_.find(key);
    if (it == scripts_.end()) return base::Unexpected(sim_error(kErrorFileNotFound));
    // The index is kept because the lock is dropped during the sleep, when other starts may be
    // appended; the time-limit branch needs this run's own entry.
    started = starts_.size();
    starts_.push_back(Start{std::string(program), arguments, hide_window, false, false});
    output = it->second.second;
    if (auto answers = argument_scripts_.find(key); answers != argument_scripts_.end()) {
      for (const auto& [listed, answer] : answers->second.second) {
        if (listed == arguments) output = answer;
      }
    }
    // An exact argument match replaces the program's general timing as a whole. With a general
    // duration of 5 s and an exact entry of 0 ms, that run does not wait at all.
    if (auto own = timings_.find({key, arguments}); own != timings_.end()) {
      timing = own->second.second;
    } else if (auto general = timings_.find({key, std::nullopt}); general != timings_.end()) {
      timing = general->second.second;
    }
  }
  // The comparison is strict: with a limit of 500 ms, a 500 ms run completes, while a 501 ms run
  // sleeps 500 ms and then fails with kErrorWaitTimeout.
  if (timing.hangs || (time_limit && timing.duration > *time_limit)) {
    if (!time_limit) {
      // A hang with nobody to end it: the caller waits for ever, as it would for a real one.
      for (;;) runtime::sleep_in_blocking_job(std::chrono::hours(24 * 365));
    }
    runtime::sleep_in_blocking_job(*time_limit);
    std::lock_guard lock(mutex_);
    starts_[started].ended_by_limit = true;
    return base::Unexpected(sim_error(kErrorWaitTimeout));
  }
  if (timing.duration > std::chrono::milliseconds(0)) runtime::sleep_in_blocking_job(timing.duration);
  if (output.exit_code == 0) {
    RunEffect effect;
    {
      // The effect is copied out and called unlocked, so it may itself call back into this object;
      // the mutex is not recursive.
      std::lock_guard lock(mutex_);
      effect = run_effect_;
    }
    if (effect) effect(program, arguments);
  }
  return output;
}

// The effect is read after a run's sleep, so a run already waiting uses the one set here.
void SimChildProcesses::set_run_effect(RunEffect effect) {
  std::lock_guard lock(mutex_);
  run_effect_ = std::move(effect);
}

void SimChildProcesses::script_timing(std::string_view path, Timing timing,
                                      std::optional<std::vector<std::string>> arguments) {
  std::lock_guard lock(mutex_);
  auto& entry = timings_[{fold_name(path), std::move(arguments)}];
  // The first spelling of the path is kept for listing; later spellings that fold to the same key
  // change only the timing.
  if (entry.first.empty()) entry.first = std::string(path);
  entry.second = timing;
}

std::vector<std::tuple<std::string, std::optional<std::vector<std::string>>,
                       SimChildProcesses::Timing>>
SimChildProcesses::timings() const {
  std::lock_guard lock(mutex_);
  std::vector<std::tuple<std::string, std::optional<std::vector<std::string>>, Timing>> list;
  for (const auto& [key, entry] : timings_) list.emplace_back(entry.first, key.second, entry.second);
  return list;
}

void SimChildProcesses::clear_starts() {
  std::lock_guard lock(mutex_);
  starts_.clear();
}

void SimChildProcesses::script_for_arguments(std::string_view path,
                                             std::vector<std::string> arguments,
                                             ProcessOutput output) {
  std::lock_guard lock(mutex_);
  auto& entry = argument_scripts_[fold_name(path)];
  if (entry.first.empty()) entry.first = std::string(path);
  // Replacing an equal argument list keeps the lists unique, so the lookups, which scan without
  // stopping, find at most one answer.
  for (auto& [listed, answer] : entry.second) {
    if (listed == arguments) {
      answer = std::move(output);
      return;
    }
  }
  entry.second.emplace_back(std::move(arguments), std::move(output));
}

std::map<std::string, std::vector<std::pair<std::vector<std::string>, ProcessOutput>>>
SimChildProcesses::argument_scripts() const {
  std::lock_guard lock(mutex_);
  std::map<std::string, std::vector<std::pair<std::vector<std::string>, ProcessOutput>>> out;
  for (const auto& [key, entry] : argument_scripts_) out[entry.first] = entry.second;
  return out;
}

base::Result<std::unique_ptr<UserToken>, WindowsError> SimChildProcesses::shell_user_token() {
  if (auto fault = faults_->take("child_processes.shell_token", "")) {
    return base::Unexpected(*fault);
  }
  if (!shell_running()) {
    return base::Unexpected(layer_error(kEFail, "No desktop shell is running"));
  }
  return std::unique_ptr<UserToken>(std::make_unique<SimShellToken>());
}

base::Result<void, WindowsError> SimChildProcesses::start_detached(
    std::string_view program, const std::vector<std::string>& arguments, const UserToken* as_user) {
  if (auto fault = faults_->take("child_processes.start", program)) {
    return base::Unexpected(*fault);
  }
  // A null token is allowed and means no user switch; a token that is given must be the simulated
  // shell's.
  if (as_user != nullptr && dynamic_cast<const SimShellToken*>(as_user) == nullptr) {
    return base::Unexpected(sim_error(kErrorInvalidHandle));
  }
  std::lock_guard lock(mutex_);
  const std::u16string folded = fold_name(program);
  const bool under_allowed_folder =
      std::any_of(start_folders_.begin(), start_folders_.end(), [&folded](const auto& folder) {
        // The length test keeps the index in range, and the separator test stops look-alike
        // siblings: for folder C:\Temp, C:\Temp\a.exe matches, but C:\Temp2\a.exe and C:\Temp
        // itself do not.
        return folded.size() > folder.size() && folded.starts_with(folder) &&
               folded[folder.size()] == u'\\';
      });
  if (!scripts_.contains(folded) && !under_allowed_folder) {
    return base::Unexpected(sim_error(kErrorFileNotFound));
  }
  // Only the record is made: scripted output, timing and the run effect play no part in a detached
  // start.
  starts_.push_back(Start{std::string(program), arguments, true, true, as_user != nullptr});
  return {};
}

base::Result<void, WindowsError> SimChildProcesses::start_detached_verbatim(
    std::string_view program, std::string_view argument_text, const UserToken* as_user) {
  // The whole text travels as one argument, so fault, token and path checks are shared with
  // start_detached.
  if (auto started = start_detached(program, {std::string(argument_text)}, as_user); !started) {
    return started;
  }
  std::lock_guard lock(mutex_);
  starts_.back().verbatim = true;
  return {};
}

base::Result<void, WindowsError> SimChildProcesses::shell_open(std::string_view target,
                                                               const UserToken& as_user) {
  if (auto fault = faults_->take("child_processes.shell_open", target)) {
    return base::Unexpected(*fault);
  }
  if (dynamic_cast<const SimShellToken*>(&as_user) == nullptr) {
    return base::Unexpected(sim_error(kErrorInvalidHandle));
  }
  std::lock_guard lock(mutex_);
  shell_opens_.emplace_back(target);
  return {};
}

std::vector<std::string> SimChildProcesses::shell_opens() const {
  std::lock_guard lock(mutex_);
  return shell_opens_;
}

void SimChildProcesses::allow_starts_under(std::string_view folder) {
  std::lock_guard lock(mutex_);
  start_folders_.push_back(fold_name(folder));
}

void SimChildProcesses::script(std::string_view path, ProcessOutput output) {
  std::lock_guard lock(mutex_);
  // Unlike the argument and timing scripts, a repeated call replaces the stored spelling as well
  // as the output.
  scripts_[fold_name(path)] = {std::string(path), std::move(output)};
}

std::map<std::string, ProcessOutput> SimChildProcesses::scripts() const {
  std::lock_guard lock(mutex_);
  std::map<std::string, ProcessOutput> list;
  for (const auto& [key, value] : scripts_) list.emplace(value.first, value.second);
  return list;
}

void SimChildProcesses::set_shell_running(bool running) {
  std::lock_guard lock(mutex_);
  shell_running_ = running;
}

bool SimChildProcesses::shell_running() const {
  std::lock_guard lock(mutex_);
  return shell_running_;
}

std::vector<SimChildProcesses::Start> SimChildProcesses::starts() const {
  std::lock_guard lock(mutex_);
  return starts_;
}

base::Result<std::unique_ptr<WatchedProcess>, WindowsError> SimChildProcesses::start_watched(
    const WatchedStart& start) {
  if (auto fault = faults_->take("child_processes.start", start.program)) {
    return base::Unexpected(*fault);
  }
  if (start.as_user != nullptr && dynamic_cast<const SimShellToken*>(start.as_user) == nullptr) {
    return base::Unexpected(sim_error(kErrorInvalidHandle));
  }
  const base::MonoTime now = runtime::current_clock().mono_now();
  WatchedHost host;
  WatchedRun run;
  std::string exe;
  {
    std::lock_guard lock(mutex_);
    const std::u16string key = fold_name(start.program);
    auto it = scripts_.find(key);
    if (it == scripts_.end()) return base::Unexpected(sim_error(kErrorFileNotFound));
    std::vector<std::string> arguments;
    // A null list means the arguments came as one verbatim text. Such a start uses only the
    // program's general exit code and timing, because argument scripts are matched against lists.
    const auto* list = std::get_if<std::vector<std::string>>(&start.arguments);
    if (list != nullptr) {
      arguments = *list;
    } else {
      arguments = {std::get<std::string>(start.arguments)};
    }
    Start record{start.program, arguments, false, false, start.as_user != nullptr};
    record.verbatim = list == nullptr;
    record.watched = true;
    record.working_directory = start.working_directory;
    record.inherited_input = start.inherit_standard_input;
    starts_.push_back(std::move(record));
    run.exit_code = it->second.second.exit_code;
    Timing timing;
    if (auto general = timings_.find({key, std::nullopt}); general != timings_.end()) {
      timing = general->second.second;
    }
    if (list != nullptr) {
      if (auto answers = argument_scripts_.find(key); answers != argument_scripts_.end()) {
        for (const auto& [listed, answer] : answers->second.second) {
          if (listed == *list) run.exit_code = answer.exit_code;
        }
      }
      if (auto own = timings_.find({key, *list}); own != timings_.end()) {
        timing = own->second.second;
      }
    }
    // A hang leaves the lifetime empty, which settle_watched takes as a run that does not end by
    // itself.
    if (!timing.hangs) run.lifetime = timing.duration;
    if (auto effects = watched_effects_.find(key); effects != watched_effects_.end()) {
      run.effects = effects->second.second;
    }
    // Copied so that add_process can be called after the lock is released.
    host = watched_host_;
    // The process table name is the part after the last separator of either kind:
    // C:\Tools\setup.exe gives setup.exe, and a bare name is used whole.
    const std::size_t slash = start.program.find_last_of("\\/");
    exe = slash == std::string::npos ? start.program : start.program.substr(slash + 1);
  }
  run.started = now;
  run.process_id = host.add_process ? host.add_process(exe, 0, start.program) : 0;
  const std::uint32_t id = run.process_id;
  {
    std::lock_guard lock(mutex_);
    watched_runs_.push_back(std::move(run));
  }
  return std::unique_ptr<WatchedProcess>(std::make_unique<SimWatchedProcess>(*this, id));
}

// Moves each run through two stages: its own end, then the end of its hand-off copy if it has one.
// The ended and done flags make each step happen once, however often this is called. The host's
// callbacks run with the mutex held, so they must not call back into this object.
void SimChildProcesses::settle_watched() {
  const base::MonoTime now = runtime::current_clock().mono_now();
  std::lock_guard lock(mutex_);
  for (WatchedRun& run : watched_runs_) {
    if (run.done || !run.lifetime) continue;
    if (!run.ended) {
      const base::MonoTime end = run.started + *run.lifetime;
      if (now < end) continue;
      run.ended = true;
      if (watched_host_.remove_process) watched_host_.remove_process(run.process_id);
      if (run.effects.hand_off && watched_host_.add_process) {
        const HandOff& copy = *run.effects.hand_off;
        run.hand_off_id = watched_host_.add_process(copy.exe, run.process_id, copy.image);
        // The copy starts at the scheduled end, not at the time of this call, so late settling
        // does not stretch it. With lifetimes of 2 s and 3 s and a first call 10 s after the
        // start, both stages finish in this one pass.
        run.hand_off_started = end;
      } else {
        run.done = true;
        // With no copy to wait for, the files and keys go at once; otherwise they stay until the
        // copy has ended too.
        if (watched_host_.remove_items) watched_host_.remove_items(run.effects);
        continue;
      }
    }
    if (now < run.hand_off_started + run.effects.hand_off->lifetime) continue;
    run.done = true;
    if (watched_host_.remove_process) watched_host_.remove_process(run.hand_off_id);
    if (watched_host_.remove_items) watched_host_.remove_items(run.effects);
  }
}

std::optional<std::int32_t> SimChildProcesses::watched_exit_code(std::uint32_t process_id) {
  std::lock_guard lock(mutex_);
  for (const WatchedRun& run : watched_runs_) {
    if (run.process_id == process_id) {
      // Tests ended, not done, so the exit code is available while the hand-off copy still runs.
      // An unknown id gives the same empty answer as a running process.
      return run.ended ? std::optional<std::int32_t>(run.exit_code) : std::nullopt;
    }
  }
  return std::nullopt;
}

// Each start copies the effects into its run, so a change here reaches only later starts.
void SimChildProcesses::script_watched(std::string_view path, WatchedEffects effects) {
  std::lock_guard lock(mutex_);
  watched_effects_[fold_name(path)] = {std::string(path), std::move(effects)};
}

std::map<std::string, SimChildProcesses::WatchedEffects> SimChildProcesses::watched_scripts()
    const {
  std::lock_guard lock(mutex_);
  std::map<std::string, WatchedEffects> list;
  for (const auto& [key, value] : watched_effects_) list.emplace(value.first, value.second);
  return list;
}

// Runs already under way settle against the host set here, because settle_watched reads it at each
// call.
void SimChildProcesses::set_watched_host(WatchedHost host) {
  std::lock_guard lock(mutex_);
  watched_host_ = std::move(host);
}

}  // namespace pelmor::windows::sim
