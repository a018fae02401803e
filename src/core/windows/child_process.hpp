#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/result.hpp"
#include "core/windows/windows_error.hpp"

namespace pelmor::windows {

// What a finished child process left behind.
struct ProcessOutput {
  std::int32_t exit_code = 0;  // the 32-bit exit code read as signed
  std::string stdout_bytes{};
  std::string stderr_bytes{};
  friend bool operator==(const ProcessOutput&, const ProcessOutput&) = default;
};

// The primary token of the signed-in user's desktop shell, for starting a program with that
// user's normal rights rather than the program's elevated ones. Closed when destroyed.
class UserToken {
 public:
  virtual ~UserToken() = default;
};

// A program started to be watched: its process id and, without waiting, whether it has ended.
// Dropping it closes the handles; the program itself runs on.
class WatchedProcess {
 public:
  virtual ~WatchedProcess() = default;
  virtual std::uint32_t process_id() const = 0;
  // WaitForSingleObject with no wait: nothing while the program runs, its exit code (read as
  // signed) once it has ended (GetExitCodeProcess).
  virtual base::Result<std::optional<std::int32_t>, WindowsError> exit_code() = 0;
};

// What start_watched starts: the program (a full path, given as the application name and quoted
// at the head of its command line), its arguments as a list (each quoted) or as a text that
// follows the quoted program exactly as given, and the folder it starts in (the program's own
// when none).
struct WatchedStart {
  std::string program;
  std::variant<std::vector<std::string>, std::string> arguments;
  std::optional<std::string> working_directory;
  // Standard input is this program's own; otherwise the null device, like output and error.
  bool inherit_standard_input = false;
  // Runs with that token (the desktop user's, unelevated) instead of the program's own.
  const UserToken* as_user = nullptr;
};

// Starting other programs. `program` is a full path (the program runs elevated, so a bare name is
// never looked up along the search path); each argument is quoted so that the child's
// CommandLineToArgvW gives it back unchanged. The working folder and the environment are the
// program's own.
class ChildProcesses {
 public:
  virtual ~ChildProcesses() = default;

  // Runs the program to its end: standard input is the null device, standard output and standard
  // error are read at the same time through pipes (a child that fills one pipe while the other is
  // read does not hang), and the child inherits only its own ends of them. `hide_window` adds
  // CREATE_NO_WINDOW. The output is returned whatever the exit code. With a `time_limit`, a child
  // still running when it passes is ended (with every process it started) and the run fails with
  // kErrorWaitTimeout; without one the run waits as long as the child runs.
  virtual base::Result<ProcessOutput, WindowsError> run(
      std::string_view program, const std::vector<std::string>& arguments, bool hide_window,
      std::optional<std::chrono::milliseconds> time_limit = std::nullopt) = 0;
  // The token of the running desktop shell (the process of the shell window); an error when no
  // shell runs.
  virtual base::Result<std::unique_ptr<UserToken>, WindowsError> shell_user_token() = 0;
  // Starts the program and does not wait: standard handles are the null device, CREATE_NO_WINDOW
  // is set and the process and thread handles are closed at once. With `as_user` the program
  // runs with that token instead of the program's own.
  virtual base::Result<void, WindowsError> start_detached(std::string_view program,
                                                          const std::vector<std::string>& arguments,
                                                          const UserToken* as_user) = 0;
  // As start_detached, but `argument_text` follows the quoted program on the command line exactly
  // as given: for a program that reads its command line itself rather than through
  // CommandLineToArgvW (Explorer). The caller answers for the text's quoting.
  virtual base::Result<void, WindowsError> start_detached_verbatim(std::string_view program,
                                                                   std::string_view argument_text,
                                                                   const UserToken* as_user) = 0;
  // Opens `target` (a web address) as the user whose token `as_user` is (shell_user_token), never
  // with this program's own elevated rights: Explorer, from the Windows folder, is started with
  // that token and given the target, and hands it on to that user's own handler for it (the
  // default browser). Nothing is waited for. The target reaches Explorer as one quoted argument,
  // a '"' in it written %22.
  virtual base::Result<void, WindowsError> shell_open(std::string_view target,
                                                      const UserToken& as_user) = 0;
  // Starts the program with windows of its own (no creation flags) and standard output and error
  // on the null device; it inherits no handle but its standard ones. Not waited for.
  virtual base::Result<std::unique_ptr<WatchedProcess>, WindowsError> start_watched(
      const WatchedStart& start) = 0;
};

// The command line a child receives: the program, then each argument, every part quoted with
// quote_command_line_arg and joined by single spaces.
std::string build_child_command_line(std::string_view program,
                                     const std::vector<std::string>& arguments);

}  // namespace pelmor::windows
