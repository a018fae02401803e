#pragma once

// The bridge of the program's own windows: commands go to the command table, the shell's built-in
// commands are checked against the desktop capability, and pages are served from the front end
// the shell context carries, with the configuration's policy and response headers.

#include <functional>
#include <memory>

#include "app/shell_context.hpp"
#include "commands/command_table.hpp"
#include "core/windows/shell.hpp"
#include "shell/bridge.hpp"

namespace pelmor::app {

// `context` must outlive the bridge; `post_to_main` runs a job on the shell's main thread.
std::unique_ptr<bridge::Bridge> make_app_bridge(
    const commands::CommandTable& table, commands::AppHandle app, windows::Shell& shell,
    const ShellContext& context, std::function<void(std::function<void()>)> post_to_main);

}  // namespace pelmor::app
