#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "core/base/result.hpp"
#include "core/error.hpp"
#include "core/system/autostart_control.hpp"
#include "core/windows/machine.hpp"

// The program's logon task: it starts the program elevated, with "--autostart", when the user
// signs in. Older versions used a per-user Run value instead; every sync removes that.
namespace pelmor::core {

inline constexpr std::string_view kAutostartTaskFolder = "\\pelmor";
inline constexpr std::string_view kAutostartTaskName = "LaunchAtStartup";
inline constexpr std::string_view kAutostartTaskPath = "\\pelmor\\LaunchAtStartup";
inline constexpr std::string_view kAutostartArguments = "--autostart";
inline constexpr std::string_view kLegacyAutostartValue = "pelmor";
inline constexpr std::string_view kRunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kStartupApprovedRunKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// What one registration writes.
struct AutostartTaskSpec {
  std::string executable;         // the running program, full path
  std::string working_directory;  // its folder
  std::string arguments;          // "--autostart"
  std::string user_id;            // "DOMAIN\user", or "user"
  std::string sid;
  std::string folder;  // "\pelmor"
  std::string name;    // "LaunchAtStartup"
};

enum class AutostartTaskState : std::uint8_t { kMissing, kDisabled, kEnabled };

// Why the logon task could not be changed or read. Each kind has its own display text.
class AutostartError {
 public:
  struct Executable {
    std::string text;
  };
  struct User {};
  struct ComApartment {
    std::string text;
  };
  struct TaskSchedulerConnection {
    windows::WindowsError error;
  };
  struct TaskUpdate {
    windows::WindowsError error;
  };
  struct TaskUpdateMessage {
    std::string text;
  };
  struct Windows {
    windows::WindowsError error;
  };
  using Variant = std::variant<Executable, User, ComApartment, TaskSchedulerConnection, TaskUpdate,
                               TaskUpdateMessage, Windows>;

  AutostartError(Variant value) : value_(std::move(value)) {}
  const Variant& value() const { return value_; }
  // "Failed to resolve startup executable: x", "Unable to determine the current Windows user",
  // "Failed to initialize COM apartment: x", "Failed to connect to Task Scheduler: x",
  // "Unable to update autostart task: x", "Windows error: x".
  std::string display() const;
  AppError to_app_error() const { return AppError::operation(display()); }

 private:
  Variant value_;
};

// The definition registered for `spec`: author and description, the interactive principal at
// the highest run level, a logon trigger for the user, the program (by its quoted full path) as
// its one action, and
// settings that let it start on battery power, late after a missed logon, and run without a time
// limit. Everything else keeps the Task Scheduler's defaults.
windows::TaskDefinition autostart_task_definition(const AutostartTaskSpec& spec);

// The program path as the task's action holds it: in double quotes when it has a blank or a
// tab (and is not quoted yet), as it is otherwise.
std::string quote_program_path(std::string_view path);

// The folder of a Windows path ("C:\Program Files\pelmor" for "C:\Program Files\pelmor\x.exe",
// "C:\" for "C:\x.exe"); empty when it has none.
std::string parent_folder(std::string_view path);

// Deletes the value "pelmor" under HKCU\`subkey`, logging when it was there. Never fails: a
// missing key or value is what it wants anyway.
void remove_legacy_autostart_value(windows::Registry& registry, std::string_view subkey);

// The logon task over one machine. Blocking: the Task Scheduler work runs on the machine's
// "windows-sta" worker while the caller waits, so call it on the pool for blocking work.
class AutostartTask final : public AutostartControl {
 public:
  explicit AutostartTask(std::shared_ptr<windows::Machine> machine)
      : machine_(std::move(machine)) {}

  // Registers (true) or deletes (false) the task, then removes the legacy Run values. A failed
  // task change leaves the legacy values for the next sync.
  base::Result<void, AppError> sync_autostart(bool enabled) override;
  base::Result<AutostartTaskState, AppError> query_autostart_task();

 private:
  base::Result<AutostartTaskSpec, AppError> build_spec();

  std::shared_ptr<windows::Machine> machine_;
};

}  // namespace pelmor::core
