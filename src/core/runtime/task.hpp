#pragma once

#include <asio/awaitable.hpp>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/runtime/resume_hook.hpp"
#include "core/runtime/runtime.hpp"

// Tasks are Asio coroutines (asio::awaitable<T>). Two rules for writing them:
// - A coroutine lambda keeps its captures in the lambda object, not in the coroutine frame:
//   `spawn(rt, [&x]() -> asio::awaitable<void> {...}())` uses `x` after the temporary lambda
//   is gone. Pass what the body needs as parameters, or keep the lambda alive.
// - g++ 12 (the host's and MinGW's alike) destroys twice every lambda, and every aggregate
//   made with braces or parentheses, that is created in a full-expression holding a co_await:
//   anywhere in that statement (or `if`/`while` condition), whether it is the coroutine's
//   argument, taken by value or by reference, or the argument of a plain function beside it.
//   Moving from it in the callee does not help; with an owning capture or member (a string, a
//   shared_ptr, a std::function) that is a double free. Create it as a named local in a
//   statement of its own and pass that (`auto job = [path] {...}; co_await run(std::move(job));`,
//   `Entry entry{...}; co_await channel.send(std::move(entry));`), or make the awaitable in a
//   statement without co_await (`auto done = run([path] {...}); co_await std::move(done);`).
//   Objects made by a constructor (std::string, unique_ptr, shared_ptr, a std::function made
//   from a named lambda) and values returned by a function are destroyed once: those may be
//   temporaries. A lambda that owns nothing (captures by reference, or pointers and integers)
//   is harmless either way: run_blocking takes one in place and an owning one only by name.

namespace pelmor::runtime {

namespace detail {
struct TaskState;
}

// How a task ended: its body returned; it was cancelled and let the cancellation through (or
// the primitive it waited on was destroyed); or an exception escaped it, which is a fatal error
// (only a test's fatal handler returns and lets the runtime observe kFailed).
enum class TaskEnd { kCompleted, kAborted, kFailed };

// A share in a spawned task. Copies refer to the same task; dropping every handle leaves the
// task running (tasks are detached).
class TaskHandle {
 public:
  TaskHandle() = default;

  // Asks the task to stop. The awaited operation of the task (a sleep, a receive, a socket
  // read) ends with operation_aborted, and so does every co_await after it; the task ends as
  // kAborted unless it catches that. A blocking job that the task awaits runs to its end first.
  // Does nothing once the task has ended. Any thread.
  void cancel() const;

  bool finished() const noexcept;
  std::optional<TaskEnd> end() const noexcept;

  // Waits, inside another task, until this task has ended.
  asio::awaitable<TaskEnd> wait() const;

  // The spawn call.
  std::source_location where() const noexcept;

  explicit operator bool() const noexcept { return state_ != nullptr; }

  explicit TaskHandle(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<detail::TaskState> state_;
};

using TaskEndCallback = std::move_only_function<void(TaskEnd)>;

// Starts `body` as a task on the runtime's workers. An exception that escapes the body is a
// fatal error naming `where`, the spawn call: the runtime's fatal handler logs it and ends the
// process. `on_end`, when given, runs on a worker right after the task ends, before wait()
// returns to anyone.
TaskHandle spawn(Runtime& runtime, asio::awaitable<void> body,
                 std::source_location where = std::source_location::current());
TaskHandle spawn(Runtime& runtime, asio::awaitable<void> body, TaskEndCallback on_end,
                 std::source_location where = std::source_location::current());
// As above, with `hook` entered around each piece of the task: its start and every resumption,
// on whichever worker it runs (see ResumeHook).
TaskHandle spawn(Runtime& runtime, asio::awaitable<void> body, std::shared_ptr<ResumeHook> hook,
                 std::source_location where = std::source_location::current());

// Runs `work` as a task and blocks the calling thread until it is done: its value, or its
// exception rethrown here (a task cancelled by shutdown() throws asio::system_error with
// operation_aborted). For plain threads and the blocking pool; called on a runtime worker it
// would deadlock, so there it is a fatal error and the process ends.
template <typename T>
T block_on(Runtime& runtime, asio::awaitable<T> work,
           std::source_location where = std::source_location::current());

namespace detail {

using TaskExitCallback = std::move_only_function<void(TaskEnd, std::exception_ptr)>;

// Starts `body` as a task. With `fatal_on_exception`, an escaped exception goes to the fatal
// handler; `on_exit` gets the end and the exception (or, for an aborted task, an
// operation_aborted error) in any case.
std::shared_ptr<TaskState> start_task(Core& core, asio::awaitable<void> body,
                                      std::source_location where, bool fatal_on_exception,
                                      TaskExitCallback on_exit,
                                      std::shared_ptr<ResumeHook> hook = nullptr);

// Ends the process when the caller is a runtime worker.
void refuse_on_worker(Core& core, std::source_location where, std::string_view what);

template <typename T>
asio::awaitable<void> store_result(asio::awaitable<T> work, std::optional<T>& result) {
  result.emplace(co_await std::move(work));
}

}  // namespace detail

template <typename T>
T block_on(Runtime& runtime, asio::awaitable<T> work, std::source_location where) {
  detail::Core& core = detail::CoreAccess::of(runtime);
  detail::refuse_on_worker(core, where, "block_on");
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  std::exception_ptr error;
  auto on_exit = [&](TaskEnd, std::exception_ptr exception) {
    std::lock_guard lock(mutex);
    error = std::move(exception);
    done = true;
    // Under the lock, so the waiter cannot return and drop these locals before this is done.
    done_cv.notify_all();
  };
  auto wait_done = [&] {
    std::unique_lock lock(mutex);
    done_cv.wait(lock, [&] { return done; });
  };
  if constexpr (std::is_void_v<T>) {
    detail::start_task(core, std::move(work), where, false, on_exit);
    wait_done();
    if (error) std::rethrow_exception(error);
  } else {
    std::optional<T> result;
    detail::start_task(core, detail::store_result(std::move(work), result), where, false, on_exit);
    wait_done();
    if (error) std::rethrow_exception(error);
    return std::move(*result);
  }
}

}  // namespace pelmor::runtime
