#pragma once

// How the store-app commands are registered, shared by the files that hold them: the list, one
// application's icon and its removal are each in a file of their own, as one file holding all of
// them was one of the heaviest of the build (each body is a coroutine raced against a timer, with
// its result's cache and codec code), and an edit of any of them compiled them all again.
#include <cstdint>
#include <string_view>

#include "commands/registrar.hpp"
#include "core/base/clock.hpp"

namespace pelmor::uninstaller::uwp_command_detail {

inline constexpr std::string_view kUwpCommandsLogTarget =
    "pelmor::uninstaller::applications::uwp::commands";

// Milliseconds since `started` on `clock`; 0 when the clock reads earlier.
std::int64_t uwp_commands_elapsed_ms(const base::Clock& clock, base::MonoTime started);

// get_uwp_app_icon.
void add_uwp_icon_commands(commands::Registrar& commands);
// uninstall_uwp_app.
void add_uwp_removal_commands(commands::Registrar& commands);

}  // namespace pelmor::uninstaller::uwp_command_detail
