#include "features/booster/startup_apps/service.hpp"

#include <memory>
#include <utility>

#include "context/booster_history.hpp"
#include "context/presence_sources.hpp"
#include "core/log/log.hpp"
#include "features/booster/startup_apps/service_target.hpp"

// MinGW's g++ 12 at -O2 pairs the coroutine frames' own operator new and delete (Asio's frame
// recycling) wrongly after inlining and warns about a mismatch that is not there.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace pelmor::booster {
namespace {

using base::Unexpected;
using history::BoosterActionType;

// The entries as get_startup_apps answers them, down to each one's enabled flag.
class ListedStartupEntryFlags final : public context::StartupEntryFlags {
 public:
  asio::awaitable<base::Result<std::vector<bool>, std::string>> enabled_flags(
      commands::AppHandle app) override {
    auto listed = co_await get_startup_apps_cached(std::move(app), true);
    if (!listed) co_return Unexpected(listed.error().display());
    std::vector<bool> flags;
    flags.reserve(listed->apps.size());
    for (const StartupApp& entry : listed->apps) flags.push_back(entry.enabled);
    co_return flags;
  }
};

}  // namespace

commands::InstallFailures install_startup_apps(commands::CommandTable& table,
                                               commands::AppHandle& app) {
  app.state().manage<context::StartupEntryFlags>(std::make_shared<ListedStartupEntryFlags>());
  context::booster_restores_of(app.state())
      ->add(BoosterActionType::kStartupApp,
            [](commands::AppHandle app, history::BoosterHistoryEntry entry) {
              return restore_startup_app(std::move(app), std::move(entry));
            });
  commands::Registrar commands(table);
  commands.add("get_startup_apps", {"app", "skip_logging"},
               [](commands::AppHandle app,
                  std::optional<bool> skip_logging) -> asio::awaitable<StartupResult<StartupApps>> {
                 PELMOR_LOG_INFO(kStartupAppsTarget, "get_startup_apps",
                                 log::field("skip_logging", skip_logging.value_or(false)));
                 co_return co_await get_startup_apps_cached(std::move(app), skip_logging);
               });
  commands.add(
      "get_startup_apps_summary", {"app", "_skip_logging"},
      [](commands::AppHandle app,
         std::optional<bool> skip_logging) -> asio::awaitable<StartupResult<StartupAppsSummary>> {
        PELMOR_LOG_INFO(kStartupAppsTarget, "get_startup_apps_summary",
                        log::field("skip_logging", skip_logging.value_or(false)));
        co_return co_await get_startup_apps_summary_cached(std::move(app));
      });
  commands.add("toggle_startup_app", {"app", "entry_id", "enable"},
               [](commands::AppHandle app, StartupEntryId entry_id,
                  bool enable) -> asio::awaitable<StartupResult<void>> {
                 co_return co_await toggle_startup_entry(std::move(app), std::move(entry_id),
                                                         enable);
               });
  commands.add(
      "delete_startup_app", {"app", "entry_id"},
      [](commands::AppHandle app, StartupEntryId entry_id) -> asio::awaitable<StartupResult<void>> {
        co_return co_await remove_startup_entry(std::move(app), std::move(entry_id));
      });
  commands.add("invalidate_startup_apps_cache", {"app"},
               [](commands::AppHandle app) -> asio::awaitable<StartupResult<void>> {
                 co_return co_await clear_startup_apps_caches(std::move(app));
               });
  return std::move(commands).failures();
}

}  // namespace pelmor::booster
