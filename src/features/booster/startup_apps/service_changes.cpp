#include "features/booster/startup_apps/service.hpp"

#include <memory>
#include <mutex>
#include <utility>

#include "context/booster_history.hpp"
#include "context/context.hpp"
#include "core/log/log.hpp"
#include "core/log/span.hpp"
#include "core/log/task_spans.hpp"
#include "core/runtime/blocking.hpp"
#include "core/windows/machine.hpp"
#include "features/booster/startup_apps/changes.hpp"
#include "features/booster/startup_apps/history.hpp"
#include "features/booster/startup_apps/repository.hpp"
#include "features/booster/startup_apps/service_target.hpp"

// MinGW's g++ 12 at -O2 pairs the coroutine frames' own operator new and delete (Asio's frame
// recycling) wrongly after inlining and warns about a mismatch that is not there.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace pelmor::booster {
namespace {

using base::Unexpected;
using history::ActionStatus;
using history::BoosterActionType;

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
    PELMOR_LOG_WARN(kStartupAppsTarget, "Failed to log startup app action to history",
                    log::field("error", recorded.error().display()));
  }
}

asio::awaitable<void> invalidate_after_startup_change(commands::AppHandle app, std::string action) {
  if (auto cleared = co_await clear_startup_apps_caches(std::move(app)); !cleared) {
    PELMOR_LOG_WARN(kStartupAppsTarget, "Failed to invalidate startup apps cache after mutation",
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
  const bool listed = entry.has_value();
  const auto not_found = [&id] {
    return Unexpected(StartupAppsError::invalid_input(
        "Startup entry '" + startup_entry_display_name(id) + "' not found"));
  };
  // The listing may be older than the machine: a registry id of one of the listed keys goes on
  // to the change when its value is there now. When it is not, the entry is not found, as one
  // the listing does not show: nothing is recorded and the cached listing stays.
  if (!entry) entry = unlisted_registry_entry(id);
  if (!entry) co_return not_found();
  if (!machine) co_return Unexpected(StartupAppsError::unknown("No machine is available"));
  windows::Machine& target = *machine;

  if (const auto* folder = id.folder()) {
    const std::string label =
        enable ? "toggle_startup_folder_entry" : "delete_startup_folder_entry";
    // Named: the bound spans make the job own what it holds (blocking.hpp).
    auto job = log::bind_spans([&]() -> StartupResult<ShortcutChange> {
      std::lock_guard serial(startup_change_mutex());
      if (enable) return toggle_startup_shortcut(target, folder->file_name, folder->scope, *enable);
      return delete_startup_shortcut(target, folder->file_name, folder->scope);
    });
    auto done = co_await runtime::run_blocking(job);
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
  bool unlisted_and_gone = false;
  auto job = log::bind_spans([&]() -> StartupResult<void> {
    std::lock_guard serial(startup_change_mutex());
    if (!listed) {
      auto present = registry_startup_value_present(target, id);
      if (!present) return Unexpected(std::move(present.error()));
      if (!*present) {
        unlisted_and_gone = true;
        return {};
      }
    }
    if (enable) return toggle_registry_startup_entry(target, id, *enable);
    return delete_registry_startup_entry(target, id);
  });
  auto done = co_await runtime::run_blocking(job);
  if (done && unlisted_and_gone) co_return not_found();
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

// The change inside its INFO span, held across its waits: everything the change logs, its
// blocking part included, carries the span.
asio::awaitable<StartupResult<void>> mutate_in_span(commands::AppHandle app, StartupEntryId id,
                                                    std::optional<bool> enable) {
  const auto span =
      enable ? PELMOR_SPAN_INFO(kStartupAppsTarget, "toggle_startup_app",
                                log::field("entry_id", id.debug()), log::field("enable", *enable))
             : PELMOR_SPAN_INFO(kStartupAppsTarget, "delete_startup_app",
                                log::field("entry_id", id.debug()));
  co_return co_await mutate_startup_app(std::move(app), std::move(id), enable);
}

}  // namespace

asio::awaitable<StartupResult<void>> toggle_startup_entry(commands::AppHandle app,
                                                          StartupEntryId id, bool enable) {
  co_return co_await log::in_spans(mutate_in_span(std::move(app), std::move(id), enable));
}

asio::awaitable<StartupResult<void>> remove_startup_entry(commands::AppHandle app,
                                                          StartupEntryId id) {
  co_return co_await log::in_spans(mutate_in_span(std::move(app), std::move(id), std::nullopt));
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

}  // namespace pelmor::booster
