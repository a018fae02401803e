/*
 * Answers the task list from the cache, from the system or from the last saved snapshot, in that
 * order. A cache miss runs the fetcher, which enumerates the tasks in a blocking run. A list
 * obtained this way is then saved as the durable snapshot, and a failed listing falls back to that
 * snapshot. The fetcher leaves its own error text in a shared slot, so the reply can quote it
 * instead of the cache's wording.
 */
#include "features/booster/scheduled_tasks/commands.hpp"

#include <optional>
#include <utility>

#include "core/log/format.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "core/storage/durable_snapshot.hpp"
#include "features/booster/scheduled_tasks/command_parts.hpp"
#include "features/booster/scheduled_tasks/enumeration.hpp"

namespace pelmor::booster {
namespace {

using task_commands::blocking_text;
using task_commands::kCommandsTarget;
using task_commands::to_domain;

// The fetch behind the task list's cache; the display text of its own error is kept whole in
// `fetch_error` for the reply, the cache seeing it as an operation error.
asio::awaitable<base::Result<ScheduledTaskList, core::AppError>> fetch_scheduled_tasks(
    std::shared_ptr<windows::Machine> machine,
    std::shared_ptr<std::optional<std::string>> fetch_error) {
  PELMOR_LOG_DEBUG(kCommandsTarget, "Cache miss or expired. Fetching scheduled tasks from system");
  if (!machine) {
    *fetch_error = ScheduledTaskError::background_task("Windows layer not available").display();
    co_return base::Unexpected(core::AppError::operation(**fetch_error));
  }
  // The pointer is a by-value parameter, so this coroutine's frame keeps the machine alive while
  // the lambda works through the reference.
  windows::Machine& target = *machine;
  auto collected =
      co_await runtime::run_blocking([&target] { return collect_scheduled_tasks(target); });
  if (!collected) {
    // The fetch's own text, under no error kind's words: the listing's failure reads
    // "Failed to get scheduled tasks: Task enumeration join error: ...".
    *fetch_error = "Task enumeration join error: " + blocking_text(collected.error());
    co_return base::Unexpected(core::AppError::operation(**fetch_error));
  }
  if (!*collected) {
    *fetch_error = collected->error().display();
    co_return base::Unexpected(core::AppError::operation(**fetch_error));
  }
  TaskEnumerationResult& result = **collected;
  // Issues do not fail the fetch: the tasks that could be read are returned as a normal list, and
  // the issues go no further than the log.
  if (result.partial_failure && !result.issues.empty()) {
    PELMOR_LOG_WARN(kCommandsTarget, "Scheduled tasks fetched with warnings",
                    log::field("summary", enumeration_summary(result.issues)));
  }
  co_return std::move(result.tasks);
}

core::CacheFetcher<ScheduledTaskList> scheduled_tasks_fetcher(
    std::shared_ptr<windows::Machine> machine,
    std::shared_ptr<std::optional<std::string>> fetch_error) {
  // Each call copies both pointers into the coroutine's own parameters, so a running fetch does
  // not depend on this lambda staying alive.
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
    // The load can fail, or succeed and hold nothing. In both cases the listing's error is
    // returned, and the load's own error is dropped.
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

std::string enumeration_summary(const std::vector<std::string>& issues) {
  std::string sample;
  // For five issues a, b, c, d and e the text ends up as "5 error(s) during enumeration. Sample:
  // a; b; c": the count covers them all, the sample stops at three.
  for (std::size_t i = 0; i < issues.size() && i < 3; ++i) {
    if (i > 0) sample += "; ";
    sample += issues[i];
  }
  return fmt::format("{} error(s) during enumeration. Sample: {}", issues.size(), sample);
}

asio::awaitable<core::DomainResult<ScheduledTaskList>> get_scheduled_tasks(
    commands::AppHandle app) {
  PELMOR_LOG_DEBUG(kCommandsTarget, "Attempting to get scheduled tasks, checking cache first");
  auto context = app.state().get<context::AppContext>();
  if (!context) {
    co_return base::Unexpected(to_domain(ScheduledTaskError::cache("AppContext not available")));
  }
  auto cache = co_await context::scheduled_tasks_cache_entry<ScheduledTaskList>(*context);
  if (!cache) co_return base::Unexpected(to_domain(ScheduledTaskError::cache(cache.error())));

  // Shared with the fetcher, which writes to it only when it fails.
  auto fetch_error = std::make_shared<std::optional<std::string>>();
  auto listed = co_await (*cache)->get_or_fetch(
      scheduled_tasks_fetcher(app.state().get<windows::Machine>(), fetch_error));
  if (listed) {
    const ScheduledTaskList& tasks = **listed;
    // This runs on cache hits too, since the answer does not tell a hit from a fetch. A failed
    // save only logs a warning.
    co_await save_scheduled_tasks_snapshot(*context, tasks);
    PELMOR_LOG_DEBUG(kCommandsTarget,
                     "Successfully retrieved {} scheduled tasks (from cache or fetch)",
                     tasks.size());
    // The name is a const reference into the cache's answer, so the reply gets a copy and that
    // answer stays intact.
    co_return tasks;
  }
  // An empty slot means this call's fetcher reported no failure, so the error is the cache's and
  // its text is shown.
  const std::string error_text = *fetch_error ? **fetch_error : listed.error().display();
  co_return co_await serve_scheduled_tasks_snapshot(*context, error_text);
}

}  // namespace pelmor::booster
