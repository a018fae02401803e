#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/base/clock.hpp"
#include "core/windows/child_process.hpp"
#include "core/windows/sim/faults.hpp"

namespace pelmor::windows::sim {

// Simulated programs: each full path answers with a scripted output, and every start is recorded,
// so tests see exactly what would have been run. A path with no script does not exist (2). The
// desktop shell runs unless told otherwise. A run may be scripted to take a while or to hang: it
// then blocks for that long on the clock of the runtime whose blocking job runs it (a test's
// virtual clock moves through it), and a time limit it outlasts ends it with kErrorWaitTimeout
// once the limit has passed.
//
// A watched start (start_watched) joins the process table as a process of its own, named after the
// program's file name with the program as its image, and lives as long as the program's timing
// says on the clock of the runtime that reads it (a hang lives until ended), then leaves the
// table with its script's exit code. A program may hand off as it ends: a copy (its own name,
// image and lifetime, the ended program as its parent) joins the table and runs on; and it may
// remove files (folders with all they hold) and registry keys ("HKLM\..." or "HKCU\...") when
// the last of the two ends.
//
// Fault calls: child_processes.run, child_processes.start (subject: the program's path; also for
// watched starts),
// child_processes.shell_token (no subject), child_processes.shell_open (subject: the target).
class SimChildProcesses final : public ChildProcesses {
 public:
  // The calls fault rules may name.
  static constexpr std::string_view kFaultCalls[] = {
      "child_processes.run", "child_processes.shell_token", "child_processes.start",
      "child_processes.shell_open"};

  struct Start {
    std::string program;
    std::vector<std::string> arguments;
    bool hide_window = false;
    bool detached = false;
    bool as_shell_user = false;
    // Started with its argument text as given (then the one argument holds it).
    bool verbatim = false;
    // Still running when its time limit passed, and ended then.
    bool ended_by_limit = false;
    // Started by start_watched, with its folder and its standard input inherited or not.
    bool watched = false;
    std::optional<std::string> working_directory{};
    bool inherited_input = false;
    friend bool operator==(const Start&, const Start&) = default;
  };

  // How long a run takes before it exits; one that hangs never exits by itself.
  struct Timing {
    std::chrono::milliseconds duration{0};
    bool hangs = false;
    friend bool operator==(const Timing&, const Timing&) = default;
  };

  // What a watched program does as it ends.
  struct HandOff {
    std::string exe;
    std::string image;
    std::chrono::milliseconds lifetime{0};
    friend bool operator==(const HandOff&, const HandOff&) = default;
  };
  struct WatchedEffects {
    std::optional<HandOff> hand_off;
    std::vector<std::string> removes_files;
    std::vector<std::string> removes_keys;
    friend bool operator==(const WatchedEffects&, const WatchedEffects&) = default;
  };
  // How watched programs reach the rest of the machine (SimMachine sets it).
  struct WatchedHost {
    std::function<std::uint32_t(std::string exe, std::uint32_t parent, std::string image)>
        add_process;
    std::function<void(std::uint32_t process_id)> remove_process;
    std::function<void(const WatchedEffects& effects)> remove_items;
  };

  explicit SimChildProcesses(std::shared_ptr<Faults> faults) : faults_(std::move(faults)) {}

  base::Result<ProcessOutput, WindowsError> run(
      std::string_view program, const std::vector<std::string>& arguments, bool hide_window,
      std::optional<std::chrono::milliseconds> time_limit = std::nullopt) override;
  base::Result<std::unique_ptr<UserToken>, WindowsError> shell_user_token() override;
  base::Result<void, WindowsError> start_detached(std::string_view program,
                                                  const std::vector<std::string>& arguments,
                                                  const UserToken* as_user) override;
  base::Result<void, WindowsError> start_detached_verbatim(std::string_view program,
                                                           std::string_view argument_text,
                                                           const UserToken* as_user) override;
  // Every target is opened as the user (and recorded) unless a fault rule says otherwise; a token
  // that is not the simulated shell's is refused (6).
  base::Result<void, WindowsError> shell_open(std::string_view target,
                                              const UserToken& as_user) override;
  base::Result<std::unique_ptr<WatchedProcess>, WindowsError> start_watched(
      const WatchedStart& start) override;

  // What the program at `path` does as a watched program ends.
  void script_watched(std::string_view path, WatchedEffects effects);
  std::map<std::string, WatchedEffects> watched_scripts() const;
  void set_watched_host(WatchedHost host);
  // Ends and hands off the watched programs whose time has come, on the caller's clock.
  void settle_watched();
  // The exit code of a watched program once it has ended.
  std::optional<std::int32_t> watched_exit_code(std::uint32_t process_id);

  // The program at `path` answers every run with `output`.
  void script(std::string_view path, ProcessOutput output);
  // Every program under `folder` (a path prefix ending before a "\\") may be started detached,
  // as a program written there at run time would be (an installer in a folder of a random name).
  void allow_starts_under(std::string_view folder);
  // A run of the program at `path` with exactly `arguments` answers `output` instead of the
  // program's own script (which must exist for the program to start).
  void script_for_arguments(std::string_view path, std::vector<std::string> arguments,
                            ProcessOutput output);
  // Every run of the program at `path` (with exactly `arguments` when given, which goes before the
  // program's own timing) takes `timing`.
  void script_timing(std::string_view path, Timing timing,
                     std::optional<std::vector<std::string>> arguments = std::nullopt);
  // The timings by path as first written; the argument list is nothing for the program's own.
  std::vector<std::tuple<std::string, std::optional<std::vector<std::string>>, Timing>> timings()
      const;
  // The argument answers of every program, by path as first written.
  std::map<std::string, std::vector<std::pair<std::vector<std::string>, ProcessOutput>>>
  argument_scripts() const;
  std::map<std::string, ProcessOutput> scripts() const;
  // Called after every run that ends with exit code 0, with the program's path and arguments:
  // what the program changes on the simulated machine (SimMachine gives netsh.exe its changes
  // to the network configuration). One at a time; a new one replaces the old.
  using RunEffect =
      std::function<void(std::string_view program, const std::vector<std::string>& arguments)>;
  void set_run_effect(RunEffect effect);
  void set_shell_running(bool running);
  bool shell_running() const;
  std::vector<Start> starts() const;
  void clear_starts();
  std::vector<std::string> shell_opens() const;

 private:
  std::shared_ptr<Faults> faults_;
  mutable std::mutex mutex_;
  std::map<std::u16string, std::pair<std::string, ProcessOutput>> scripts_;
  std::map<std::u16string,
           std::pair<std::string, std::vector<std::pair<std::vector<std::string>, ProcessOutput>>>>
      argument_scripts_;
  std::map<std::pair<std::u16string, std::optional<std::vector<std::string>>>,
           std::pair<std::string, Timing>>
      timings_;
  std::vector<Start> starts_;
  std::vector<std::u16string> start_folders_;
  std::vector<std::string> shell_opens_;
  bool shell_running_ = true;
  RunEffect run_effect_;

  struct WatchedRun {
    std::uint32_t process_id = 0;
    base::MonoTime started{};
    std::optional<std::chrono::milliseconds> lifetime;  // none: until ended
    std::int32_t exit_code = 0;
    WatchedEffects effects;
    bool ended = false;
    std::uint32_t hand_off_id = 0;
    base::MonoTime hand_off_started{};
    bool done = false;
  };
  std::map<std::u16string, std::pair<std::string, WatchedEffects>> watched_effects_;
  std::vector<WatchedRun> watched_runs_;
  WatchedHost watched_host_;
};

}  // namespace pelmor::windows::sim
