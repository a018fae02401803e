#pragma once

// What the files of the services commands share: the changes (start, stop, startup type and its
// restore) are in a file of their own beside the list, as one file holding all of them was one of
// the heaviest of the build (each body is a coroutine with its history records), and an edit of
// either compiled both again.
#include <string_view>

#include "commands/registrar.hpp"

namespace pelmor::booster::services_detail {

inline constexpr std::string_view kManagerTarget = "pelmor::features::booster::services";

// start_windows_service, stop_windows_service, update_service_startup_type.
void add_service_change_commands(commands::Registrar& commands);

}  // namespace pelmor::booster::services_detail
