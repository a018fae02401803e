#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/windows/machine.hpp"
#include "core/windows/sim/faults.hpp"
#include "core/windows/sim/sim_autostart_host.hpp"
#include "core/windows/sim/sim_child_processes.hpp"
#include "core/windows/sim/sim_clipboard.hpp"
#include "core/windows/sim/sim_com_apartment.hpp"
#include "core/windows/sim/sim_environment.hpp"
#include "core/windows/sim/sim_file_dialog.hpp"
#include "core/windows/sim/sim_file_probes.hpp"
#include "core/windows/sim/sim_identity.hpp"
#include "core/windows/sim/sim_known_folders.hpp"
#include "core/windows/sim/sim_processes.hpp"
#include "core/windows/sim/sim_registry.hpp"
#include "core/windows/sim/sim_services.hpp"
#include "core/windows/sim/sim_shortcuts.hpp"
#include "core/windows/sim/sim_task_scheduler.hpp"

namespace pelmor::windows::sim {

// An in-memory machine with Windows semantics, for tests and the developer CLI. Seed it through its
// facilities (machine().registry() and so on), the typed accessors below, or a machine image; make
// its calls fail with fail_next / add_fault.
//
// A machine image is a JSON object with three members, each optional when loading:
//   "registry":      { "HKLM\\SOFTWARE\\X": { "Name": {"type": "REG_SZ", "data": "..."} } }
//   "environment":   { "NAME": "value" }
//   "known_folders": { "RoamingAppData": "C:\\Users\\...\\AppData\\Roaming" }
//   "scheduled_tasks": { "\\Folder\\Task": {"enabled": true, "state": "ready", "author": "...",
//                        "description": "...", "command": "C:\\x.exe", "arguments": "...",
//                        "last_run_time": "2024-01-02T03:04:05", "next_run_time": "...",
//                        "last_task_result": 0} }   (every member optional)
//   "task_folders":    [ "\\Empty\\Folder" ]
//   "shortcuts":       { "C:\\...\\x.lnk": "C:\\target.exe" }   ("" for a link without a path)
//   "program":         { "executable": "C:\\...\\pelmor.exe" }   (its user is the "identity")
//   "file_dialog":     [ ["C:\\chosen.txt"], null ]   (the scripted user's answers; null cancels)
// Registry values: REG_SZ and REG_EXPAND_SZ take a string, REG_MULTI_SZ an array of strings,
// REG_DWORD and REG_QWORD a non-negative integer, REG_BINARY and REG_NONE a hex string; any type
// (also a number for a private type) may give its stored bytes as {"hex": "..."} instead of "data".
// A key without values is {}. dump_image writes the same form: every key that has values or no
// subkeys, in registry order, and "hex" for data that its type's form would not reproduce exactly.
// The sections of the services, processes, token, clipboard, file probes and child processes are
// described in platform_image.hpp.
class SimMachine {
 public:
  SimMachine();

  static base::Result<SimMachine, std::string> from_image(std::string_view json_text);
  static base::Result<SimMachine, std::string> from_image_file(const std::filesystem::path& file);
  // The machine as an image: two-space indented, one registry value per line, ending in a newline.
  std::string dump_image() const;

  Machine& machine() { return machine_; }
  SimRegistry& registry() { return *registry_; }
  SimEnvironment& environment() { return *environment_; }
  SimKnownFolders& known_folders() { return *known_folders_; }
  SimServices& services() { return *services_; }
  SimProcesses& processes() { return *processes_; }
  SimIdentity& identity() { return *identity_; }
  SimClipboard& clipboard() { return *clipboard_; }
  SimFileProbes& file_probes() { return *file_probes_; }
  SimChildProcesses& child_processes() { return *child_processes_; }
  SimComApartments& com_apartments() { return *com_apartments_; }
  SimTaskScheduler& task_scheduler() { return *task_scheduler_; }
  SimShortcuts& shortcuts() { return *shortcuts_; }
  SimFileDialog& file_dialog() { return *file_dialog_; }
  SimAutostartHost& autostart_host() { return *autostart_host_; }

  // The next call named `call` (any subject) fails with `code`.
  void fail_next(std::string call, std::uint32_t code);
  void add_fault(FaultRule rule) { faults_->add(std::move(rule)); }
  void clear_faults() { faults_->clear(); }

 private:
  std::shared_ptr<Faults> faults_;
  // Owned by machine_; kept here for the simulation's own accessors.
  SimRegistry* registry_ = nullptr;
  SimEnvironment* environment_ = nullptr;
  SimKnownFolders* known_folders_ = nullptr;
  SimServices* services_ = nullptr;
  SimProcesses* processes_ = nullptr;
  SimIdentity* identity_ = nullptr;
  SimClipboard* clipboard_ = nullptr;
  SimFileProbes* file_probes_ = nullptr;
  SimChildProcesses* child_processes_ = nullptr;
  SimComApartments* com_apartments_ = nullptr;
  SimTaskScheduler* task_scheduler_ = nullptr;
  SimShortcuts* shortcuts_ = nullptr;
  SimFileDialog* file_dialog_ = nullptr;
  SimAutostartHost* autostart_host_ = nullptr;
  Machine machine_;
};

}  // namespace pelmor::windows::sim
