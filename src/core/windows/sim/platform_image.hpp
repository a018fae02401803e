#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace pelmor::windows::sim {

class SimMachine;

// The machine image sections of the services, processes, process token, clipboard, file probes
// and child processes:
//   "services":        { "Spooler": {"display_name": "Print Spooler", "state": 4,
//                        "binary_path": "C:\\Windows\\System32\\spoolsv.exe", "start_type": 2,
//                        "description": "...", "delayed_auto_start": false,
//                        "start_pending_queries": 0, "stop_pending_queries": null} }
//                      (every member but the key optional; null pending queries: never done)
//   "processes":       [ {"exe": "explorer.exe", "session": 1, "pid": 4100, "protected": false} ]
//   "identity":        {"domain": "PC", "account": "Player", "sid": "S-1-5-...", "elevated": true}
//                      (the user the program runs as; dumped when it is not SimIdentity's default)
//   "clipboard":       {"text": "...", "held_elsewhere": false}
//   "files":           { "C:\\Games": {"directory": true, "read_only": false, "locked": false} }
//   "child_processes": {"shell_running": true, "programs": {
//                        "C:\\Windows\\System32\\shutdown.exe": {"exit_code": 0,
//                        "stdout": "", "stderr": ""} }}
// nullopt when `section` is none of them.
std::optional<base::Result<void, std::string>> load_platform_section(
    std::string_view section, const nlohmann::ordered_json& content, SimMachine& machine);

// Adds the sections that hold anything to `image`.
void dump_platform_sections(SimMachine& machine, nlohmann::ordered_json& image);

}  // namespace pelmor::windows::sim
