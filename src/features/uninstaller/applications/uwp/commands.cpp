#include "features/uninstaller/applications/uwp/commands.hpp"

#include <utility>

#include "context/context.hpp"
#include "core/log/log.hpp"
#include "core/runtime/rw_lock.hpp"
#include "core/storage/durable_snapshot.hpp"
#include "core/windows/machine.hpp"
#include "features/uninstaller/applications/uwp/cache.hpp"
#include "features/uninstaller/applications/uwp/command_groups.hpp"
#include "features/uninstaller/applications/uwp/scanner.hpp"
#include "features/uninstaller/applications/uwp/watcher.hpp"

namespace pelmor::uninstaller {

namespace uwp_command_detail {

std::int64_t uwp_commands_elapsed_ms(const base::Clock& clock, base::MonoTime started) {
  const auto now = clock.mono_now();
  if (now < started) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count();
}

}  // namespace uwp_command_detail

namespace {

using uwp_command_detail::kUwpCommandsLogTarget;
using uwp_command_detail::uwp_commands_elapsed_ms;

using UwpAppList = std::vector<UwpApp>;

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
  uwp_command_detail::add_uwp_icon_commands(commands);
  uwp_command_detail::add_uwp_removal_commands(commands);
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
