#include "features/booster/startup_apps/service.hpp"

#include <memory>
#include <mutex>
#include <utility>

#include "context/booster_history.hpp"
#include "context/context.hpp"
#include "context/presence_sources.hpp"
#include "core/cache/cache.hpp"
#include "core/cache/cache_catalogue.hpp"
#include "core/log/log.hpp"
#include "core/log/span.hpp"
#include "core/runtime/blocking.hpp"
#include "core/storage/durable_snapshot.hpp"
#include "core/windows/machine.hpp"
#include "features/booster/startup_apps/changes.hpp"
#include "features/booster/startup_apps/history.hpp"
#include "features/booster/startup_apps/repository.hpp"

// MinGW's g++ 12 at -O2 pairs the coroutine frames' own operator new and delete (Asio's frame
// recycling) wrongly after inlining and warns about a mismatch that is not there.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace pelmor::booster {
namespace {

constexpr std::string_view kServiceTarget = "pelmor::features::booster::startup_apps";
constexpr std::string_view kSnapshotFile = "state/booster/startup_apps.json";

using base::Unexpected;
using history::ActionStatus;
using history::BoosterActionType;

std::shared_ptr<context::AppContext> context_of(const commands::AppHandle& app) {
  return app.state().get<context::AppContext>();
}

std::optional<core::DurableSnapshot> snapshot_of(const context::AppContext& context) {
  auto directories = context.directories();
  if (!directories) return std::nullopt;
  return core::DurableSnapshot{directories->app_data_dir / kSnapshotFile, 1};
}

// The fetches: the enumeration on the pool for blocking work.
asio::awaitable<base::Result<StartupApps, core::AppError>> collect_startup_apps(
    std::shared_ptr<windows::Machine> machine, bool skip_logging) {
  if (!machine) {
    co_return Unexpected(core::AppError::operation(
        StartupAppsError::windows_api("collect_startup_apps", "no machine").display()));
  }
  windows::Machine* target = machine.get();
  auto listed = co_await runtime::run_blocking(
      [target, skip_logging] { return list_startup_apps(*target, skip_logging); });
  if (!listed) {
    co_return Unexpected(core::AppError::operation(
        StartupAppsError::windows_api("collect_startup_apps", listed.error().message).display()));
  }
  co_return StartupApps{std::move(*listed)};
}

asio::awaitable<base::Result<StartupAppsSummary, core::AppError>> collect_startup_apps_summary(
    std::shared_ptr<windows::Machine> machine) {
  if (!machine) {
    co_return Unexpected(core::AppError::operation(
        StartupAppsError::windows_api("collect_startup_apps_summary", "no machine").display()));
  }
  windows::Machine* target = machine.get();
  auto counted = co_await runtime::run_blocking([target] { return count_startup_apps(*target); });
  if (!counted) {
    co_return Unexpected(core::AppError::operation(
        StartupAppsError::windows_api("collect_startup_apps_summary", counted.error().message)
            .display()));
  }
  co_return *counted;
}

asio::awaitable<void> log_startup_app_action(commands::AppHandle app, std::string item_name,
                                             std::string description,
                                             std::optional<json::Value> details,
                                             std::optional<json::Value> previous_state,
                                             std::optional<json::Value> new_state, bool failed) {
  auto recorded = co_await context::record_booster_history_entry(
      std::move(app), std::move(item_name), std::move(description), std::move(details),
      std::move(previous_state), std::move(new_state),
      failed ? ActionStatus::kFailed : ActionStatus::kSuccess, BoosterActionType::kStartupApp);
  if (!recorded) {
    PELMOR_LOG_WARN(kServiceTarget, "Failed to log startup app action to history",
                    log::field("error", recorded.error().display()));
  }
}

asio::awaitable<void> invalidate_after_startup_change(commands::AppHandle app, std::string action) {
  if (auto cleared = co_await clear_startup_apps_caches(std::move(app)); !cleared) {
    PELMOR_LOG_WARN(kServiceTarget, "Failed to invalidate startup apps cache after mutation",
                    log::field("error", cleared.error().debug()), log::field("action", action));
  }
}

// What the history knows of a registry entry the listing does not show: its place and its name.
// Nothing for a folder id or a path outside the listed keys.
std::optional<StartupApp> unlisted_registry_entry(const StartupEntryId& id) {
  const auto* registry = id.registry();
  if (registry == nullptr || find_run_location(registry->scope, registry->path) == nullptr) {
    return std::nullopt;
  }
  StartupApp app;
  app.id = id;
  app.kind.value =
      StartupEntryKind::Registry{registry->scope, classify_registry_path(registry->path)};
  app.name = registry->value_name;
  app.enabled = !contains_text(registry->path, "AutorunsDisabled");
  app.registry_name = registry->value_name;
  app.registry_location = std::string(startup_scope_text(registry->scope));
  return app;
}

// One change: `enable` set for a toggle, nothing for a delete.
asio::awaitable<StartupResult<void>> mutate_startup_app(commands::AppHandle app, StartupEntryId id,
                                                        std::optional<bool> enable) {
  std::vector<std::string> keys{"booster", "booster_startup_apps"};
  if (auto gate = co_await context::require_feature_flag(app, std::move(keys)); !gate) {
    co_return Unexpected(StartupAppsError::from_app_error(gate.error()));
  }
  const std::string action = enable ? "toggle" : "delete";
  const std::shared_ptr<windows::Machine> machine = app.state().get<windows::Machine>();
  auto list = co_await startup_apps_cache_handle(app, true);
  if (!list) co_return Unexpected(std::move(list.error()));
  std::optional<StartupApp> entry = find_startup_app_by_id(std::move(list->apps), id);
  // The listing may be older than the machine: a registry id of one of the listed keys goes on
  // to the change, which reads the value as it is now and records the failure when it is gone.
  if (!entry) entry = unlisted_registry_entry(id);
  if (!entry) {
    co_return Unexpected(StartupAppsError::invalid_input(
        "Startup entry '" + startup_entry_display_name(id) + "' not found"));
  }
  if (!machine) co_return Unexpected(StartupAppsError::unknown("No machine is available"));
  windows::Machine& target = *machine;

  if (const auto* folder = id.folder()) {
    const std::string label =
        enable ? "toggle_startup_folder_entry" : "delete_startup_folder_entry";
    auto done = co_await runtime::run_blocking([&]() -> StartupResult<ShortcutChange> {
      std::lock_guard serial(startup_change_mutex());
      if (enable) return toggle_startup_shortcut(target, folder->file_name, folder->scope, *enable);
      return delete_startup_shortcut(target, folder->file_name, folder->scope);
    });
    if (!done) co_return Unexpected(StartupAppsError::windows_api(label, done.error().message));
    if (!*done) co_return Unexpected(std::move(done->error()));
    const ShortcutChange& change = **done;
    std::string description = enable ? startup_toggle_description(change.name, *enable)
                                     : startup_delete_description(change.name);
    co_await log_startup_app_action(
        app, change.name, std::move(description), folder_change_details(folder->scope, change),
        folder_previous_state(id, change), folder_new_state(enable, change), false);
    co_await invalidate_after_startup_change(app, action);
    co_return StartupResult<void>();
  }

  json::Value previous = startup_app_snapshot(*entry);
  json::Value details = registry_change_details(*entry, id);
  auto done = co_await runtime::run_blocking([&]() -> StartupResult<void> {
    std::lock_guard serial(startup_change_mutex());
    if (enable) return toggle_registry_startup_entry(target, id, *enable);
    return delete_registry_startup_entry(target, id);
  });
  StartupResult<void> outcome = done ? std::move(*done)
                                     : StartupResult<void>(Unexpected(StartupAppsError::windows_api(
                                           "mutate_startup_app(registry)", done.error().message)));
  if (!outcome) {
    json::Value failure = json::Value::object();
    failure["error"] = outcome.error().display();
    failure["registry"] = std::move(details);
    std::string description = enable ? startup_toggle_failure_description(entry->name, *enable)
                                     : startup_delete_failure_description(entry->name);
    co_await log_startup_app_action(app, entry->name, std::move(description), std::move(failure),
                                    std::move(previous), std::nullopt, true);
    // The listing no longer matches the machine: read it afresh next time.
    if (outcome.error().kind() == StartupAppsError::Kind::kInvalidInput) {
      co_await invalidate_after_startup_change(app, action);
    }
    co_return outcome;
  }
  std::string description = enable ? startup_toggle_description(entry->name, *enable)
                                   : startup_delete_description(entry->name);
  co_await log_startup_app_action(app, entry->name, std::move(description), std::move(details),
                                  std::move(previous), registry_new_state(enable, *entry), false);
  co_await invalidate_after_startup_change(app, action);
  co_return StartupResult<void>();
}

base::Unexpected<core::DomainError> booster_operation(std::string message) {
  return Unexpected(core::DomainError::booster(core::AppError::operation(std::move(message))));
}

}  // namespace

asio::awaitable<StartupResult<StartupApps>> startup_apps_cache_handle(commands::AppHandle app,
                                                                      bool skip_logging) {
  const std::shared_ptr<context::AppContext> context = context_of(app);
  if (!context) co_return Unexpected(StartupAppsError::cache("AppContext not available"));
  auto manager = context->cache_manager();
  if (!manager) {
    co_return Unexpected(
        StartupAppsError::cache("Failed to resolve cache manager: " + manager.error().display()));
  }
  core::CacheSpec spec = core::caches::kStartupApps.spec(context->cache_lifetimes());
  std::shared_ptr<windows::Machine> machine = app.state().get<windows::Machine>();
  auto fetch = [machine, skip_logging]() { return collect_startup_apps(machine, skip_logging); };
  auto read =
      co_await core::get_or_fetch_cached<StartupApps>(**manager, std::move(spec), std::move(fetch));
  if (!read) {
    co_return Unexpected(StartupAppsError::cache("Failed to get startup apps: " +
                                                 std::string(read.error().message())));
  }
  co_return std::move(*read);
}

asio::awaitable<StartupResult<StartupAppsSummary>> startup_apps_summary_cache_handle(
    commands::AppHandle app) {
  const std::shared_ptr<context::AppContext> context = context_of(app);
  if (!context) co_return Unexpected(StartupAppsError::cache("AppContext not available"));
  auto manager = context->cache_manager();
  if (!manager) {
    co_return Unexpected(
        StartupAppsError::cache("Failed to resolve cache manager: " + manager.error().display()));
  }
  core::CacheSpec spec = core::caches::kStartupAppsSummary.spec(context->cache_lifetimes());
  std::shared_ptr<windows::Machine> machine = app.state().get<windows::Machine>();
  auto fetch = [machine]() { return collect_startup_apps_summary(machine); };
  auto read = co_await core::get_or_fetch_cached<StartupAppsSummary>(**manager, std::move(spec),
                                                                     std::move(fetch));
  if (!read) {
    co_return Unexpected(StartupAppsError::cache("Failed to get startup apps summary: " +
                                                 std::string(read.error().message())));
  }
  co_return *read;
}

asio::awaitable<StartupResult<void>> clear_startup_apps_caches(commands::AppHandle app) {
  const std::shared_ptr<context::AppContext> context = context_of(app);
  if (!context) co_return StartupResult<void>();
  auto manager = context->cache_manager();
  if (!manager) {
    co_return Unexpected(
        StartupAppsError::cache("Failed to resolve cache manager: " + manager.error().display()));
  }
  core::CacheSpec list = core::caches::kStartupApps.spec(context->cache_lifetimes());
  if (auto cleared = co_await (*manager)->invalidate_cache_entry<StartupApps>(std::move(list));
      !cleared) {
    co_return Unexpected(StartupAppsError::cache("Failed to clear startup apps cache: " +
                                                 cleared.error().display()));
  }
  core::CacheSpec summary = core::caches::kStartupAppsSummary.spec(context->cache_lifetimes());
  if (auto cleared =
          co_await (*manager)->invalidate_cache_entry<StartupAppsSummary>(std::move(summary));
      !cleared) {
    co_return Unexpected(StartupAppsError::cache("Failed to clear startup apps summary cache: " +
                                                 cleared.error().display()));
  }
  std::optional<core::DurableSnapshot> snapshot = snapshot_of(*context);
  if (!snapshot) co_return StartupResult<void>();
  if (auto deleted = co_await core::delete_durable_snapshot(*snapshot); !deleted) {
    co_return Unexpected(StartupAppsError::cache("Failed to clear startup apps snapshot: " +
                                                 deleted.error().display()));
  }
  co_return StartupResult<void>();
}

asio::awaitable<StartupResult<StartupApps>> get_startup_apps_cached(
    commands::AppHandle app, std::optional<bool> skip_logging) {
  auto read = co_await startup_apps_cache_handle(app, skip_logging.value_or(false));
  const std::shared_ptr<context::AppContext> context = context_of(app);
  std::optional<core::DurableSnapshot> snapshot;
  if (context) snapshot = snapshot_of(*context);
  if (read) {
    if (snapshot) {
      auto saved = co_await core::save_durable_snapshot(*snapshot, *read, context->clock());
      if (!saved) {
        PELMOR_LOG_WARN(kServiceTarget, "Failed to save startup apps snapshot",
                        log::field("error", saved.error().display()));
      }
    }
    co_return std::move(*read);
  }
  if (snapshot) {
    auto loaded = co_await core::load_durable_snapshot<StartupApps>(*snapshot);
    if (loaded && *loaded) {
      PELMOR_LOG_WARN(kServiceTarget, "Serving startup apps from durable snapshot",
                      log::field("error", read.error().display()),
                      log::field("count", static_cast<std::int64_t>((*loaded)->value.apps.size())));
      co_return std::move((*loaded)->value);
    }
  }
  co_return Unexpected(std::move(read.error()));
}

asio::awaitable<StartupResult<StartupAppsSummary>> get_startup_apps_summary_cached(
    commands::AppHandle app) {
  auto read = co_await startup_apps_summary_cache_handle(app);
  if (read) co_return *read;
  const std::shared_ptr<context::AppContext> context = context_of(app);
  std::optional<core::DurableSnapshot> snapshot;
  if (context) snapshot = snapshot_of(*context);
  if (snapshot) {
    auto loaded = co_await core::load_durable_snapshot<StartupApps>(*snapshot);
    if (loaded && *loaded) {
      StartupAppsSummary summary;
      summary.total_apps = static_cast<std::uint32_t>((*loaded)->value.apps.size());
      for (const StartupApp& listed : (*loaded)->value.apps) summary.enabled_apps += listed.enabled;
      co_return summary;
    }
  }
  co_return Unexpected(std::move(read.error()));
}

asio::awaitable<StartupResult<void>> toggle_startup_entry(commands::AppHandle app,
                                                          StartupEntryId id, bool enable) {
  PELMOR_LOG_INFO(kServiceTarget, "toggle_startup_app", log::field("entry_id", id.debug()),
                  log::field("enable", enable));
  co_return co_await mutate_startup_app(std::move(app), std::move(id), enable);
}

asio::awaitable<StartupResult<void>> remove_startup_entry(commands::AppHandle app,
                                                          StartupEntryId id) {
  PELMOR_LOG_INFO(kServiceTarget, "delete_startup_app", log::field("entry_id", id.debug()));
  co_return co_await mutate_startup_app(std::move(app), std::move(id), std::nullopt);
}

asio::awaitable<core::DomainResult<void>> restore_startup_app(commands::AppHandle app,
                                                              history::BoosterHistoryEntry entry) {
  const json::Value previous = entry.previous_state.value_or(json::Value());
  if (!previous.is_object() || !previous.contains("entry_id")) {
    co_return booster_operation("Missing startup entry id in previous state");
  }
  auto id = json::from_value<StartupEntryId>(previous["entry_id"]);
  if (!id) co_return booster_operation(id.error().message);
  // The direction: the recorded states when both hold it, else the description's words.
  std::optional<bool> enable;
  const json::Value next = entry.new_state.value_or(json::Value());
  if (previous.contains("enabled") && previous["enabled"].is_boolean() && next.is_object() &&
      next.contains("enabled") && next["enabled"].is_boolean()) {
    enable = previous["enabled"].get<bool>();
  } else if (entry.description.find("Disabled") != std::string::npos) {
    enable = true;
  } else if (entry.description.find("Enabled") != std::string::npos) {
    enable = false;
  } else if (entry.description.find("Removed") != std::string::npos ||
             entry.description.find("Deleted") != std::string::npos) {
    co_return booster_operation("Cannot automatically restore removed startup apps");
  } else {
    co_return booster_operation("Cannot determine how to revert this startup entry");
  }
  // The entry may have moved since (a disabled value sits in AutorunsDisabled): the same id, else
  // the same identity.
  StartupEntryId target = *id;
  if (auto list = co_await startup_apps_cache_handle(app, true)) {
    const std::string identity = startup_entry_dedupe_key(*id);
    bool exact = false;
    std::optional<StartupEntryId> same_identity;
    for (const StartupApp& listed : list->apps) {
      if (listed.id == *id) exact = true;
      if (!same_identity && startup_entry_dedupe_key(listed.id) == identity) {
        same_identity = listed.id;
      }
    }
    if (!exact && same_identity) target = *same_identity;
  }
  // An entry that was off by its approval value alone sat in its Run key; disabling it moved it
  // to AutorunsDisabled. Putting it back is moving it back and keeping it off by its approval
  // value: switching it off where it now sits would change nothing.
  const auto* was = id->registry();
  const auto* now = target.registry();
  const bool moved_off = !*enable && was != nullptr && now != nullptr &&
                         !contains_text(was->path, "AutorunsDisabled") &&
                         contains_text(now->path, "AutorunsDisabled");
  auto toggled = co_await toggle_startup_entry(app, std::move(target), moved_off || *enable);
  if (!toggled) co_return booster_operation(toggled.error().display());
  if (moved_off) {
    const std::shared_ptr<windows::Machine> machine = app.state().get<windows::Machine>();
    if (!machine) co_return booster_operation("No machine is available");
    const StartupEntryId::Registry entry = *was;
    auto approved = co_await runtime::run_blocking([&]() -> StartupResult<void> {
      std::lock_guard serial(startup_change_mutex());
      return write_startup_approval(*machine, entry.scope,
                                    approval_key_for(entry.scope, entry.path), entry.value_name,
                                    false, false);
    });
    co_await invalidate_after_startup_change(app, "toggle");
    if (!approved) {
      co_return booster_operation("Startup approval update failed: " + approved.error().message);
    }
    if (!*approved) co_return booster_operation(approved->error().display());
  }
  co_return core::DomainResult<void>();
}

namespace {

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
                 PELMOR_LOG_INFO(kServiceTarget, "get_startup_apps",
                                 log::field("skip_logging", skip_logging.value_or(false)));
                 co_return co_await get_startup_apps_cached(std::move(app), skip_logging);
               });
  commands.add(
      "get_startup_apps_summary", {"app", "_skip_logging"},
      [](commands::AppHandle app,
         std::optional<bool> skip_logging) -> asio::awaitable<StartupResult<StartupAppsSummary>> {
        PELMOR_LOG_INFO(kServiceTarget, "get_startup_apps_summary",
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
