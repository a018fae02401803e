#include "app/visibility.hpp"

#include "app/activation.hpp"
#include "app/hooks.hpp"
#include "app/tray.hpp"
#include "core/log/log.hpp"
#include "core/windows/machine.hpp"
#include "features/settings/settings.hpp"

namespace pelmor::app {
namespace {

constexpr std::string_view kRuntime = "pelmor::app::runtime";

// minimize_to_tray is off only when the store is there and reads it as off.
bool minimize_to_tray_off(const commands::AppHandle& app) {
  const auto storage = app.state().get<settings::SettingsStorage>();
  if (!storage) return false;
  const auto general = settings::load_general_settings(*storage);
  return general && !general->minimize_to_tray;
}

void presence(const commands::AppHandle& app, std::string_view mode) {
  if (const auto& update = startup_hooks(app).update_presence_mode) {
    update(app, mode);
  } else {
    log_hook_skipped("update_presence_mode");
  }
}

}  // namespace

windows::Shell* app_shell(const commands::AppHandle& app) {
  const auto machine = app.state().get<windows::Machine>();
  return machine ? &machine->shell() : nullptr;
}

void emit_app_visibility_changed(const commands::AppHandle& app, bool visible) {
  windows::Shell* shell = app_shell(app);
  const std::string payload = visible ? "true" : "false";
  std::string error = "no shell";
  if (shell != nullptr) {
    auto sent = shell->emit_to_all(kVisibilityEvent, payload);
    if (sent) return;
    error = sent.error().display();
  }
  PELMOR_LOG_WARN("pelmor::app::visibility", "Failed to emit app visibility change event",
                  log::field("error", error), log::field("visible", visible));
}

void apply_startup_window_state(const commands::AppHandle& app) {
  const auto launch = app.state().get<LaunchArguments>();
  const bool autostart = launch && is_autostart_launch(launch->args);
  windows::Shell* shell = app_shell(app);
  const bool has_main = shell != nullptr && shell->has_window(kMainWindow);
  if (autostart && !minimize_to_tray_off(app)) {
    if (has_main) {
      PELMOR_LOG_INFO(kRuntime, "Autostart launch detected; keeping main window hidden");
      return;
    }
  } else if (has_main) {
    if (auto shown = shell->show(kMainWindow); !shown) {
      PELMOR_LOG_WARN(kRuntime, "Failed to show main window during startup",
                      log::field("error", shown.error().display()));
      return;
    }
    emit_app_visibility_changed(app, true);
    if (autostart) {
      PELMOR_LOG_INFO(kRuntime,
                      "Autostart launch detected; showing window because minimize-to-tray is "
                      "disabled");
    }
    return;
  }
  PELMOR_LOG_WARN(kRuntime,
                  "Startup window state could not be applied because the main window is "
                  "unavailable");
}

void handle_close_requested(const commands::AppHandle& app, windows::WindowEvent& event) {
  if (minimize_to_tray_off(app)) {
    if (const auto& clear = startup_hooks(app).clear_presence) {
      clear(app);
    } else {
      log_hook_skipped("clear_presence");
    }
    return;
  }
  if (const auto state = app.state().get<TrayNotificationState>()) {
    if (!tray_notification_shown(*state, app)) {
      show_minimized_toast(app);
      persist_tray_notification_shown(*state, app);
    }
  }
  windows::Shell* shell = app_shell(app);
  auto hidden = shell != nullptr ? shell->hide(event.label)
                                 : windows::ShellResult(base::Unexpected(windows::WindowsError(
                                       0x80070578u, "The shell is not available")));
  if (hidden) {
    emit_app_visibility_changed(app, false);
    presence(app, "tray");
  } else {
    PELMOR_LOG_ERROR(kRuntime, "Failed to hide window on close: {}", hidden.error().display());
  }
  event.prevent_close = true;
}

void handle_main_window_event(const commands::AppHandle& app, windows::WindowEvent& event) {
  switch (event.kind) {
    case windows::WindowEventKind::kMoved:
    case windows::WindowEventKind::kResized:
    case windows::WindowEventKind::kScaleFactorChanged:
      if (const auto& mark = startup_hooks(app).mark_window_interaction) {
        mark(app, kWindowInteractionPause);
      } else {
        log_hook_skipped("mark_window_interaction");
      }
      return;
    case windows::WindowEventKind::kCloseRequested:
      handle_close_requested(app, event);
      return;
    default:
      return;
  }
}

}  // namespace pelmor::app
