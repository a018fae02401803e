/*
 * Builds the notification-area icon and turns clicks on it and on its menu into window actions,
 * hook calls and toasts. build_tray hands the shell two handlers: menu clicks reach
 * dispatch_tray_menu_event by item id, icon clicks reach handle_tray_icon_event. Opening the
 * window, opening settings and quitting are carried out here, while the other menu items run hooks
 * taken from startup_hooks. A separate group of functions shows the minimized toast and keeps its
 * "shown" flag in a store that TrayNotificationState caches behind a mutex.
 */
#include "app/tray.hpp"

#include "app/activation.hpp"
#include "app/hooks.hpp"
#include "app/visibility.hpp"
#include "context/context.hpp"
#include "core/log/format.hpp"
#include "core/log/log.hpp"
#include "core/storage/store_values.hpp"
#include "core/windows/machine.hpp"
#include "core/windows/toast.hpp"

namespace pelmor::app {
namespace {

constexpr std::string_view kTrayTarget = "pelmor::app::tray";
constexpr std::string_view kMinimizedTitle = "pelmor is running in background";
constexpr std::string_view kMinimizedBody =
    "Click here to open pelmor, or click the system tray icon.";

void run_hook(const commands::AppHandle& app,
              const std::function<void(const commands::AppHandle&)>& hook, std::string_view name) {
  if (hook) {
    hook(app);
  } else {
    log_hook_skipped(name);
  }
}

// Kept apart from run_hook because this hook takes a mode string besides the app handle.
void presence_visible(const commands::AppHandle& app) {
  if (const auto& update = startup_hooks(app).update_presence_mode) {
    update(app, "visible");
  } else {
    log_hook_skipped("update_presence_mode");
  }
}

// Without a managed ProgramIdentity the toast goes out under kAppIdentifier, and the product name
// keeps its default.
windows::ToastIdentity toast_identity(const commands::AppHandle& app) {
  windows::ToastIdentity identity;
  identity.identifier = std::string(kAppIdentifier);
  if (const auto program = app.state().get<ProgramIdentity>()) {
    identity.identifier = program->context.config.identifier;
    identity.product_name = program->context.config.product_name;
  }
  return identity;
}

base::Result<void, windows::WindowsError> toast(const commands::AppHandle& app,
                                                std::string_view title, std::string_view body,
                                                const std::optional<std::string>& launch) {
  const auto machine = app.state().get<windows::Machine>();
  // A missing machine is reported in the same error type as a failed toast, so callers have one
  // failure path to handle.
  if (!machine) return base::Unexpected(windows::WindowsError(0x80004005u, "No machine"));
  return windows::show_toast_notification(*machine, toast_identity(app), title, body, launch);
}

// Writing the route as JSON text adds the quotes and escapes that make it a script string literal:
// the route /a"b becomes "/a\"b". Pasting it in unescaped would let a quote in the route end the
// string early.
std::string script_for_route(std::string_view route) {
  return fmt::format("window.location.href = {}", json::to_text(std::string(route)).value());
}

}  // namespace

// The ids must be ones that dispatch_tray_menu_event compares against, or a click on the item does
// nothing. The performance mode id is also how the check mark is set later.
std::vector<windows::TrayMenuItem> tray_menu_items() {
  using windows::TrayItemKind;
  using windows::TrayMenuItem;
  return {
      TrayMenuItem{TrayItemKind::kPlain, std::string(tray_ids::kQuickClean), "Quick Clean"},
      TrayMenuItem{TrayItemKind::kCheck, std::string(tray_ids::kTogglePerformanceMode),
                   "Performance Mode", false, true},
      TrayMenuItem{TrayItemKind::kSeparator, "", ""},
      TrayMenuItem{TrayItemKind::kPlain, std::string(tray_ids::kOpen), "Open pelmor"},
      TrayMenuItem{TrayItemKind::kPlain, std::string(tray_ids::kCheckUpdates), "Check for Updates"},
      TrayMenuItem{TrayItemKind::kPlain, std::string(tray_ids::kOpenSettings), "Open Settings"},
      TrayMenuItem{TrayItemKind::kSeparator, "", ""},
      TrayMenuItem{TrayItemKind::kPlain, std::string(tray_ids::kQuit), "Quit pelmor"},
  };
}

base::Result<void, std::string> build_tray(const commands::AppHandle& app) {
  windows::Shell* shell = app_shell(app);
  if (shell == nullptr) return base::Unexpected(std::string("The desktop shell is not available"));
  windows::TrayIconSpec spec;
  spec.menu = tray_menu_items();
  spec.tooltip = "pelmor";
  const auto program = app.state().get<ProgramIdentity>();
  // Checked before the shell is touched, so a missing icon leaves no handlers behind.
  if (!program || program->context.default_window_icon.rgba.empty()) {
    PELMOR_LOG_ERROR(kTrayTarget, "Failed to load default window icon for tray");
    return base::Unexpected(std::string("Missing default window icon"));
  }
  spec.width = program->context.default_window_icon.width;
  spec.height = program->context.default_window_icon.height;
  spec.rgba = program->context.default_window_icon.rgba;
  // The handlers go in before the icon, so a click has somewhere to go as soon as the icon exists.
  // They capture the app handle by copy because they are kept after this call, when the reference
  // parameter may be gone.
  shell->set_tray_handlers(
      [app](std::string_view id) { dispatch_tray_menu_event(app, id); },
      [app](const windows::TrayIconEvent& event) { handle_tray_icon_event(app, event); });
  if (auto set = shell->set_tray(spec); !set) return base::Unexpected(set.error().display());
  // Runs after set_tray because the hook refreshes the check mark of a menu item, which has to
  // exist first. A failed set_tray returns above and skips it.
  run_hook(app, startup_hooks(app).update_tray_performance_mode, "update_tray_performance_mode");
  return {};
}

// Runs the action for one menu id. An id that matches no branch is ignored without a log line.
void dispatch_tray_menu_event(const commands::AppHandle& app, std::string_view id) {
  const StartupHooks& hooks = startup_hooks(app);
  if (id == tray_ids::kTogglePerformanceMode) {
    run_hook(app, hooks.tray_toggle_performance_mode, "tray_toggle_performance_mode");
  } else if (id == tray_ids::kCheckUpdates) {
    run_hook(app, hooks.tray_check_updates, "tray_check_updates");
  } else if (id == tray_ids::kQuickClean) {
    run_hook(app, hooks.tray_quick_clean, "tray_quick_clean");
  } else if (id == tray_ids::kOpenSettings) {
    tray_open_settings(app);
  } else if (id == tray_ids::kOpen) {
    tray_open_window(app);
  } else if (id == tray_ids::kQuit) {
    tray_quit(app);
  }
}

void handle_tray_icon_event(const commands::AppHandle& app, const windows::TrayIconEvent& event) {
  // Press and release each arrive as a left click: both act.
  if (event.button != windows::MouseButton::kLeft) return;
  windows::Shell* shell = app_shell(app);
  if (shell == nullptr || !shell->has_window(kMainWindow)) return;
  (void)shell->show(kMainWindow);
  (void)shell->focus(kMainWindow);
  // The results of show and focus are dropped, so the event and the presence update follow
  // whatever they returned; tray_open_window makes them depend on show. As press and release both
  // act, one full left click sends them twice.
  emit_app_visibility_changed(app, true);
  presence_visible(app);
}

void tray_open_window(const commands::AppHandle& app) {
  PELMOR_LOG_INFO(kTrayTarget, "Tray action: open window");
  windows::Shell* shell = app_shell(app);
  if (shell == nullptr || !shell->has_window(kMainWindow)) {
    PELMOR_LOG_ERROR(kTrayTarget, "Main window not found when opening from tray");
    return;
  }
  // Only a successful show is announced as visible. Focus is tried after either outcome.
  if (auto shown = shell->show(kMainWindow)) {
    emit_app_visibility_changed(app, true);
    presence_visible(app);
  } else {
    PELMOR_LOG_ERROR(kTrayTarget, "Failed to show main window",
                     log::field("e", shown.error().display()));
  }
  (void)shell->focus(kMainWindow);
}

void tray_open_settings(const commands::AppHandle& app) {
  PELMOR_LOG_INFO(kTrayTarget, "Tray action: open settings");
  windows::Shell* shell = app_shell(app);
  if (shell == nullptr || !shell->has_window(kMainWindow)) {
    PELMOR_LOG_ERROR(kTrayTarget, "Main window not found when opening settings from tray");
    return;
  }
  // Unlike in tray_open_window, a failed show ends the action here: nothing is announced, focused
  // or navigated.
  if (auto shown = shell->show(kMainWindow); !shown) {
    PELMOR_LOG_ERROR(kTrayTarget, "Failed to show main window when opening settings",
                     log::field("e", shown.error().display()));
    return;
  }
  emit_app_visibility_changed(app, true);
  presence_visible(app);
  windows::WebViewHost* view = shell->web_view(kMainWindow);
  // A missing web view is turned into an error result, so it shares the log line of a failed
  // script. The window stays open on its current page in both cases.
  auto ran = view != nullptr ? view->evaluate_script(script_for_route(kSettingsRoute))
                             : windows::ShellResult(base::Unexpected(windows::WindowsError(
                                   0x80070578u, "The main window has no web view")));
  if (!ran) {
    PELMOR_LOG_ERROR(kTrayTarget, "Failed to navigate main window to settings from tray",
                     log::field("e", ran.error().display()));
  }
}

void tray_quit(const commands::AppHandle& app) {
  PELMOR_LOG_INFO(kTrayTarget, "Tray action: quit application");
  // Presence is cleared before the exit is requested, while the program is still running normally.
  // Without a shell, the hook still runs but no exit is requested.
  run_hook(app, startup_hooks(app).clear_presence, "clear_presence");
  if (windows::Shell* shell = app_shell(app)) shell->request_exit(0);
}

// A failure is only logged, so callers can treat this as fire and forget. The toast carries no
// launch argument.
void show_tray_notification(const commands::AppHandle& app, std::string_view title,
                            std::string body) {
  if (auto shown = toast(app, title, body, std::nullopt); !shown) {
    PELMOR_LOG_ERROR(kTrayTarget, "Failed to show notification",
                     log::field("err", shown.error().display()),
                     log::field("notification_title", title));
  }
}

void show_minimized_toast(const commands::AppHandle& app) {
  // The first try carries a launch address for clicks. If it fails, a plain toast with the same
  // text is tried, so one call can make two attempts and log a WARN followed by an ERROR.
  if (auto shown = toast(app, kMinimizedTitle, kMinimizedBody, std::string("pelmor://open"));
      !shown) {
    PELMOR_LOG_WARN(kTrayTarget, "Failed to show Windows toast notification: {}",
                    shown.error().display());
    show_tray_notification(app, kMinimizedTitle, std::string(kMinimizedBody));
  }
}

base::Result<core::KvStore, std::string> open_tray_store(TrayNotificationState& state,
                                                         const commands::AppHandle& app) {
  // Held across both the check and the open, so two callers cannot each open the store. It is
  // released on return; callers then work on their own copy of the handle.
  std::lock_guard lock(state.mutex);
  if (state.store) return *state.store;
  const auto context = app.state().get<context::AppContext>();
  if (!context) return base::Unexpected(std::string("AppContext directories not initialized"));
  auto files = context->kv_store_files();
  if (!files) return base::Unexpected(files.error().display());
  auto store = (*files)->open(std::string(kTrayStorePath));
  if (!store) return base::Unexpected(store.error().display());
  // Reached only after a successful open; the error returns above leave the state empty.
  state.store = *store;
  return std::move(*store);
}

bool tray_notification_shown(TrayNotificationState& state, const commands::AppHandle& app) {
  auto store = open_tray_store(state, app);
  if (!store) {
    PELMOR_LOG_WARN(kTrayTarget, "Failed to read tray store: {}", store.error());
    return false;
  }
  const auto value = store->get(kMinimizedNotificationShownKey);
  // Whatever is not a stored boolean true reads as "not shown": a missing key, the string "true"
  // and a store that fails to open all give false. The type is tested before get<bool> is called.
  return value && value->is_boolean() && value->get<bool>();
}

void persist_tray_notification_shown(TrayNotificationState& state, const commands::AppHandle& app) {
  auto store = open_tray_store(state, app);
  if (!store) {
    PELMOR_LOG_ERROR(kTrayTarget, "Failed to persist tray notification state: {}", store.error());
    return;
  }
  // set changes the value in the store handle, and save is the step whose failure is reported.
  // That error is wrapped with the key, so the log names the setting that was not kept.
  store->set(kMinimizedNotificationShownKey, json::Value(true));
  if (auto saved = store->save(); !saved) {
    const auto error =
        core::StoreValueError::persist(std::string(kMinimizedNotificationShownKey), saved.error());
    PELMOR_LOG_ERROR(kTrayTarget, "Failed to persist tray notification state",
                     log::field("error", error.display()));
  }
}

}  // namespace pelmor::app
