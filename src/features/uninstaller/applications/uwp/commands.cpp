#include "features/uninstaller/applications/uwp/commands.hpp"

#include <utility>

#include "context/booster_history.hpp"
#include "context/context.hpp"
#include "core/base/unicode.hpp"
#include "core/cache/cache.hpp"
#include "core/cache/cache_catalogue.hpp"
#include "core/i18n/lookup.hpp"
#include "core/json/value.hpp"
#include "core/log/log.hpp"
#include "core/runtime/rw_lock.hpp"
#include "core/runtime/task.hpp"
#include "core/storage/durable_snapshot.hpp"
#include "core/windows/machine.hpp"
#include "features/uninstaller/applications/uwp/cache.hpp"
#include "features/uninstaller/applications/uwp/scanner.hpp"
#include "features/uninstaller/applications/uwp/watcher.hpp"
#include "features/uninstaller/history.hpp"

namespace pelmor::uninstaller {
namespace {

constexpr std::string_view kUwpCommandsLogTarget =
    "pelmor::uninstaller::applications::uwp::commands";
constexpr std::string_view kUwpUninstallLabel = "UWP app uninstall";
// A late removal is waited for without a practical limit.
constexpr std::chrono::hours kUwpLateRemovalWait{24 * 365};

using UwpAppList = std::vector<UwpApp>;

std::int64_t uwp_commands_elapsed_ms(const base::Clock& clock, base::MonoTime started) {
  const auto now = clock.mono_now();
  if (now < started) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count();
}

const base::Clock& uwp_commands_clock(const commands::AppHandle& app) {
  auto context = app.state().get<context::AppContext>();
  return context ? context->clock() : base::system_clock();
}

std::optional<core::DurableSnapshot> uwp_commands_snapshot(const commands::AppHandle& app) {
  auto context = app.state().get<context::AppContext>();
  if (!context) return std::nullopt;
  auto snapshot = context::uwp_apps_snapshot_path(*context);
  if (!snapshot) return std::nullopt;
  return *snapshot;
}

UninstallerError uwp_commands_no_manager() {
  return UninstallerError::operation(
      "Failed to resolve cache manager: " +
      core::AppError::unexpected("Cache manager not initialized").display());
}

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

using UwpIcon = std::optional<std::string>;

// The icon cache's read. A fetch that failed (a timed-out or failed lookup) is answered as it
// failed, not run a second time: it would only take its time limit again. A cache that cannot be
// used still gets one fetch without it.
asio::awaitable<base::Result<UwpIcon, core::AppError>> uwp_icon_through_cache(
    const core::CacheManager& manager, core::CacheSpec spec, std::string full_name,
    commands::AppHandle app) {
  core::CacheFetcher<UwpIcon> fetcher = [full_name, app] {
    return fetch_uwp_app_icon(full_name, app);
  };
  auto cache = co_await manager.get_or_create_cache<UwpIcon>(spec);
  if (!cache) {
    core::detail::log_init_failure(spec, cache.error());
    co_return co_await fetcher();
  }
  core::CacheFetcher<UwpIcon> for_engine = fetcher;
  auto value = co_await (*cache)->get_or_fetch(std::move(for_engine));
  if (value) co_return UwpIcon(**value);
  if (value.error().kind == core::CacheError::Kind::kFetcher) {
    co_return base::Unexpected(std::move(value.error().fetch_error));
  }
  core::detail::log_engine_failure(spec, value.error());
  co_return co_await fetcher();
}

}  // namespace

asio::awaitable<base::Result<std::vector<UwpApp>, core::AppError>> fetch_uwp_apps_with_timeout(
    std::shared_ptr<windows::Machine> machine) {
  PELMOR_LOG_DEBUG(kUwpCommandsLogTarget, "Cache miss or expired. Fetching UWP apps from WinRT",
                   log::field("timeout_secs", static_cast<std::int64_t>(kUwpScanTimeout.count())));
  if (!machine) co_return base::Unexpected(core::AppError::unexpected("Machine not available"));
  const base::Clock& clock = runtime::ExternalWork::in_current_task().clock();
  const base::MonoTime started = clock.mono_now();
  UwpBlockingJob<UwpAppList> scan = [machine] { return scan_uwp_apps(*machine, false); };
  std::string label = "UWP app scan";
  auto scanned = co_await run_blocking_with_timeout<UwpAppList>(std::move(label), kUwpScanTimeout,
                                                                std::move(scan));
  if (!scanned) co_return base::Unexpected(std::move(scanned.error()));
  PELMOR_LOG_DEBUG(kUwpCommandsLogTarget, "Fetched UWP apps from WinRT",
                   log::field("count", static_cast<std::int64_t>(scanned->size())),
                   log::field("elapsed_ms", uwp_commands_elapsed_ms(clock, started)));
  co_return std::move(*scanned);
}

asio::awaitable<UninstallerResult<std::vector<UwpApp>>> get_uwp_apps(commands::AppHandle app) {
  PELMOR_LOG_DEBUG(kUwpCommandsLogTarget, "Attempting to fetch UWP apps, checking cache first");
  std::shared_ptr<UwpAppsState> state = UwpAppsState::of(app);
  const std::uint64_t clears = state->clears();
  auto read = co_await load_uwp_apps_through_cache(app);
  if (read) {
    // Saves of the snapshot never interleave, nor run across a clear.
    runtime::RwLock::WriteGuard saving = co_await state->snapshot_lock().write();
    if (state->clears() != clears) {
      PELMOR_LOG_DEBUG(kUwpCommandsLogTarget, "UWP apps read overtaken by a clear",
                       log::field("count", static_cast<std::int64_t>(read->size())));
      co_return std::move(*read);
    }
    if (std::optional<core::DurableSnapshot> snapshot = uwp_commands_snapshot(app)) {
      auto saved =
          co_await core::save_durable_snapshot(std::move(*snapshot), *read, uwp_commands_clock(app));
      if (!saved) {
        PELMOR_LOG_WARN(kUwpCommandsLogTarget, "Failed to save UWP apps snapshot",
                        log::field("error", saved.error().display()));
      }
    }
    PELMOR_LOG_DEBUG(kUwpCommandsLogTarget, "Successfully retrieved UWP apps (from cache or fetch)",
                     log::field("count", static_cast<std::int64_t>(read->size())));
    co_return std::move(*read);
  }
  if (std::optional<core::DurableSnapshot> snapshot = uwp_commands_snapshot(app)) {
    auto loaded = co_await core::load_durable_snapshot<UwpAppList>(std::move(*snapshot));
    if (loaded && *loaded) {
      PELMOR_LOG_WARN(kUwpCommandsLogTarget, "Serving UWP apps from durable snapshot",
                      log::field("error", read.error().display()),
                      log::field("count", static_cast<std::int64_t>((*loaded)->value.size())));
      co_return std::move((*loaded)->value);
    }
  }
  PELMOR_LOG_WARN(kUwpCommandsLogTarget, "Failed to get UWP apps from cache or fetch",
                  log::field("error", read.error().display()));
  co_return base::Unexpected(
      UninstallerError::operation("Failed to get UWP apps: " + read.error().display()));
}

asio::awaitable<UninstallerResult<void>> clear_uwp_apps_cache(commands::AppHandle app) {
  PELMOR_LOG_INFO(kUwpCommandsLogTarget, "Clearing UWP apps cache");
  auto cleared = co_await clear_uwp_apps_cache_entries(app);
  if (!cleared) co_return base::Unexpected(std::move(cleared.error()));
  PELMOR_LOG_INFO(kUwpCommandsLogTarget, "UWP apps cache cleared successfully");
  co_return UninstallerResult<void>();
}

asio::awaitable<base::Result<std::optional<std::string>, core::AppError>> fetch_uwp_app_icon(
    std::string full_name, commands::AppHandle app) {
  auto list = co_await load_uwp_apps_through_cache(app);
  if (!list) co_return base::Unexpected(std::move(list.error()));
  const UwpApp* found = nullptr;
  for (const UwpApp& candidate : *list) {
    if (candidate.full_name == full_name) {
      found = &candidate;
      break;
    }
  }
  if (!found) {
    PELMOR_LOG_DEBUG(kUwpCommandsLogTarget, "UWP app not found for icon fetch",
                     log::field("full_name", full_name));
    co_return std::optional<std::string>();
  }
  if (base::trim_white_space(found->install_location).empty()) {
    PELMOR_LOG_DEBUG(kUwpCommandsLogTarget, "UWP app install location missing for icon fetch",
                     log::field("app", found->name));
    co_return std::optional<std::string>();
  }
  std::shared_ptr<windows::Machine> machine = app.state().get<windows::Machine>();
  if (!machine) co_return base::Unexpected(core::AppError::unexpected("Machine not available"));
  const std::string name = found->name;
  const base::Clock& clock = runtime::ExternalWork::in_current_task().clock();
  const base::MonoTime started = clock.mono_now();
  // The list only names the package: its folder comes from the package listing, and the lookup
  // ends when its answer is no longer awaited.
  const UwpLookupLimit limit{started + kUwpIconExtractionTimeout};
  UwpBlockingJob<std::optional<std::string>> extract =
      [machine, full_name, name, limit]() -> base::Result<std::optional<std::string>, std::string> {
    return find_listed_uwp_app_icon(*machine, full_name, name, limit);
  };
  std::string label = "UWP icon extraction for " + name;
  auto icon = co_await run_blocking_with_timeout<std::optional<std::string>>(
      std::move(label), kUwpIconExtractionTimeout, std::move(extract));
  if (!icon) co_return base::Unexpected(std::move(icon.error()));
  PELMOR_LOG_DEBUG(kUwpCommandsLogTarget, "UWP icon fetch completed", log::field("app", name),
                   log::field("found", icon->has_value()),
                   log::field("elapsed_ms", uwp_commands_elapsed_ms(clock, started)));
  co_return std::move(*icon);
}

asio::awaitable<UninstallerResult<std::optional<std::string>>> get_uwp_app_icon(
    commands::AppHandle app, std::string full_name) {
  const std::string trimmed(base::trim_white_space(full_name));
  if (trimmed.empty()) {
    co_return base::Unexpected(UninstallerError::operation("UWP app full name is required"));
  }
  auto context = app.state().get<context::AppContext>();
  if (!context) co_return base::Unexpected(uwp_commands_no_manager());
  auto manager = context->cache_manager();
  if (!manager) co_return base::Unexpected(uwp_commands_no_manager());
  core::CacheSpec spec = core::caches::uwp_app_icon_spec(trimmed, context->cache_lifetimes());
  auto icon = co_await uwp_icon_through_cache(**manager, std::move(spec), trimmed, app);
  if (!icon) co_return base::Unexpected(UninstallerError::from_app_error(std::move(icon.error())));
  co_return std::move(*icon);
}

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

commands::InstallFailures install_uwp_apps(commands::CommandTable& table,
                                           commands::AppHandle& app) {
  if (!app.state().get<UwpAppsState>()) {
    app.state().manage(std::make_shared<UwpAppsState>(&table.runtime()));
  }
  if (!app.state().get<UwpPackageWatcherState>()) {
    app.state().manage(std::make_shared<UwpPackageWatcherState>());
  }
  commands::Registrar commands(table);
  commands.add("get_uwp_apps", {"app"},
               [](commands::AppHandle app) -> asio::awaitable<UninstallerResult<UwpAppList>> {
                 co_return co_await get_uwp_apps(std::move(app));
               });
  commands.add("clear_uwp_apps_cache", {"app"},
               [](commands::AppHandle app) -> asio::awaitable<UninstallerResult<void>> {
                 co_return co_await clear_uwp_apps_cache(std::move(app));
               });
  commands.add("get_uwp_app_icon", {"app", "full_name"},
               [](commands::AppHandle app, std::string full_name)
                   -> asio::awaitable<UninstallerResult<std::optional<std::string>>> {
                 co_return co_await get_uwp_app_icon(std::move(app), std::move(full_name));
               });
  commands.add("uninstall_uwp_app", {"app", "full_name", "display_name"},
               [](commands::AppHandle app, std::string full_name,
                  std::string display_name) -> asio::awaitable<UninstallerResult<void>> {
                 co_return co_await uninstall_uwp_app(std::move(app), std::move(full_name),
                                                      std::move(display_name));
               });
  commands.add("retain_uwp_package_watcher", {"app"},
               [](commands::AppHandle app) -> asio::awaitable<UninstallerResult<void>> {
                 auto acquired = acquire_uwp_watcher_lease(app);
                 if (!acquired) {
                   co_return base::Unexpected(UninstallerError::operation(acquired.error()));
                 }
                 co_return UninstallerResult<void>();
               });
  commands.add("release_uwp_package_watcher", {"app"},
               [](commands::AppHandle app) -> asio::awaitable<UninstallerResult<void>> {
                 release_uwp_watcher_lease(app);
                 co_return UninstallerResult<void>();
               });
  return std::move(commands).failures();
}

}  // namespace pelmor::uninstaller
