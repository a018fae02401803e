#pragma once

#include <type_traits>

#include "core/base/result.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "core/system/tool_runner.hpp"
#include "core/windows/environment.hpp"
#include "core/windows/machine.hpp"

namespace pelmor::core {

// The restarts a tweak may need before it takes effect.
enum class RestartRequirement { Explorer, PC };

inline auto json_enum(std::type_identity<RestartRequirement>) {
  using enum RestartRequirement;
  return json::string_enum<RestartRequirement>("RestartRequirement",
                                               {{Explorer, "Explorer"}, {PC, "PC"}})
      .doc(" Types of restarts that optimizations can require");
}

// What the restarts run their tools with.
struct RestartTools {
  windows::ChildProcesses* children = nullptr;
  windows::Environment* environment = nullptr;
  ToolResolver resolve;
};

// The machine's own processes, environment and system folders.
RestartTools restart_tools(windows::Machine& machine);

// The grace period of restart_pc: PELMOR_RESTART_DELAY_SECS trimmed, when set and not blank, else
// "30". It is passed on as written; shutdown itself judges whether it is a number.
std::string restart_delay_text(windows::Environment& environment);

// Schedules a forced restart: shutdown /r /t {delay} /f, with its console window. Replies before
// the restart happens.
base::Result<void, AppError> restart_pc(const RestartTools& tools);

// Ends every Explorer (taskkill /f /im explorer.exe, where 128, no such process, is fine) and
// starts a new one without a window. The new Explorer runs with the signed-in user's own token,
// taken from the running shell before it is ended, never with the program's elevated one; when no
// shell runs, nothing is ended and the restart is refused.
base::Result<void, AppError> restart_explorer(const RestartTools& tools);

}  // namespace pelmor::core
