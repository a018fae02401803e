#include "features/booster/scheduled_tasks/commands.hpp"

#include <optional>
#include <utility>

#include "context/booster_history.hpp"
#include "core/log/format.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "core/storage/durable_snapshot.hpp"
#include "features/booster/scheduled_tasks/enumeration.hpp"
#include "features/booster/scheduled_tasks/state_change.hpp"
#include "features/booster/scheduled_tasks/task_history.hpp"

namespace pelmor::booster {
namespace {

constexpr std::string_view kCommandsTarget = "pelmor::features::booster::scheduled_tasks::commands";
constexpr std::string_view kAppTarget = "pelmor::features::booster::scheduled_tasks::application";

// Switching a task needs both flags.
std::vector<std::string> task_gate_keys() { return {"booster", "booster_task_scheduler"}; }

core::DomainError to_domain(const ScheduledTaskError& error) { return error.to_domain_error(); }

std::string blocking_text(const runtime::BlockingError& error) {
  return error.kind == runtime::BlockingError::Kind::kCancelled
             ? std::string("the blocking task was cancelled")
             : error.message;
}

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

asio::awaitable<void> invalidate_tasks_cache_after_mutation(const TaskContext& context,
                                                            std::string_view action) {
  auto cleared = co_await clear_scheduled_tasks_cache(*context.context);
  if (!cleared) {
    PELMOR_LOG_WARN(kAppTarget, "Failed to invalidate scheduled tasks cache after mutation",
                    log::field("error", cleared.error().display()),
                    log::field("action", std::string(action)));
  }
}

// The `scheduledTask` restore of the booster history.
asio::awaitable<core::DomainResult<void>> restore_scheduled_task(
    commands::AppHandle app, history::BoosterHistoryEntry entry) {
  auto allowed = co_await context::require_feature_flag(app, task_gate_keys());
  if (!allowed) co_return base::Unexpected(core::DomainError::booster(std::move(allowed.error())));
  auto state = read_task_revert_state(entry.previous_state.value_or(json::Value()), entry.new_state);
  if (!state) co_return base::Unexpected(to_domain(state.error()));
  auto context = resolve_task_context(app);
  if (!context) co_return base::Unexpected(to_domain(context.error()));
  auto switched = co_await set_task_state(std::move(*context), state->task_id, state->status);
  if (!switched) co_return base::Unexpected(to_domain(switched.error()));
  co_return core::DomainResult<void>();
}

// The fetch behind the task list's cache; its own error is kept whole in `fetch_error` for the
// reply, the cache seeing only its text.
asio::awaitable<base::Result<ScheduledTaskList, core::AppError>> fetch_scheduled_tasks(
    std::shared_ptr<windows::Machine> machine,
    std::shared_ptr<std::optional<ScheduledTaskError>> fetch_error) {
  PELMOR_LOG_INFO(kCommandsTarget, "Cache miss or expired. Fetching scheduled tasks from system");
  if (!machine) {
    *fetch_error = ScheduledTaskError::background_task("Windows layer not available");
    co_return base::Unexpected(core::AppError::operation((*fetch_error)->display()));
  }
  windows::Machine& target = *machine;
  auto collected =
      co_await runtime::run_blocking([&target] { return collect_scheduled_tasks(target); });
  if (!collected) {
    *fetch_error = ScheduledTaskError::background_task("Task enumeration join error: " +
                                                       blocking_text(collected.error()));
    co_return base::Unexpected(core::AppError::operation((*fetch_error)->display()));
  }
  if (!*collected) {
    *fetch_error = collected->error();
    co_return base::Unexpected(core::AppError::operation((*fetch_error)->display()));
  }
  TaskEnumerationResult& result = **collected;
  if (result.partial_failure && !result.issues.empty()) {
    PELMOR_LOG_WARN(kCommandsTarget, "Scheduled tasks fetched with warnings",
                    log::field("summary", enumeration_summary(result.issues)));
  }
  co_return std::move(result.tasks);
}

core::CacheFetcher<ScheduledTaskList> scheduled_tasks_fetcher(
    std::shared_ptr<windows::Machine> machine,
    std::shared_ptr<std::optional<ScheduledTaskError>> fetch_error) {
  return [machine, fetch_error] { return fetch_scheduled_tasks(machine, fetch_error); };
}

asio::awaitable<void> save_scheduled_tasks_snapshot(const context::AppContext& context,
                                                    const ScheduledTaskList& list) {
  auto path = context::scheduled_tasks_snapshot_path(context);
  if (!path) co_return;
  auto saved = co_await core::save_durable_snapshot(*path, list, context.clock());
  if (!saved) {
    PELMOR_LOG_WARN(kCommandsTarget, "Failed to save scheduled tasks snapshot",
                    log::field("error", saved.error().display()));
  }
}

// The durable snapshot's list after a failed listing, or the listing's error.
asio::awaitable<core::DomainResult<ScheduledTaskList>> serve_scheduled_tasks_snapshot(
    const context::AppContext& context, std::string error_text) {
  if (auto path = context::scheduled_tasks_snapshot_path(context)) {
    auto loaded = co_await core::load_durable_snapshot<ScheduledTaskList>(*path);
    if (loaded && *loaded) {
      PELMOR_LOG_WARN(kCommandsTarget, "Serving scheduled tasks from durable snapshot",
                      log::field("error", error_text),
                      log::field("count", static_cast<std::uint64_t>((*loaded)->value.size())));
      co_return std::move((*loaded)->value);
    }
  }
  co_return base::Unexpected(core::DomainError::booster(
      core::AppError::operation("Failed to get scheduled tasks: " + error_text)));
}

}  // namespace

base::Result<TaskContext, ScheduledTaskError> resolve_task_context(const commands::AppHandle& app) {
  auto context = app.state().get<context::AppContext>();
  if (!context) return base::Unexpected(ScheduledTaskError::cache("AppContext not available"));
  auto machine = app.state().get<windows::Machine>();
  if (!machine) {
    return base::Unexpected(ScheduledTaskError::background_task("Windows layer not available"));
  }
  return TaskContext{app, std::move(context), std::move(machine)};
}

std::string enumeration_summary(const std::vector<std::string>& issues) {
  std::string sample;
  for (std::size_t i = 0; i < issues.size() && i < 3; ++i) {
    if (i > 0) sample += "; ";
    sample += issues[i];
  }
  return fmt::format("{} error(s) during enumeration. Sample: {}", issues.size(), sample);
}

asio::awaitable<core::DomainResult<ScheduledTaskList>> get_scheduled_tasks(
    commands::AppHandle app) {
  PELMOR_LOG_INFO(kCommandsTarget, "Attempting to get scheduled tasks, checking cache first");
  auto context = app.state().get<context::AppContext>();
  if (!context) {
    co_return base::Unexpected(to_domain(ScheduledTaskError::cache("AppContext not available")));
  }
  auto cache = co_await context::scheduled_tasks_cache_entry<ScheduledTaskList>(*context);
  if (!cache) co_return base::Unexpected(to_domain(ScheduledTaskError::cache(cache.error())));

  auto fetch_error = std::make_shared<std::optional<ScheduledTaskError>>();
  auto listed = co_await (*cache)->get_or_fetch(
      scheduled_tasks_fetcher(app.state().get<windows::Machine>(), fetch_error));
  if (listed) {
    const ScheduledTaskList& tasks = **listed;
    co_await save_scheduled_tasks_snapshot(*context, tasks);
    PELMOR_LOG_INFO(kCommandsTarget,
                    "Successfully retrieved {} scheduled tasks (from cache or fetch)",
                    tasks.size());
    co_return tasks;
  }
  const std::string error_text =
      *fetch_error ? (*fetch_error)->display() : listed.error().display();
  co_return co_await serve_scheduled_tasks_snapshot(*context, error_text);
}

asio::awaitable<base::Result<void, ScheduledTaskError>> set_task_state(TaskContext context,
                                                                      std::string task_id,
                                                                      TaskStatus status) {
  windows::Machine& machine = *context.machine;
  const std::string& id = task_id;
  auto switched = co_await runtime::run_blocking(
      [&machine, &id, status] { return set_task_enabled_blocking(machine, id, status); });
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
  auto id = validate_task_id(task_id);
  if (!id) co_return base::Unexpected(to_domain(id.error()));
  auto switched = co_await set_task_state(std::move(*context), std::move(*id), status);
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
  auto cache = co_await context::scheduled_tasks_cache_entry<ScheduledTaskList>(context);
  if (!cache) {
    co_return base::Unexpected(ScheduledTaskError::cache(
        "Failed to clear scheduled tasks cache: " + cache.error()));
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

commands::InstallFailures install_scheduled_tasks(commands::CommandTable& table,
                                                  commands::AppHandle& app) {
  context::booster_restores_of(app.state())
      ->add(history::BoosterActionType::kScheduledTask,
            [](commands::AppHandle handle, history::BoosterHistoryEntry entry) {
              return restore_scheduled_task(std::move(handle), std::move(entry));
            });
  commands::Registrar commands(table);
  commands.add("get_scheduled_tasks", {"app"},
               [](commands::AppHandle handle) -> asio::awaitable<core::DomainResult<ScheduledTaskList>> {
                 co_return co_await get_scheduled_tasks(std::move(handle));
               });
  commands.add("enable_scheduled_task", {"app", "task_id"},
               [](commands::AppHandle handle,
                  std::string task_id) -> asio::awaitable<core::DomainResult<void>> {
                 co_return co_await change_task_status(std::move(handle), std::move(task_id),
                                                       TaskStatus::kEnabled);
               });
  commands.add("disable_scheduled_task", {"app", "task_id"},
               [](commands::AppHandle handle,
                  std::string task_id) -> asio::awaitable<core::DomainResult<void>> {
                 co_return co_await change_task_status(std::move(handle), std::move(task_id),
                                                       TaskStatus::kDisabled);
               });
  commands.add("invalidate_tasks_cache", {"app"},
               [](commands::AppHandle handle) -> asio::awaitable<core::DomainResult<void>> {
                 co_return co_await invalidate_tasks_cache(std::move(handle));
               });
  return std::move(commands).failures();
}

}  // namespace pelmor::booster
