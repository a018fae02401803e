#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/windows/windows_error.hpp"

namespace pelmor::windows {

inline constexpr std::uint32_t kErrorNoMoreFiles = 18;

// One process of a snapshot.
struct ProcessEntry {
  std::uint32_t process_id = 0;
  std::string exe_file{};  // szExeFile: the executable's file name, "explorer.exe"
  // The logon session the process runs in; nullopt when it cannot be read (the process is gone
  // or out of reach).
  std::optional<std::uint32_t> session_id;
  // th32ParentProcessID: the process that started it (which may have ended since).
  std::uint32_t parent_process_id = 0;
  friend bool operator==(const ProcessEntry&, const ProcessEntry&) = default;
};

// Process access rights, as OpenProcess takes them.
inline constexpr std::uint32_t kProcessSetInformation = 0x0200;
inline constexpr std::uint32_t kProcessQueryInformation = 0x0400;
inline constexpr std::uint32_t kProcessQueryLimitedInformation = 0x1000;

// The thread and the process that own a window (GetWindowThreadProcessId).
struct WindowOwner {
  std::uint32_t thread_id = 0;
  std::uint32_t process_id = 0;
  friend bool operator==(const WindowOwner&, const WindowOwner&) = default;
};

// An open process handle, not inheritable; closed when destroyed. Each machine hands out its own
// kind and accepts only those.
class ProcessHandle {
 public:
  virtual ~ProcessHandle() = default;
};

// Where a walk of the process table stopped. The three failing stops are told apart because the
// callers answer them differently: no snapshot at all, a first entry that could not be read (the
// walk looked at nothing), or a later entry that could not be read (the walk saw only part).
enum class ProcessWalkStop : std::uint8_t {
  complete,     // Process32NextW answered ERROR_NO_MORE_FILES
  no_snapshot,  // CreateToolhelp32Snapshot failed
  first_entry,  // Process32FirstW failed
  next_entry,   // Process32NextW failed with anything but ERROR_NO_MORE_FILES
};

// One walk: the entries read, in the snapshot's order, up to the stop, and the system's error for
// the three failing stops (nullopt when complete).
struct ProcessWalk {
  std::vector<ProcessEntry> entries;
  ProcessWalkStop stop = ProcessWalkStop::complete;
  std::optional<WindowsError> error;
};

// The running processes.
class Processes {
 public:
  virtual ~Processes() = default;

  // A moment's picture of every process (CreateToolhelp32Snapshot). No first entry is an empty
  // list; a walk that ends with anything but ERROR_NO_MORE_FILES is that error.
  virtual base::Result<std::vector<ProcessEntry>, WindowsError> snapshot() = 0;
  // The same picture with the place it stopped: every entry read before a failure is kept.
  virtual ProcessWalk walk() = 0;
  // The logon session this program runs in.
  virtual base::Result<std::uint32_t, WindowsError> current_session_id() = 0;
  // This program's own process id (GetCurrentProcessId).
  virtual std::uint32_t current_process_id() = 0;
  // Opens the process with PROCESS_TERMINATE and ends it with `exit_code`.
  virtual base::Result<void, WindowsError> terminate(std::uint32_t process_id,
                                                     std::uint32_t exit_code) = 0;

  // The owner of the foreground window (GetForegroundWindow, GetWindowThreadProcessId); nothing
  // when no window has the foreground. Ids of 0 are handed back as the system gives them.
  virtual base::Result<std::optional<WindowOwner>, WindowsError> foreground_window_owner() = 0;
  // OpenProcess with `access`, handle not inheritable.
  virtual base::Result<std::unique_ptr<ProcessHandle>, WindowsError> open_process(
      std::uint32_t process_id, std::uint32_t access) = 0;
  // GetPriorityClass and SetPriorityClass (0x20 normal, 0x8000 above normal, ...).
  virtual base::Result<std::uint32_t, WindowsError> priority_class(ProcessHandle& process) = 0;
  virtual base::Result<void, WindowsError> set_priority_class(ProcessHandle& process,
                                                              std::uint32_t priority_class) = 0;

  // The full path of a process's image. Nothing when the process cannot be opened for lack of
  // access or because its id is not one to open (5, 87), when the query itself is denied (5), or
  // when it answers no text; any other failure is the error.
  // QueryFullProcessImageNameW (Win32 form) after OpenProcess with PROCESS_QUERY_LIMITED_INFORMATION,
  // PROCESS_QUERY_INFORMATION and PROCESS_VM_READ; the buffer grows past 260 units as needed.
  virtual base::Result<std::optional<std::string>, WindowsError> full_image_name(
      std::uint32_t process_id) = 0;
  // The same through K32GetModuleFileNameExW of the main module, after OpenProcess with
  // PROCESS_QUERY_INFORMATION and PROCESS_VM_READ.
  virtual base::Result<std::optional<std::string>, WindowsError> module_file_name(
      std::uint32_t process_id) = 0;
};

// The text a listing reports for a walk that stopped short: "CreateToolhelp32Snapshot failed: ",
// "Process32FirstW failed: " or "Process32NextW failed: " by the stop, followed by the system's
// text; nothing for a complete walk. Chosen by the stop alone, so each machine's walk reads the
// same.
std::optional<std::string> process_walk_failure_text(const ProcessWalk& walk);

// The whole table from one walk, as the process listings take it: the entries of a complete
// walk; none, and no error, when not even the first entry could be read; otherwise the walk's
// failure text and no partial listing.
base::Result<std::vector<ProcessEntry>, std::string> list_process_table(Processes& processes);

// White space trimmed, ASCII letters lower-cased, one trailing ".exe" removed: "Widgets",
// "widgets.exe" and " WIDGETS.EXE " all give "widgets".
std::string normalize_process_name(std::string_view name);

// Ends (exit code 1) every process of this program's own session whose executable matches `name`
// after normalising both sides, and answers how many it ended. The program runs elevated, so it
// leaves other users' sessions alone. A blank name (or ".exe") ends nothing and asks nothing. The
// first process that cannot be opened or ended stops the walk with its error; those ended before
// stay ended.
base::Result<std::uint32_t, WindowsError> terminate_processes_by_name(Processes& processes,
                                                                      std::string_view name);

}  // namespace pelmor::windows
