/*
 * Carries out the tray's slower actions as coroutines: quick clean, performance mode toggle,
 * update check and check mark refresh. install_tray_action_hooks fills StartupHooks with lambdas
 * that spawn them on the runtime, so the handlers in tray.cpp do not wait for the work. Calls into
 * performance mode and the updater go through run_blocking, whose outcome has two layers: the
 * outer one for the blocking run, the inner one for the action itself. The three click actions end
 * in a notification; the refresh only logs its failures.
 */
#include "app/tray_actions.hpp"

#include <cmath>
#include <utility>

#include "app/tray.hpp"
#include "app/visibility.hpp"
#include "context/quick_clean.hpp"
#include "core/log/format.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/windows/shell.hpp"
#include "features/performance_mode/service.hpp"
#include "features/updater/updater.hpp"

namespace pelmor::app {
namespace {

constexpr std::string_view kTrayActionsTarget = "pelmor::app::tray";
constexpr std::string_view kPerformanceModeTitle = "Performance Mode";

// Sets the toggle's check mark; the shell carries it to the main thread.
base::Result<void, std::string> set_performance_mode_check(const commands::AppHandle& app,
                                                           bool checked) {
  windows::Shell* shell = app_shell(app);
  if (shell == nullptr) return base::Unexpected(std::string("The desktop shell is not available"));
  if (auto set = shell->set_tray_item_checked(tray_ids::kTogglePerformanceMode, checked); !set) {
    return base::Unexpected(set.error().display());
  }
  return {};
}

}  // namespace

// Steps are powers of 1024: 1023 gives "1023 B", 1536 gives 1536 / 1024 = "1.5 KB". GB is the
// largest unit, so 2048 GB stays "2048.0 GB".
std::string format_byte_size(std::uint64_t bytes) {
  constexpr double kKib = 1024.0;
  constexpr double kMib = kKib * 1024.0;
  constexpr double kGib = kMib * 1024.0;
  const double value = static_cast<double>(bytes);
  // The quotient rounded to one decimal: 1048575 bytes stay "1024.0 KB".
  const auto one_decimal = [](double quotient, std::string_view unit) {
    // Rounding first sends halves away from zero: 1280 bytes are 1.25, times ten 12.5, rounded 13,
    // so "1.3 KB". The format alone would round the exact tie to even and print 1.2.
    return fmt::format("{:.1f} {}", std::round(quotient * 10.0) / 10.0, unit);
  };
  if (bytes < 1024) return fmt::format("{} B", bytes);
  if (value < kMib) return one_decimal(value / kKib, "KB");
  if (value < kGib) return one_decimal(value / kMib, "MB");
  return one_decimal(value / kGib, "GB");
}

std::string quick_clean_message(std::uint64_t files_removed, std::uint64_t bytes_freed) {
  // With no files removed the byte count is ignored. Otherwise 3 files and 1536 bytes give
  // "Cleaned 3 files and freed 1.5 KB!".
  if (files_removed == 0) return "Found no files to clean!";
  return fmt::format("Cleaned {} files and freed {}!", files_removed,
                     format_byte_size(bytes_freed));
}

asio::awaitable<void> update_tray_performance_mode(commands::AppHandle app) {
  // Capturing app by reference works because it is this coroutine's own parameter and stays in its
  // frame until the awaited call has ended.
  auto status = co_await runtime::run_blocking(
      [&app] { return performance_mode::tray::fetch_performance_mode_status(app); });
  // The outer result is tested first, since the inner one exists only if the blocking run
  // succeeded. A failure in either layer leaves the check mark untouched.
  if (!status || !*status) {
    PELMOR_LOG_WARN(kTrayActionsTarget, "Failed to load performance mode status: {}",
                    status ? status->error() : status.error().message);
    co_return;
  }
  if (auto set = set_performance_mode_check(app, (*status)->is_enabled); !set) {
    PELMOR_LOG_WARN(kTrayActionsTarget, "Failed to update performance mode tray state",
                    log::field("err", set.error()));
  }
}

asio::awaitable<void> tray_quick_clean(commands::AppHandle app) {
  PELMOR_LOG_INFO(kTrayActionsTarget, "Tray action: quick clean");
  const auto quick_clean = app.state().get<context::QuickClean>();
  if (!quick_clean) {
    show_tray_notification(app, "Quick Clean", "Quick Clean failed: The quick clean is not available");
    co_return;
  }
  // This call is itself awaitable, so it needs no run_blocking and has one error layer to check.
  auto cleaned = co_await quick_clean->cleanup_temp_folder(app);
  if (cleaned) {
    show_tray_notification(app, "Quick Clean",
                           quick_clean_message(cleaned->files_removed, cleaned->bytes_freed));
  } else {
    show_tray_notification(app, "Quick Clean", "Quick Clean failed: " + cleaned.error());
  }
}

asio::awaitable<void> tray_toggle_performance_mode(commands::AppHandle app) {
  PELMOR_LOG_INFO(kTrayActionsTarget, "Tray action: toggle performance mode");
  // One step under performance mode's switching lock: a second click waits for the first and
  // reads what it stored.
  auto toggled = co_await runtime::run_blocking(
      [&app] { return performance_mode::tray::toggle_performance_mode(app); });
  if (!toggled) {
    show_tray_notification(app, kPerformanceModeTitle,
                           "Failed to get Performance Mode status: " + toggled.error().message);
    co_return;
  }
  if (!*toggled) {
    show_tray_notification(app, kPerformanceModeTitle, toggled->error());
    co_return;
  }
  // Both layers are known to hold a value here. The new state comes from the toggle's own answer;
  // a second status read could already see another click's change.
  const bool enabled = **toggled == performance_mode::tray::Toggled::kEnabled;
  // A check mark that cannot be set after a successful switch is left as it is.
  (void)set_performance_mode_check(app, enabled);
  show_tray_notification(app, kPerformanceModeTitle,
                         enabled ? "Performance Mode has been enabled"
                                 : "Performance Mode has been disabled");
}

asio::awaitable<void> tray_check_updates(commands::AppHandle app) {
  PELMOR_LOG_INFO(kTrayActionsTarget, "Tray action: check for updates");
  auto checked = co_await runtime::run_blocking([&app] { return updater::check_for_updates(app); });
  if (!checked) {
    show_tray_notification(app, "Update Check Failed",
                           "Failed to check for updates: " + checked.error().message);
    co_return;
  }
  if (!*checked) {
    show_tray_notification(app, "Update Check Failed",
                           "Failed to check for updates: " + checked->error().display());
    co_return;
  }
  // Refers into checked, which lives in this frame to the end of the function.
  const updater::UpdateInfo& info = **checked;
  if (info.available) {
    show_tray_notification(app, "Update Available",
                           "Version " + info.version.value_or("") +
                               " is available. Click to view details.");
  } else {
    show_tray_notification(app, "No Updates", "You're running the latest version of pelmor!");
  }
}

// Must run before build_tray, or the first check mark refresh finds no hook and is skipped. The
// lambdas keep a reference to the runtime, so it must outlive the hooks. Each coroutine takes the
// app handle by value and so does not depend on the caller's handle.
void install_tray_action_hooks(StartupHooks& hooks, runtime::Runtime& runtime) {
  hooks.update_tray_performance_mode = [&runtime](StartupHooks::Handle app) {
    runtime::spawn(runtime, update_tray_performance_mode(app));
  };
  hooks.tray_quick_clean = [&runtime](StartupHooks::Handle app) {
    runtime::spawn(runtime, tray_quick_clean(app));
  };
  hooks.tray_toggle_performance_mode = [&runtime](StartupHooks::Handle app) {
    runtime::spawn(runtime, tray_toggle_performance_mode(app));
  };
  hooks.tray_check_updates = [&runtime](StartupHooks::Handle app) {
    runtime::spawn(runtime, tray_check_updates(app));
  };
}

}  // namespace pelmor::app
