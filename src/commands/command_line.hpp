#pragma once

#include <cstddef>
#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_table.hpp"
#include "commands/registrar.hpp"

namespace pelmor::commands {

// Exit codes of a command run from the command line.
inline constexpr int kExitReply = 0;
inline constexpr int kExitRefused = 2;
inline constexpr int kExitCommandError = 3;

// The most of a refusal's text that goes to the terminal: a refusal may quote an input of any
// size.
inline constexpr std::size_t kMaxRefusalBytes = 1024;

// A refusal's text as the command line prints it: its UTF-8 repaired as the IPC reply repairs it
// (each invalid sequence becomes U+FFFD), and cut to kMaxRefusalBytes at a character's start,
// with "..." after the cut.
std::string refusal_for_terminal(std::string_view text);

// Fills the table with the commands of the program and the application's managed state for
// one run; answers the texts of what failed. The caller passes the installer of what it runs
// (pelmorctl: the whole program over its machine and data folder); by default only the
// commands of this layer are there.
using CommandInstaller = std::function<InstallFailures(CommandTable& table, AppHandle& app)>;

// The default installer: the commands of this layer.
InstallFailures install_builtin_commands(CommandTable& table, AppHandle& app);

// Runs the command `name` with the argument object `arguments_json` through the real
// dispatcher in this process, as `pelmorctl invoke` does: the reply as one line of JSON on
// `out` and kExitReply; a command error's JSON on `out` and kExitCommandError; a refusal
// (arguments that are not a JSON object, an unknown name, arguments the command cannot
// read) as its text on `err` and kExitRefused.
int invoke_from_command_line(std::string_view name, std::string_view arguments_json,
                             std::ostream& out, std::ostream& err,
                             const CommandInstaller& install = install_builtin_commands);

// Runs many calls in one process, as `pelmorctl session` does: each line of `in` is one call,
// {"command": NAME, "arguments": {...}} (the arguments may be left out), and each gets one line
// on `out`: {"status":"ok","reply":...}, {"status":"error","reply":...} (the command's error) or
// {"status":"refused","message":"..."}. Blank lines are skipped. The managed state lives for the
// whole session, so what one call leaves (a scan's findings) is there for the next. Returns
// kExitReply at the end of the input.
int run_command_session(std::istream& in, std::ostream& out, std::ostream& err,
                        const CommandInstaller& install = install_builtin_commands);

}  // namespace pelmor::commands
