#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "commands/registrar.hpp"
#include "context/context.hpp"
#include "core/error.hpp"
#include "core/windows/machine.hpp"
#include "features/booster/scheduled_tasks/errors.hpp"
#include "features/booster/scheduled_tasks/models.hpp"

// The commands of the scheduled-task page: the task list with its cache and durable snapshot,
// the switch of one task with its history entry, and the clearing of the kept list.
namespace pelmor::booster {

using ScheduledTaskList = std::vector<ScheduledTask>;

// What a switch carries: the application handle, its context and the machine.
struct TaskContext {
  commands::AppHandle app;
  std::shared_ptr<context::AppContext> context;
  std::shared_ptr<windows::Machine> machine;
};

base::Result<TaskContext, ScheduledTaskError> resolve_task_context(const commands::AppHandle& app);

// "{n} error(s) during enumeration. Sample: " and the first three issues joined by "; ".
std::string enumeration_summary(const std::vector<std::string>& issues);

asio::awaitable<core::DomainResult<ScheduledTaskList>> get_scheduled_tasks(commands::AppHandle app);

// Switches the task (an id already checked) and records the history entry; a success clears the
// task list's cache.
asio::awaitable<base::Result<void, ScheduledTaskError>> set_task_state(TaskContext context,
                                                                      std::string task_id,
                                                                      TaskStatus status);

// The body of the two switching commands: the gate, the context, the id check, the switch.
asio::awaitable<core::DomainResult<void>> change_task_status(commands::AppHandle app,
                                                             std::string task_id,
                                                             TaskStatus status);

asio::awaitable<base::Result<void, ScheduledTaskError>> clear_scheduled_tasks_cache(
    const context::AppContext& context);

asio::awaitable<core::DomainResult<void>> invalidate_tasks_cache(commands::AppHandle app);

// Registers the four commands and the `scheduledTask` restore of the booster history.
commands::InstallFailures install_scheduled_tasks(commands::CommandTable& table,
                                                  commands::AppHandle& app);

}  // namespace pelmor::booster
