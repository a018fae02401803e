#include "features/uninstaller/applications/software/commands.hpp"

#include <utility>

#include "context/context.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "core/runtime/rw_lock.hpp"
#include "core/storage/durable_snapshot.hpp"
#include "features/uninstaller/applications/software/cache.hpp"

namespace pelmor::uninstaller {
namespace {

constexpr std::string_view kCommandsLogTarget = "pelmor::uninstaller::installed_software";

using SoftwareList = std::vector<InstalledSoftware>;

std::optional<core::DurableSnapshot> commands_list_snapshot(const commands::AppHandle& app) {
  auto context = app.state().get<context::AppContext>();
  if (!context) return std::nullopt;
  auto snapshot = context::installed_software_snapshot_path(*context);
  if (!snapshot) return std::nullopt;
  return *snapshot;
}

std::optional<core::DurableSnapshot> commands_count_snapshot(const commands::AppHandle& app) {
  auto context = app.state().get<context::AppContext>();
  if (!context) return std::nullopt;
  auto snapshot = context::installed_software_count_snapshot_path(*context);
  if (!snapshot) return std::nullopt;
  return *snapshot;
}

const base::Clock& commands_clock(const commands::AppHandle& app) {
  auto context = app.state().get<context::AppContext>();
  return context ? context->clock() : base::system_clock();
}

asio::awaitable<std::optional<SoftwareList>> commands_load_list(const commands::AppHandle& app) {
  std::optional<core::DurableSnapshot> snapshot = commands_list_snapshot(app);
  if (!snapshot) co_return std::nullopt;
  auto loaded = co_await core::load_durable_snapshot<SoftwareList>(std::move(*snapshot));
  if (!loaded || !*loaded) co_return std::nullopt;
  co_return std::move((*loaded)->value);
}

asio::awaitable<void> commands_save_count(const commands::AppHandle& app, std::uint32_t count) {
  std::optional<core::DurableSnapshot> snapshot = commands_count_snapshot(app);
  if (!snapshot) co_return;
  auto saved = co_await core::save_durable_snapshot(std::move(*snapshot), count, commands_clock(app));
  if (!saved) {
    PELMOR_LOG_WARN(kCommandsLogTarget, "Failed to save installed software count snapshot",
                    log::field("error", saved.error().display()));
  }
}

}  // namespace

UninstallerError log_software_command_error(std::string_view label, const core::AppError& error) {
  PELMOR_LOG_WARN(kCommandsLogTarget, "Installed software command failed",
                  log::field("error", error.display()), log::field("operation", std::string(label)));
  return UninstallerError::operation("Failed to " + std::string(label) + ": " + error.display());
}

asio::awaitable<UninstallerResult<SoftwareList>> get_installed_software(commands::AppHandle app) {
  const InstalledSoftwareService service = InstalledSoftwareService::of(app);
  const std::uint64_t clears = service.clears();
  auto read = co_await service.fetch_installed_software();
  // Held while the snapshots are saved, so a clear cannot delete them in between.
  runtime::RwLock::ReadGuard saving;
  if (read) {
    runtime::RwLock::ReadGuard taken = co_await service.scans().snapshot_lock().read();
    saving = std::move(taken);
  }
  if (read && service.clears() != clears) {
    // A clear overtook this read: the caller has its list, the cleared snapshots stay cleared.
    PELMOR_LOG_DEBUG(kCommandsLogTarget, "Installed software read overtaken by a clear",
                     log::field("count", static_cast<std::int64_t>(read->size())));
    co_return std::move(*read);
  }
  if (read) {
    if (std::optional<core::DurableSnapshot> snapshot = commands_list_snapshot(app)) {
      auto saved =
          co_await core::save_durable_snapshot(std::move(*snapshot), *read, commands_clock(app));
      if (!saved) {
        PELMOR_LOG_WARN(kCommandsLogTarget, "Failed to save installed software snapshot",
                        log::field("error", saved.error().display()));
      }
    }
    co_await commands_save_count(app, static_cast<std::uint32_t>(read->size()));
    PELMOR_LOG_DEBUG(kCommandsLogTarget, "Successfully retrieved installed software",
                     log::field("count", static_cast<std::int64_t>(read->size())));
    co_return std::move(*read);
  }
  if (std::optional<SoftwareList> stored = co_await commands_load_list(app)) {
    PELMOR_LOG_WARN(kCommandsLogTarget, "Serving installed software from durable snapshot",
                    log::field("error", read.error().display()),
                    log::field("count", static_cast<std::int64_t>(stored->size())));
    co_return std::move(*stored);
  }
  co_return base::Unexpected(log_software_command_error("get installed software", read.error()));
}

asio::awaitable<UninstallerResult<std::uint32_t>> get_installed_software_count(
    commands::AppHandle app) {
  const InstalledSoftwareService service = InstalledSoftwareService::of(app);
  const std::uint64_t clears = service.clears();
  auto read = co_await service.fetch_installed_software_count();
  if (read) {
    runtime::RwLock::ReadGuard saving = co_await service.scans().snapshot_lock().read();
    if (service.clears() == clears) co_await commands_save_count(app, *read);
    co_return *read;
  }
  if (std::optional<core::DurableSnapshot> snapshot = commands_count_snapshot(app)) {
    auto loaded = co_await core::load_durable_snapshot<std::uint32_t>(std::move(*snapshot));
    if (loaded && *loaded) {
      PELMOR_LOG_WARN(kCommandsLogTarget, "Serving installed software count from durable snapshot",
                      log::field("error", read.error().display()),
                      log::field("count", static_cast<std::int64_t>((*loaded)->value)));
      co_return (*loaded)->value;
    }
  }
  if (std::optional<SoftwareList> stored = co_await commands_load_list(app)) {
    PELMOR_LOG_WARN(kCommandsLogTarget,
                    "Serving installed software count from durable software snapshot",
                    log::field("error", read.error().display()),
                    log::field("count", static_cast<std::int64_t>(stored->size())));
    co_return static_cast<std::uint32_t>(stored->size());
  }
  co_return base::Unexpected(
      log_software_command_error("get installed software count", read.error()));
}

asio::awaitable<UninstallerResult<history::Page<InstalledSoftware>>>
get_installed_software_paginated(commands::AppHandle app, std::optional<std::uint32_t> page,
                                 std::optional<std::uint32_t> page_size) {
  const std::uint32_t number = page.value_or(1);
  const std::uint32_t size = page_size ? std::max<std::uint32_t>(*page_size, 1) : 50;
  const InstalledSoftwareService service = InstalledSoftwareService::of(app);
  auto read = co_await service.fetch_installed_software();
  if (!read) {
    co_return base::Unexpected(
        log_software_command_error("get paginated installed software", read.error()));
  }
  co_return history::paginate(*read, number, size);
}

asio::awaitable<UninstallerResult<void>> clear_installed_software_snapshots(
    commands::AppHandle app) {
  PELMOR_LOG_INFO(kCommandsLogTarget, "Clearing installed software cache");
  const InstalledSoftwareService service = InstalledSoftwareService::of(app);
  // No read saves its snapshots between the clear and the deletions.
  runtime::RwLock::WriteGuard clearing = co_await service.scans().snapshot_lock().write();
  auto cleared =
      co_await runtime::run_blocking([&service] { return service.clear_installed_software_caches(); });
  if (!cleared) {
    core::AppError failure = core::AppError::operation("Failed to clear installed software cache: " +
                                                       cleared.error().message);
    co_return base::Unexpected(log_software_command_error("clear installed software cache", failure));
  }
  if (!*cleared) {
    co_return base::Unexpected(
        log_software_command_error("clear installed software cache", cleared->error()));
  }
  if (std::optional<core::DurableSnapshot> snapshot = commands_list_snapshot(app)) {
    if (auto deleted = co_await core::delete_durable_snapshot(std::move(*snapshot)); !deleted) {
      PELMOR_LOG_WARN(kCommandsLogTarget, "Failed to clear installed software snapshot",
                      log::field("error", deleted.error().display()));
    }
  }
  if (std::optional<core::DurableSnapshot> snapshot = commands_count_snapshot(app)) {
    if (auto deleted = co_await core::delete_durable_snapshot(std::move(*snapshot)); !deleted) {
      PELMOR_LOG_WARN(kCommandsLogTarget, "Failed to clear installed software count snapshot",
                      log::field("error", deleted.error().display()));
    }
  }
  PELMOR_LOG_INFO(kCommandsLogTarget, "Installed software cache cleared successfully");
  co_return UninstallerResult<void>();
}

commands::InstallFailures install_installed_software(commands::CommandTable& table,
                                                     commands::AppHandle& app) {
  (void)app;
  commands::Registrar commands(table);
  commands.add("get_installed_software", {"app"},
               [](commands::AppHandle app) -> asio::awaitable<UninstallerResult<SoftwareList>> {
                 co_return co_await get_installed_software(std::move(app));
               });
  commands.add("get_installed_software_count", {"app"},
               [](commands::AppHandle app) -> asio::awaitable<UninstallerResult<std::uint32_t>> {
                 co_return co_await get_installed_software_count(std::move(app));
               });
  commands.add("get_installed_software_paginated", {"app", "page", "page_size"},
               [](commands::AppHandle app, std::optional<std::uint32_t> page,
                  std::optional<std::uint32_t> page_size)
                   -> asio::awaitable<UninstallerResult<history::Page<InstalledSoftware>>> {
                 co_return co_await get_installed_software_paginated(std::move(app), page,
                                                                     page_size);
               });
  commands.add("clear_installed_software_cache", {"app"},
               [](commands::AppHandle app) -> asio::awaitable<UninstallerResult<void>> {
                 co_return co_await clear_installed_software_snapshots(std::move(app));
               });
  return std::move(commands).failures();
}

}  // namespace pelmor::uninstaller
