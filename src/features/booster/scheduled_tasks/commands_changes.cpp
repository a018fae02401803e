/*
 * Switches a task on or off, undoes such a switch from the history, and drops the kept task list.
 * The command and the restore both check the feature flags and resolve the context, then meet in
 * set_task_state, which makes the change through run_blocking, clears the cached list and records
 * the outcome as a history entry. Once the change is made, trouble with the cache or the history
 * is only logged, so the caller still gets a success.
 */
#include "features/booster/scheduled_tasks/commands.hpp"

#include <optional>
#include <utility>

#include "context/booster_history.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "core/storage/durable_snapshot.hpp"
#include "features/booster/scheduled_tasks/command_parts.hpp"
#include "features/booster/scheduled_tasks/state_change.hpp"
#include "features/booster/scheduled_tasks/task_history.hpp"

namespace pelmor::booster {
namespace {

constexpr std::string_view kAppTarget = "pelmor::features::booster::scheduled_tasks::application";

// Switching a task needs both flags.
std::vector<std::string> task_gate_keys() { return {"booster", "booster_task_scheduler"}; }

using task_commands::blocking_text;
using task_commands::kCommandsTarget;
using task_commands::to_domain;

// A failed write is logged and goes no further: by now the switch has succeeded or failed, and a
// history error must not replace that result.
asio::awaitable<void> log_scheduled_task_action(const commands::AppHandle& app,
                                                TaskHistoryEntryContents entry, bool success) {
  auto recorded = co_await context::record_booster_history_entry(
      app, std::move(entry.item_name), std::move(entry.description), std::move(entry.details),
      std::move(entry.previous_state), std::move(entry.new_state),
      success ? history::ActionStatus::kSuccess : history::ActionStatus::kFailed,
      history::BoosterActionType::kScheduledTask);
  if (!recorded) {
    PELMOR_LOG_WARN(kAppTarget, "Failed to log scheduled task action to history",
                    log::field("error", recorded.error().display()));
  }
}

// Swallows the clearing error, since the task has already changed and a failure reply would
// misstate that. The action text only labels the warning.
asio::awaitable<void> invalidate_tasks_cache_after_mutation(const TaskContext& context,
                                                            std::string_view action) {
  auto cleared = co_await clear_scheduled_tasks_cache(*context.context);
  if (!cleared) {
    PELMOR_LOG_WARN(kAppTarget, "Failed to invalidate scheduled tasks cache after mutation",
                    log::field("error", cleared.error().display()),
                    log::field("action", std::string(action)));
  }
}

}  // namespace

// Both handles are shared pointers, so the returned value keeps the context and the machine alive
// across the suspensions of a switch. The context is looked up first, so its error is the one
// reported when both are absent.
base::Result<TaskContext, ScheduledTaskError> resolve_task_context(const commands::AppHandle& app) {
  auto context = app.state().get<context::AppContext>();
  if (!context) return base::Unexpected(ScheduledTaskError::cache("AppContext not available"));
  auto machine = app.state().get<windows::Machine>();
  if (!machine) {
    return base::Unexpected(ScheduledTaskError::background_task("Windows layer not available"));
  }
  return TaskContext{app, std::move(context), std::move(machine)};
}

asio::awaitable<base::Result<void, ScheduledTaskError>> set_task_state(TaskContext context,
                                                                      std::string task_id,
                                                                      TaskStatus status) {
  windows::Machine& machine = *context.machine;
  const std::string& id = task_id;
  // The lambda borrows the machine and the id from this coroutine's frame, which holds them while
  // it waits here. The answer is two results deep: the outer one tells whether the blocking run
  // finished, the inner one whether the task was switched.
  auto switched = co_await runtime::run_blocking(
      [&machine, &id, status] { return set_task_enabled_blocking(machine, id, status); });
  // Here the outcome of the switch is not known, so no history entry is written; a refused switch,
  // below, leaves one marked failed.
  if (!switched) {
    co_return base::Unexpected(
        ScheduledTaskError::background_task(blocking_text(switched.error())));
  }
  if (!*switched) {
    const ScheduledTaskError error = switched->error();
    co_await log_scheduled_task_action(
        context.app, task_change_failure_entry(task_id, status, error.display()), false);
    co_return base::Unexpected(error);
  }
  // The cache goes first, so the old list is already dropped while the history entry is still
  // being written.
  co_await invalidate_tasks_cache_after_mutation(context, "set_task_state");
  co_await log_scheduled_task_action(
      context.app,
      task_change_history_entry(task_id, (*switched)->name, (*switched)->previous_status, status),
      true);
  co_return base::Result<void, ScheduledTaskError>();
}

asio::awaitable<core::DomainResult<void>> change_task_status(commands::AppHandle app,
                                                             std::string task_id,
                                                             TaskStatus status) {
  auto allowed = co_await context::require_feature_flag(app, task_gate_keys());
  if (!allowed) co_return base::Unexpected(core::DomainError::booster(std::move(allowed.error())));
  auto context = resolve_task_context(app);
  if (!context) co_return base::Unexpected(to_domain(context.error()));
  // The checked id returned here, not the raw argument, goes on to set_task_state, which expects
  // an id that has passed this check.
  auto id = validate_task_id(task_id);
  if (!id) co_return base::Unexpected(to_domain(id.error()));
  auto switched = co_await set_task_state(std::move(*context), std::move(*id), status);
  if (!switched) co_return base::Unexpected(to_domain(switched.error()));
  co_return core::DomainResult<void>();
}

asio::awaitable<core::DomainResult<void>> task_commands::restore_scheduled_task(
    commands::AppHandle app, history::BoosterHistoryEntry entry) {
  // The flags are checked here as well, because a revert arrives through the history command and
  // does not pass through change_task_status.
  auto allowed = co_await context::require_feature_flag(app, task_gate_keys());
  if (!allowed) co_return base::Unexpected(core::DomainError::booster(std::move(allowed.error())));
  // An entry without a previous state is handed over as a JSON null, leaving
  // read_task_revert_state to accept or refuse it.
  auto state = read_task_revert_state(entry.previous_state.value_or(json::Value()), entry.new_state);
  if (!state) co_return base::Unexpected(to_domain(state.error()));
  auto context = resolve_task_context(app);
  if (!context) co_return base::Unexpected(to_domain(context.error()));
  // Going through set_task_state means the undo is recorded as a new history entry of its own and
  // clears the cached list like any other switch.
  auto switched = co_await set_task_state(std::move(*context), state->task_id, state->status);
  if (!switched) co_return base::Unexpected(to_domain(switched.error()));
  co_return core::DomainResult<void>();
}

asio::awaitable<base::Result<void, ScheduledTaskError>> clear_scheduled_tasks_cache(
    const context::AppContext& context) {
  auto manager = context.cache_manager();
  if (!manager) {
    co_return base::Unexpected(
        ScheduledTaskError::cache("Failed to resolve cache manager: " + manager.error().display()));
  }
  // The cache is asked of the manager here, not through the listing's lookup, so a refusal
  // reads "Failed to clear scheduled tasks cache: " and the manager's own text, without the
  // listing's "Failed to initialize ..." in between.
  auto cache = co_await (*manager)->get_or_create_cache<ScheduledTaskList>(
      core::caches::kScheduledTasks.spec(context.cache_lifetimes()));
  if (!cache) {
    co_return base::Unexpected(ScheduledTaskError::cache(
        "Failed to clear scheduled tasks cache: " + cache.error().display()));
  }
  auto cleared = co_await (*cache)->invalidate();
  if (!cleared) {
    co_return base::Unexpected(ScheduledTaskError::cache("Failed to clear scheduled tasks cache: " +
                                                         cleared.error().display()));
  }
  co_return base::Result<void, ScheduledTaskError>();
}

asio::awaitable<core::DomainResult<void>> invalidate_tasks_cache(commands::AppHandle app) {
  PELMOR_LOG_INFO(kCommandsTarget, "Clearing scheduled tasks cache");
  auto context = app.state().get<context::AppContext>();
  if (!context) {
    co_return base::Unexpected(to_domain(ScheduledTaskError::cache("AppContext not available")));
  }
  auto cleared = co_await clear_scheduled_tasks_cache(*context);
  if (!cleared) co_return base::Unexpected(to_domain(cleared.error()));
  // The snapshot goes too, as a later failed listing would otherwise serve the list just cleared.
  // This step is reached only once the cache is cleared, and an error in it is logged without
  // failing the command.
  if (auto path = context::scheduled_tasks_snapshot_path(*context)) {
    auto deleted = co_await core::delete_durable_snapshot(*path);
    if (!deleted) {
      PELMOR_LOG_WARN(kCommandsTarget, "Failed to clear scheduled tasks snapshot",
                      log::field("error", deleted.error().display()));
    }
  }
  PELMOR_LOG_DEBUG(kCommandsTarget, "Scheduled tasks cache cleared successfully");
  co_return core::DomainResult<void>();
}

}  // namespace pelmor::booster
