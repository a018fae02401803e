#include "features/uninstaller/applications/uwp/commands.hpp"

#include <utility>

#include "context/booster_history.hpp"
#include "context/context.hpp"
#include "core/base/unicode.hpp"
#include "core/i18n/lookup.hpp"
#include "core/json/value.hpp"
#include "core/log/log.hpp"
#include "core/runtime/task.hpp"
#include "core/windows/machine.hpp"
#include "features/uninstaller/applications/uwp/cache.hpp"
#include "features/uninstaller/applications/uwp/command_groups.hpp"
#include "features/uninstaller/applications/uwp/scanner.hpp"
#include "features/uninstaller/history.hpp"

namespace pelmor::uninstaller {
namespace {

using uwp_command_detail::kUwpCommandsLogTarget;

constexpr std::string_view kUwpUninstallLabel = "UWP app uninstall";
// A late removal is waited for without a practical limit.
constexpr std::chrono::hours kUwpLateRemovalWait{24 * 365};

asio::awaitable<void> uwp_record_removal(commands::AppHandle app, std::string full_name,
                                         std::string display_name,
                                         std::optional<std::string> error_text) {
  json::Value details = json::Value::object();
  std::string description;
  history::ActionStatus status = history::ActionStatus::kSuccess;
  if (error_text) {
    details["error"] = *error_text;
    description = "Failed to uninstall " + display_name + ": " + *error_text;
    status = history::ActionStatus::kFailed;
  } else {
    description = i18n::translate_message("uninstaller.uwp_uninstalled", {"name"},
                                          {std::string_view(display_name)});
  }
  details["full_name"] = full_name;
  details["type"] = "uwp";
  std::optional<json::Value> recorded_details(std::move(details));
  auto recorded = co_await record_uninstaller_history_entry(
      app, UninstallerActionType::kSoftware, display_name, std::move(description), status,
      std::move(recorded_details));
  if (!recorded) {
    PELMOR_LOG_WARN(kUwpCommandsLogTarget, "Failed to record UWP app uninstall history",
                    log::field("error", recorded.error().display()),
                    log::field("full_name", full_name));
  }
}

// Both caches cleared; their errors are not the removal's.
asio::awaitable<void> uwp_clear_after_removal(commands::AppHandle app, std::string full_name) {
  (void)co_await clear_uwp_apps_cache_entries(app);
  (void)co_await clear_uwp_icon_cache_entry(app, std::move(full_name));
}

// A removal that outlived its reply: its real end is recorded and the caches are cleared again.
asio::awaitable<void> uwp_late_removal(commands::AppHandle app,
                                       std::shared_ptr<UwpJobHandoff<void>> handoff,
                                       std::string full_name, std::string display_name) {
  const base::Clock& clock = runtime::ExternalWork::in_current_task().clock();
  std::optional<UwpJobAnswer<void>> answer;
  const auto outcome =
      co_await handoff->wait_until(clock.mono_now() + kUwpLateRemovalWait, clock, answer);
  std::optional<std::string> error_text;
  if (outcome == UwpJobHandoff<void>::Outcome::kValue) {
    auto result = uwp_job_result<void>(kUwpUninstallLabel, std::move(*answer));
    if (!result) error_text = result.error().display();
  } else {
    error_text = core::AppError::operation(std::string(kUwpUninstallLabel) +
                                           " task panicked: the job ended without an answer")
                     .display();
  }
  PELMOR_LOG_INFO(kUwpCommandsLogTarget, "UWP app uninstall ended after its reply",
                  log::field("full_name", full_name),
                  log::field("succeeded", !error_text.has_value()));
  co_await uwp_clear_after_removal(app, full_name);
  co_await uwp_record_removal(app, full_name, display_name, std::move(error_text));
}

}  // namespace

asio::awaitable<UninstallerResult<void>> uninstall_uwp_app(commands::AppHandle app,
                                                           std::string full_name,
                                                           std::string display_name) {
  std::vector<std::string> flags;
  flags.emplace_back("uninstaller");
  flags.emplace_back("uninstaller_uwp_apps");
  auto gate = co_await context::require_feature_flag(app, std::move(flags));
  if (!gate) co_return base::Unexpected(UninstallerError::from_app_error(std::move(gate.error())));
  const std::string trimmed(base::trim_white_space(full_name));
  if (trimmed.empty()) {
    co_return base::Unexpected(UninstallerError::operation("UWP app full name is required"));
  }
  PELMOR_LOG_INFO(kUwpCommandsLogTarget, "Initiating UWP app uninstallation for: {}",
                  display_name);
  std::shared_ptr<windows::Machine> machine = app.state().get<windows::Machine>();
  if (!machine) {
    co_return base::Unexpected(UninstallerError::from_app_error(
        core::AppError::unexpected("Machine not available")));
  }
  std::shared_ptr<UwpAppsState> state = UwpAppsState::of(app);
  std::shared_ptr<UwpJobHandoff<void>> still_running;
  UwpBlockingJob<void> removal = [machine, trimmed] {
    return uninstall_uwp_package(*machine, trimmed);
  };
  std::string label(kUwpUninstallLabel);
  std::shared_ptr<UwpJobHandoff<void>>* late =
      state->runtime() != nullptr ? &still_running : nullptr;
  auto removed = co_await run_blocking_with_timeout<void>(std::move(label), kUwpUninstallTimeout,
                                                          std::move(removal), late);
  if (removed) {
    co_await uwp_record_removal(app, trimmed, display_name, std::nullopt);
    co_await uwp_clear_after_removal(app, trimmed);
    PELMOR_LOG_INFO(kUwpCommandsLogTarget, "Successfully uninstalled UWP app: {}", display_name);
    co_return UninstallerResult<void>();
  }
  const std::string error_text = removed.error().display();
  co_await uwp_clear_after_removal(app, trimmed);
  co_await uwp_record_removal(app, trimmed, display_name, error_text);
  if (still_running) {
    runtime::spawn(*state->runtime(),
                   uwp_late_removal(app, std::move(still_running), trimmed, display_name));
  }
  co_return base::Unexpected(UninstallerError::operation(error_text));
}

namespace uwp_command_detail {

void add_uwp_removal_commands(commands::Registrar& commands) {
  commands.add("uninstall_uwp_app", {"app", "full_name", "display_name"},
               [](commands::AppHandle app, std::string full_name,
                  std::string display_name) -> asio::awaitable<UninstallerResult<void>> {
                 co_return co_await uninstall_uwp_app(std::move(app), std::move(full_name),
                                                      std::move(display_name));
               });
}

}  // namespace uwp_command_detail

}  // namespace pelmor::uninstaller
