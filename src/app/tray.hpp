#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell_context.hpp"
#include "commands/managed_state.hpp"
#include "core/base/result.hpp"
#include "core/storage/kv_store.hpp"

// The notification-area icon: its menu, the menu's and the icon's handlers, the window actions,
// and the first-hide toast with its stored flag.
namespace pelmor::app {

inline constexpr std::string_view kTrayStorePath = "state/tray/settings.dat";
inline constexpr std::string_view kMinimizedNotificationShownKey = "minimized_notification_shown";

// The item ids of the menu.
namespace tray_ids {
inline constexpr std::string_view kTogglePerformanceMode = "toggle_performance_mode";
inline constexpr std::string_view kQuickClean = "quick_clean";
inline constexpr std::string_view kOpen = "open_pelmor";
inline constexpr std::string_view kCheckUpdates = "check_updates";
inline constexpr std::string_view kOpenSettings = "open_settings";
inline constexpr std::string_view kQuit = "quit_pelmor";
}  // namespace tray_ids

// The tray's store handle, opened on first use; a failed open is tried again next time.
class TrayNotificationState {
 public:
  std::mutex mutex;
  std::optional<core::KvStore> store;
};

// The shell's view of the program, for toasts: managed by program entry (the identity and the
// default window icon); absent in tests that do not need it.
struct ProgramIdentity {
  ShellContext context;
};

// The menu, top to bottom.
std::vector<windows::TrayMenuItem> tray_menu_items();

// Builds the menu and the icon and attaches the handlers. Errors: "Missing default window icon"
// (after its ERROR line), or the shell's text.
base::Result<void, std::string> build_tray(const commands::AppHandle& app);

void dispatch_tray_menu_event(const commands::AppHandle& app, std::string_view id);
void handle_tray_icon_event(const commands::AppHandle& app, const windows::TrayIconEvent& event);
void tray_open_window(const commands::AppHandle& app);
void tray_open_settings(const commands::AppHandle& app);
void tray_quit(const commands::AppHandle& app);

void show_tray_notification(const commands::AppHandle& app, std::string_view title,
                            std::string body);
void show_minimized_toast(const commands::AppHandle& app);

base::Result<core::KvStore, std::string> open_tray_store(TrayNotificationState& state,
                                                         const commands::AppHandle& app);
bool tray_notification_shown(TrayNotificationState& state, const commands::AppHandle& app);
void persist_tray_notification_shown(TrayNotificationState& state, const commands::AppHandle& app);

}  // namespace pelmor::app
