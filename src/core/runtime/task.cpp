/*
 * Starts coroutines as tasks on a strand of their own and sees each one through to a single
 * recorded end. start_task() registers the task with the core and spawns the body with a TaskExit
 * as its completion handler, which classifies the outcome and calls finish(). Cancellation can
 * come from any thread and is posted to the task's strand. Handles share the TaskState, so they
 * can cancel, query or await the task after the body is gone.
 */
#include "core/runtime/task.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <string>
#include <system_error>

#include "core/runtime/detail/core.hpp"
#include "core/runtime/detail/hooked_executor.hpp"
#include "core/runtime/detail/task_state.hpp"

namespace pelmor::runtime {
namespace detail {
namespace {

std::string describe(std::source_location where) {
  return std::string(where.file_name()) + ":" + std::to_string(where.line()) + " in " +
         where.function_name();
}

// Needs a non-null pointer, as rethrowing a null one is undefined; the same holds for
// is_operation_aborted().
std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& exception) {
    return exception.what();
  } catch (...) {
    return "an exception that is not a std::exception";
  }
}

bool is_operation_aborted(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::system_error& exception) {
    return exception.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

std::exception_ptr aborted_error() {
  return std::make_exception_ptr(std::system_error(asio::error::operation_aborted));
}

// Runs once per task, and its order matters. A fatal failure is reported first, while `error` is
// still here to describe. The exit callback runs before the end is set, so whoever waits for the
// end resumes after the callback has returned. The core lets go of the task last, so it stays
// registered until all of that is done.
void finish(TaskState& task, TaskEnd end, std::exception_ptr error) {
  if (end == TaskEnd::kFailed && task.fatal_on_exception) {
    task.core.report_fatal({task.where, "task spawned at " + describe(task.where) +
                                            " ended with an exception: " + describe(error)});
  }
  // An abort without an exception, such as a refused or destroyed task, still gives the callback
  // an operation_aborted error.
  if (end == TaskEnd::kAborted && !error) error = aborted_error();
  if (task.on_exit) {
    auto on_exit = std::move(task.on_exit);
    on_exit(end, std::move(error));
  }
  (void)task.end.set(end);
  task.core.remove_task(task.shared_from_this());
}

// A cancellation signal is not thread-safe, so it is emitted on the strand that runs the body. The
// posted handler owns the task, which keeps the signal alive until then.
void post_cancellation(TaskState& task) {
  asio::post(task.strand, [task = task.shared_from_this()] {
    task->signal.emit(asio::cancellation_type::terminal);
  });
}

// The completion handler of a spawned task. A handler destroyed without being called means the
// task's coroutine was destroyed while suspended (the primitive it waited on went away): the
// task counts as aborted.
class TaskExit {
 public:
  explicit TaskExit(std::shared_ptr<TaskState> task) : task_(std::move(task)) {}
  TaskExit(TaskExit&&) noexcept = default;
  TaskExit& operator=(TaskExit&&) = delete;
  ~TaskExit() {
    // A moved-from handler has no task, so of all the moves Asio makes only the last holder can
    // get here.
    if (task_) finish(*task_, TaskEnd::kAborted, nullptr);
  }

  void operator()(std::exception_ptr error) {
    // Emptying task_ first keeps the destructor from finishing the task a second time.
    auto task = std::move(task_);
    TaskEnd end = TaskEnd::kCompleted;
    if (error) {
      // Aborted needs both a cancel request and an operation_aborted error. The same error without
      // a request counts as a failure, and so does another exception after a request. A cancelled
      // body that returns normally counts as completed.
      end = task->cancel_requested.load() && is_operation_aborted(error) ? TaskEnd::kAborted
                                                                         : TaskEnd::kFailed;
    }
    finish(*task, end, std::move(error));
  }

 private:
  std::shared_ptr<TaskState> task_;
};

// Takes the pointer by value so that the coroutine frame keeps the state alive even if the handle
// is dropped during the wait. It must not be null.
asio::awaitable<TaskEnd> wait_for_end(std::shared_ptr<TaskState> task) {
  co_await task->end.wait();
  co_return task->end.value();
}

}  // namespace

TaskState::TaskState(Core& core, std::source_location where, bool fatal_on_exception,
                     TaskExitCallback on_exit)
    : core(core),
      where(where),
      fatal_on_exception(fatal_on_exception),
      strand(asio::make_strand(core.executor())),
      on_exit(std::move(on_exit)) {}

void cancel_task(TaskState& task) {
  // The exchange lets only the first request through; later ones, and requests after the end, do
  // nothing.
  if (task.end.is_set() || task.cancel_requested.exchange(true)) return;
  // Before the task is spawned its cancellation slot is not set up; the spawner posts the
  // cancellation itself when it sees the request.
  if (task.spawned.load()) post_cancellation(task);
}

// Returns a task in every case, even when the runtime refuses it; such a task has already ended as
// aborted, and its exit callback has run on the calling thread.
std::shared_ptr<TaskState> start_task(Core& core, asio::awaitable<void> body,
                                      std::source_location where, bool fatal_on_exception,
                                      TaskExitCallback on_exit, std::shared_ptr<ResumeHook> hook) {
  auto task = std::make_shared<TaskState>(core, where, fatal_on_exception, std::move(on_exit));
  // Registered before the body is spawned, because the body may run and finish on a worker before
  // this function returns.
  const Core::Admission admission = core.add_task(task);
  if (admission == Core::Admission::kRefused) {
    // The runtime has stopped: the body is dropped without running.
    task->cancel_requested = true;
    finish(*task, TaskEnd::kAborted, nullptr);
    return task;
  }
  // Only the flag is set here; the check after the spawn posts the cancellation.
  if (admission == Core::Admission::kAdmittedCancelled) task->cancel_requested = true;
  if (hook) {
    // Every piece of the body goes through the task's strand, and so through the hook.
    asio::co_spawn(HookedExecutor<TaskExecutor>(task->strand, std::move(hook)), std::move(body),
                   asio::bind_cancellation_slot(task->signal.slot(), TaskExit(task)));
  } else {
    asio::co_spawn(task->strand, std::move(body),
                   asio::bind_cancellation_slot(task->signal.slot(), TaskExit(task)));
  }
  // The store comes before the check of cancel_requested, while cancel_task() sets the request
  // before it reads `spawned`. With sequentially consistent atomics at least one side sees the
  // other's write, so a request made during the spawn is not lost. Both may see it, and then the
  // signal is emitted twice.
  task->spawned.store(true);
  if (task->cancel_requested.load()) post_cancellation(*task);
  return task;
}

// Guards calls that block the thread. It only asks whether the thread belongs to some runtime, not
// whether that is `core`.
void refuse_on_worker(Core& core, std::source_location where, std::string_view what) {
  if (current_core() == nullptr) return;
  const std::string message = std::string(what) + " called on a runtime worker at " +
                              describe(where) + ": it would deadlock";
  core.report_fatal({where, message});
  // Reached when the fatal handler returns, so the caller does not go on to the blocking wait.
  fail_fast(message);
}

}  // namespace detail

void TaskHandle::cancel() const {
  if (state_) detail::cancel_task(*state_);
}

bool TaskHandle::finished() const noexcept { return state_ && state_->end.is_set(); }

std::optional<TaskEnd> TaskHandle::end() const noexcept {
  // The end is set once and never changes, so value() can be read after this check without a lock.
  if (!finished()) return std::nullopt;
  return state_->end.value();
}

asio::awaitable<TaskEnd> TaskHandle::wait() const { return detail::wait_for_end(state_); }

std::source_location TaskHandle::where() const noexcept {
  // A handle without a task gives an empty location.
  return state_ ? state_->where : std::source_location();
}

TaskHandle spawn(Runtime& runtime, asio::awaitable<void> body, std::source_location where) {
  return TaskHandle(
      detail::start_task(detail::CoreAccess::of(runtime), std::move(body), where, true, nullptr));
}

TaskHandle spawn(Runtime& runtime, asio::awaitable<void> body, std::shared_ptr<ResumeHook> hook,
                 std::source_location where) {
  return TaskHandle(detail::start_task(detail::CoreAccess::of(runtime), std::move(body), where,
                                       true, nullptr, std::move(hook)));
}

TaskHandle spawn(Runtime& runtime, asio::awaitable<void> body, TaskEndCallback on_end,
                 std::source_location where) {
  detail::TaskExitCallback on_exit;
  // An empty callback leaves on_exit empty too, and finish() then skips it.
  if (on_end) {
    // The exception is dropped here because this callback takes only the end; a failure has
    // already gone to report_fatal(), as the task is started with fatal_on_exception true.
    on_exit = [on_end = std::move(on_end)](TaskEnd end, std::exception_ptr) mutable {
      on_end(end);
    };
  }
  return TaskHandle(detail::start_task(detail::CoreAccess::of(runtime), std::move(body), where,
                                       true, std::move(on_exit)));
}

}  // namespace pelmor::runtime
