#pragma once

#include <asio/cancellation_signal.hpp>
#include <atomic>
#include <exception>
#include <memory>
#include <source_location>

#include "core/runtime/detail/core.hpp"
#include "core/runtime/detail/executor.hpp"
#include "core/runtime/once_cell.hpp"
#include "core/runtime/task.hpp"

namespace pelmor::runtime::detail {

// One spawned task: where it was spawned, its strand, its cancellation, and how it ended.
struct TaskState : std::enable_shared_from_this<TaskState> {
  TaskState(Core& core, std::source_location where, bool fatal_on_exception,
            TaskExitCallback on_exit);

  Core& core;
  const std::source_location where;
  const bool fatal_on_exception;
  TaskExecutor strand;
  // Emitted on the strand only, and only once the task has been spawned.
  asio::cancellation_signal signal;
  std::atomic<bool> spawned{false};
  std::atomic<bool> cancel_requested{false};
  TaskExitCallback on_exit;  // runs once, on the strand
  OnceCell<TaskEnd> end;
};

// Asks the task to stop (see TaskHandle::cancel).
void cancel_task(TaskState& task);

}  // namespace pelmor::runtime::detail
