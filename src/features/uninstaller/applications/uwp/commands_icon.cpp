#include "features/uninstaller/applications/uwp/commands.hpp"

#include <utility>

#include "context/context.hpp"
#include "core/base/unicode.hpp"
#include "core/cache/cache.hpp"
#include "core/cache/cache_catalogue.hpp"
#include "core/log/log.hpp"
#include "core/windows/machine.hpp"
#include "features/uninstaller/applications/uwp/cache.hpp"
#include "features/uninstaller/applications/uwp/command_groups.hpp"
#include "features/uninstaller/applications/uwp/scanner.hpp"

namespace pelmor::uninstaller {
namespace {

using uwp_command_detail::kUwpCommandsLogTarget;
using uwp_command_detail::uwp_commands_elapsed_ms;

UninstallerError uwp_commands_no_manager() {
  return UninstallerError::operation(
      "Failed to resolve cache manager: " +
      core::AppError::unexpected("Cache manager not initialized").display());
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
  // ends when its answer is no longer awaited. A lookup this limit stops answers an error, as the
  // wait's own time-out does, and neither is cached: set before the wait's, the limit can end the
  // lookup while the wait still takes its answer.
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

namespace uwp_command_detail {

void add_uwp_icon_commands(commands::Registrar& commands) {
  commands.add("get_uwp_app_icon", {"app", "full_name"},
               [](commands::AppHandle app, std::string full_name)
                   -> asio::awaitable<UninstallerResult<std::optional<std::string>>> {
                 co_return co_await get_uwp_app_icon(std::move(app), std::move(full_name));
               });
}

}  // namespace uwp_command_detail

}  // namespace pelmor::uninstaller
