#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <string>

#include "app/hooks.hpp"
#include "commands/managed_state.hpp"

namespace pelmor::runtime {
class Runtime;
}

// What the tray's feature items do without the window: the quick clean, the performance-mode
// toggle and the update check, each reporting in a toast, and the toggle's check mark. They call
// the feature routines directly, without the feature gate that guards the front end's commands.
namespace pelmor::app {

// "512 B", "1.0 KB", "2.5 MB", "1.2 GB": binary units, one decimal above bytes.
std::string format_byte_size(std::uint64_t bytes);
// The quick clean toast's body.
std::string quick_clean_message(std::uint64_t files_removed, std::uint64_t bytes_freed);

// The check mark from the stored state, once after the tray is built.
asio::awaitable<void> update_tray_performance_mode(commands::AppHandle app);
asio::awaitable<void> tray_quick_clean(commands::AppHandle app);
asio::awaitable<void> tray_toggle_performance_mode(commands::AppHandle app);
asio::awaitable<void> tray_check_updates(commands::AppHandle app);

// The four tray hooks, each spawning its action as a plain task on `runtime`.
void install_tray_action_hooks(StartupHooks& hooks, runtime::Runtime& runtime);

}  // namespace pelmor::app
