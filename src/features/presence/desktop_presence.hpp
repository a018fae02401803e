#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "commands/command_table.hpp"
#include "commands/registrar.hpp"
#include "core/account/session.hpp"
#include "core/runtime/rw_lock.hpp"

namespace pelmor::runtime {
class Runtime;
}

// The desktop presence: while a user is signed in the program tells the web service, every
// 30 seconds and whenever the main window is shown or hidden, whether its window is on screen
// ("visible") or in the notification area ("tray"), and withdraws it at quit, close and sign-out.
namespace pelmor::presence {

enum class DesktopPresenceMode { kVisible, kTray };

// "visible" or "tray".
std::string_view presence_mode_wire(DesktopPresenceMode mode);

inline constexpr std::string_view kPresencePath = "/desktop/presence";

struct DesktopPresenceState {
  runtime::Runtime* runtime = nullptr;
  std::chrono::nanoseconds period = std::chrono::seconds(30);

  // Guards `mode` alone, held only to read or write it.
  runtime::RwLock mode_lock;
  DesktopPresenceMode mode = DesktopPresenceMode::kVisible;
  std::atomic<std::uint64_t> generation{0};
  std::atomic<bool> running{false};
  // Held for each change of `running` and `generation` together (a start taking the loop, a
  // clear), never across a wait, so a clear falls wholly before or after a start's check.
  std::mutex switch_mutex;
  // Every heartbeat and every DELETE is sent under this, in turn: a beat checks the generation
  // just before it is sent, so none arrives after the DELETE of a clear.
  runtime::RwLock send_lock;
};

// Reads the window's mode, sends one heartbeat, starts the loop unless one runs. Nothing starts
// once `sign_in_current` (when given) says the sign-in has ended, or a clear came since the start
// began. The presence counts as running from before the first heartbeat, so a clear while it is
// under way sends its DELETE after it, and the loop is started only when no clear came.
asio::awaitable<void> start_desktop_presence(commands::AppHandle app,
                                             std::function<bool()> sign_in_current = {});
// Stores the mode; sends a heartbeat at once when it changed and the presence is active.
asio::awaitable<void> set_desktop_presence_mode(commands::AppHandle app, DesktopPresenceMode mode);
// Stops the loop; sends the DELETE when the loop was running and `notify_server` is true.
asio::awaitable<void> clear_desktop_presence(commands::AppHandle app, bool notify_server);
// One heartbeat with `mode`; with `generation`, sent only while no clear (nor start) has moved
// the generation past it.
asio::awaitable<void> send_desktop_presence_heartbeat(commands::AppHandle app,
                                                      DesktopPresenceMode mode,
                                                      std::optional<std::uint64_t> generation);
asio::awaitable<void> run_desktop_presence_loop(commands::AppHandle app, std::uint64_t generation);
// The client and the stored token, never validated; none (logged) without a signed-in session.
asio::awaitable<std::optional<account::AuthenticatedSession>> resolve_presence_session(
    commands::AppHandle app);
// Visible unless the window labelled "main" is hidden.
DesktopPresenceMode presence_mode_from_window(const commands::AppHandle& app);

// What the window and tray code call (the start-up hooks): spawns a mode change for "visible"
// or "tray"; and, at quit and close, the clear, waited for at most `wait` so the DELETE leaves
// before the process ends.
void spawn_presence_mode_change(const commands::AppHandle& app, std::string_view mode);
void clear_presence_before_exit(const commands::AppHandle& app,
                                std::chrono::milliseconds wait = std::chrono::seconds(2));

// Registers DesktopPresenceState and the account's PresenceControl seam.
commands::InstallFailures install_presence(commands::CommandTable& table, commands::AppHandle& app);

}  // namespace pelmor::presence
