/*
 * Runs the start-up rows side by side on one strand and reports their progress as events.
 * run_startup_tasks spawns one run_row per table entry; that calls run_startup_task, which sends a
 * started event, awaits the row's body, sends completed or failed, and turns the outcome into a
 * bool. The bools meet in a shared Join, whose counter wakes the runner once the last row has
 * ended. The runner then sends the closing event and, if no critical row failed, stores the
 * success marker.
 */
#include "app/startup_tasks.hpp"

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <atomic>

#include "app/startup_health.hpp"
#include "app/visibility.hpp"
#include "core/events.hpp"
#include "core/log/log.hpp"
#include "core/runtime/signal.hpp"

namespace pelmor::app {
namespace {

constexpr std::string_view kStartupTasksTarget = "pelmor::app::startup";

// A hook that is not set counts as success, so a critical row without one does not fail the
// start-up. A name other than "auth_startup" selects the updater hook. The coroutine keeps only a
// view of the name, so callers must pass text that outlives it, as the literals below do.
asio::awaitable<StartupTaskResult> hooked_row(commands::AppHandle app, std::string_view name) {
  const StartupHooks& hooks = startup_hooks(app);
  const auto& hook = name == "auth_startup" ? hooks.auth_startup : hooks.updater_startup;
  if (!hook) {
    log_hook_skipped(name);
    co_return StartupTaskResult{};
  }
  co_return co_await hook(std::move(app));
}

// The account, session and flag set-up: its one failure is logged here and handed to the runner.
asio::awaitable<StartupTaskResult> run_auth_row(commands::AppHandle app,
                                                std::shared_ptr<context::AppContext>) {
  StartupTaskResult result = co_await hooked_row(std::move(app), "auth_startup");
  if (!result) {
    PELMOR_LOG_WARN(kStartupTasksTarget, "Failed to initialize authentication services",
                    log::field("error", result.error()));
  }
  co_return result;
}

asio::awaitable<StartupTaskResult> run_updater_row(commands::AppHandle app,
                                                   std::shared_ptr<context::AppContext>) {
  co_return co_await hooked_row(std::move(app), "updater_startup");
}

// What the rows share with the runner.
struct Join {
  // One slot per row, at the row's table index; a slot is empty until its row has finished.
  std::vector<std::optional<bool>> results;
  // Set to the full table size before the first spawn; counting up per spawn could let an early
  // row reach zero too soon.
  std::atomic<std::size_t> remaining = 0;
  runtime::Signal done;
};

asio::awaitable<void> run_row(commands::AppHandle app, std::shared_ptr<context::AppContext> context,
                              StartupTask task, std::shared_ptr<Join> join, std::size_t index) {
  // The slot is filled before the count drops, so the runner finds every result in place when it
  // wakes. The row's own shared_ptr keeps the Join alive for this.
  join->results[index] =
      co_await run_startup_task(std::move(app), std::move(context), std::move(task));
  if (--join->remaining == 0) join->done.notify_all();
}

}  // namespace

void emit_startup_progress(const commands::AppHandle& app, StartupPhase phase, StartupStatus status,
                           std::optional<std::string> detail) {
  const StartupProgressEvent event{phase, status, std::move(detail)};
  // Stands for the case of no sink and is replaced by the send's own error, so one WARN line
  // serves both failures.
  std::string error = "no event sink";
  if (const auto sink = app.state().get<core::EventSink>()) {
    auto sent = core::emit_event(*sink, kStartupProgressEvent, event);
    if (sent) return;
    error = sent.error();
  }
  PELMOR_LOG_WARN(kStartupTasksTarget, "Failed to emit startup progress event",
                  log::field("error", error));
}

// The flag at the end of a row decides what its failure means: a failed updater still lets
// start-up count as successful, a failed cache invalidation or account row does not.
std::vector<StartupTask> startup_task_table() {
  return {
      {"startup:cache-invalidation", run_cache_invalidation_task, StartupPhase::kCacheInvalidation,
       true},
      {"startup:auth", run_auth_row, StartupPhase::kAuthService, true},
      {"startup:updater", run_updater_row, StartupPhase::kUpdater, false},
  };
}

asio::awaitable<StartupTaskResult> run_cache_invalidation_task(
    commands::AppHandle, std::shared_ptr<context::AppContext> context) {
  // The context must not be null here. Its error is turned into text because the row's result
  // carries a string, which later becomes the detail of the failed event.
  auto outcome = co_await context->wait_cache_invalidation();
  if (!outcome) {
    PELMOR_LOG_WARN(kStartupTasksTarget, "Failed to perform cache invalidation on version change",
                    log::field("error", outcome.error().display()));
    co_return base::Unexpected(outcome.error().display());
  }
  co_return StartupTaskResult{};
}

asio::awaitable<bool> run_startup_task(commands::AppHandle app,
                                       std::shared_ptr<context::AppContext> context,
                                       StartupTask task) {
  emit_startup_progress(app, task.phase, StartupStatus::kStarted);
  StartupTaskResult result = co_await task.body(app, std::move(context));
  if (result) {
    emit_startup_progress(app, task.phase, StartupStatus::kCompleted);
    co_return true;
  }
  if (task.critical) {
    PELMOR_LOG_ERROR(kStartupTasksTarget, "Critical startup task failed",
                     log::field("task", task.name), log::field("detail", result.error()));
  } else {
    PELMOR_LOG_WARN(kStartupTasksTarget, "Startup task failed", log::field("task", task.name),
                    log::field("detail", result.error()));
  }
  emit_startup_progress(app, task.phase, StartupStatus::kFailed, result.error());
  // The bool says whether start-up may still count as successful, not whether the task worked: a
  // failed updater gives !false, so true, and a failed account row gives !true, so false.
  co_return !task.critical;
}

asio::awaitable<void> run_startup_tasks(commands::AppHandle app,
                                        std::shared_ptr<context::AppContext> context,
                                        std::vector<StartupTask> table) {
  auto join = std::make_shared<Join>();
  join->results.resize(table.size());
  join->remaining = table.size();
  // One strand for the rows: they share one task's turn, each running until it waits, in table
  // order, as a single task polling them would.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  // Obtained before any row is spawned, so the waiter exists before the last row can call
  // notify_all.
  auto notified = join->done.notified();
  for (std::size_t i = 0; i < table.size(); ++i) {
    // The entries are moved out, but the vector keeps its size, so the empty() test below still
    // holds.
    asio::co_spawn(strand, run_row(app, context, std::move(table[i]), join, i),
                   [](std::exception_ptr failure) {
                     if (failure) std::rethrow_exception(failure);
                   });
  }
  // With an empty table no row would ever notify, so the wait is skipped; the loop below then
  // leaves all true and start-up counts as successful.
  if (!table.empty()) co_await std::move(notified);
  bool all = true;
  for (const auto& result : join->results) all = all && result.value_or(false);
  if (all) {
    emit_startup_progress(app, StartupPhase::kCompleted, StartupStatus::kCompleted);
    const auto clock = app.state().get<StartupHealthClock>();
    // A missing clock is turned into an error result, so it ends in the same WARN as a failed
    // write. The completed event has already gone out by then and is not taken back.
    auto marked = clock ? mark_startup_success(app, *clock)
                        : base::Result<void, core::AppError>(base::Unexpected(
                              core::AppError::operation("No startup health clock")));
    if (!marked) {
      PELMOR_LOG_WARN(kStartupTasksTarget, "Failed to persist startup success marker",
                      log::field("error", marked.error().display()));
    }
  } else {
    emit_startup_progress(app, StartupPhase::kCompleted, StartupStatus::kFailed,
                          std::string("One or more critical startup tasks failed"));
  }
}

asio::awaitable<void> run_startup_tasks(commands::AppHandle app,
                                        std::shared_ptr<context::AppContext> context) {
  co_await run_startup_tasks(std::move(app), std::move(context), startup_task_table());
}

}  // namespace pelmor::app
