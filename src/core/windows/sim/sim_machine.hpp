#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/windows/machine.hpp"
#include "core/windows/sim/faults.hpp"
#include "core/windows/sim/sim_adlx.hpp"
#include "core/windows/sim/sim_autostart_host.hpp"
#include "core/windows/sim/sim_child_processes.hpp"
#include "core/windows/sim/sim_clipboard.hpp"
#include "core/windows/sim/sim_data_protection.hpp"
#include "core/windows/sim/sim_installer_launch.hpp"
#include "core/windows/sim/sim_local_pipes.hpp"
#include "core/windows/sim/sim_windows_installer.hpp"
#include "core/windows/sim/sim_single_instance.hpp"
#include "core/windows/sim/sim_com_apartment.hpp"
#include "core/windows/sim/sim_displays.hpp"
#include "core/windows/sim/sim_environment.hpp"
#include "core/windows/sim/sim_event_log_channels.hpp"
#include "core/windows/sim/sim_file_dialog.hpp"
#include "core/windows/sim/sim_file_probes.hpp"
#include "core/windows/sim/sim_file_system.hpp"
#include "core/windows/sim/sim_file_tree.hpp"
#include "core/windows/sim/sim_file_versions.hpp"
#include "core/windows/sim/sim_firmware_tables.hpp"
#include "core/windows/sim/sim_identity.hpp"
#include "core/windows/sim/sim_known_folders.hpp"
#include "core/windows/sim/sim_power_schemes.hpp"
#include "core/windows/sim/sim_network_interfaces.hpp"
#include "core/windows/sim/sim_nvml.hpp"
#include "core/windows/sim/sim_performance_counters.hpp"
#include "core/windows/sim/sim_graphics_adapters.hpp"
#include "core/windows/sim/sim_processes.hpp"
#include "core/windows/sim/sim_protected_records.hpp"
#include "core/windows/sim/sim_registry.hpp"
#include "core/windows/sim/sim_services.hpp"
#include "core/windows/sim/sim_shell.hpp"
#include "core/windows/sim/sim_shortcuts.hpp"
#include "core/windows/sim/sim_system_info.hpp"
#include "core/windows/sim/sim_task_scheduler.hpp"
#include "core/windows/sim/sim_storage_devices.hpp"
#include "core/windows/sim/sim_store_packages.hpp"
#include "core/windows/sim/sim_task_scheduler.hpp"

namespace pelmor::windows::sim {

// An in-memory machine with Windows semantics, for tests and the developer CLI. Seed it through its
// facilities (machine().registry() and so on), the typed accessors below, its file tree, or a
// machine image; make its calls fail with fail_next / add_fault.
//
// The facilities that look at paths (file probes, shortcuts, the program's executable) all read
// the one file tree, files().
//
// A machine image is a JSON object of sections, each optional when loading:
//   "registry":      { "HKLM\\SOFTWARE\\X": { "Name": {"type": "REG_SZ", "data": "..."} } }
//   "environment":   { "NAME": "value" }   (the process environment, the user's to shape)
//   "machine_environment": { "NAME": "value" or {"value": "...", "expandable": true} }
//                    (the machine's own variables, which only an administrator can change)
//   "known_folders": { "RoamingAppData": "C:\\Users\\...\\AppData\\Roaming" }
//   "scheduled_tasks": { "\\Folder\\Task": {"enabled": true, "state": "ready", "author": "...",
//                        "description": "...", "date": "2023-04-01T10:00:00", "xml": "<Task...",
//                        "command": "C:\\x.exe", "arguments": "...",
//                        "last_run_time": "2024-01-02T03:04:05", "next_run_time": "...",
//                        "last_task_result": 0} }   (every member optional)
//   "task_folders":    [ "\\Empty\\Folder" ]
//   "file_dialog":     [ ["C:\\chosen.txt"], null ]   (the scripted user's answers; null cancels)
//   "files":           { "C:\\Games\\save.dat": {"size": 10}, ... }   (the file tree, below)
// Registry values: REG_SZ and REG_EXPAND_SZ take a string, REG_MULTI_SZ an array of strings,
// REG_DWORD and REG_QWORD a non-negative integer, REG_BINARY and REG_NONE a hex string; any type
// (also a number for a private type) may give its stored bytes as {"hex": "..."} instead of "data".
// A key without values is {}. dump_image writes the same form: every key that has values or no
// subkeys, in registry order, and "hex" for data that its type's form would not reproduce exactly.
// The "files" section lists entries by path; the folders on the way are made. Every member is
// optional: "directory": true for a folder, "symlink" or "junction": the link's target,
// "shortcut": the path a shell link stores ("" for none), "read_only", "hidden", "system",
// "locked" (held open without write or delete sharing), "deny_list" and "deny_delete" (its access
// list refuses a listing or a deletion): booleans, "short_name": its 8.3 name, "size", "created",
// "modified", "accessed": integers (FILETIME), "program": true for the running program's
// executable, "icon": the Base64 PNG the shell draws for it, "version_info": its version
// resource, {"translation": "040904b0" or null, "strings": {"CompanyName": "..."}}, "content": the
// file's bytes as UTF-8 text or "content_base64": as Base64 (its "size" is then their length; a
// file without content reads as "size" NUL bytes). The dump writes content that is valid UTF-8 as
// "content", other bytes as "content_base64". An entry {"hard_link_of": "<path>"} (no other
// member) is another name of the file at that path, made once every other entry is there; the
// dump writes a file with several names at its first and the others so. The dump writes the entries
// that the others do not imply (plain folders with children are left out), with the members that
// differ from a plain file. The sections of the services, processes, token, clipboard and child
// processes are described in image_sections.hpp.
class SimMachine {
 public:
  SimMachine();

  static base::Result<SimMachine, std::string> from_image(std::string_view json_text);
  static base::Result<SimMachine, std::string> from_image_file(const std::filesystem::path& file);
  // The machine as an image: two-space indented, one registry value per line, ending in a newline.
  std::string dump_image() const;

  Machine& machine() { return machine_; }
  SimFileTree& files() { return *files_; }
  const SimFileTree& files() const { return *files_; }
#define PELMOR_SIM_ACCESSOR(name, Interface, Sim) \
  Sim& name() { return *name##_; }                \
  const Sim& name() const { return *name##_; }
  PELMOR_WINDOWS_FACILITIES(PELMOR_SIM_ACCESSOR)
#undef PELMOR_SIM_ACCESSOR

  // The next call named `call` (any subject) fails with `code`. A call name that no facility
  // answers is a mistake in the caller: it is reported on standard error and ends the process.
  void fail_next(std::string call, std::uint32_t code);
  void add_fault(FaultRule rule);
  void clear_faults() { faults_->clear(); }

 private:
  std::shared_ptr<Faults> faults_;
  std::shared_ptr<SimFileTree> files_;
  // Owned by machine_; kept here for the simulation's own accessors.
#define PELMOR_SIM_MEMBER(name, Interface, Sim) Sim* name##_ = nullptr;
  PELMOR_WINDOWS_FACILITIES(PELMOR_SIM_MEMBER)
#undef PELMOR_SIM_MEMBER
  Machine machine_;
};

}  // namespace pelmor::windows::sim
