/*
 * Wires the scheduled-task functions to their callers: the booster history's restores gain the
 * handler for task entries, and the command table gains four names that forward to the listing,
 * the switch and the clearing. No task logic runs here. Each lambda only passes its arguments on,
 * so the flag check, the id check and the mapping of errors stay in the functions it calls.
 */
#include "features/booster/scheduled_tasks/commands.hpp"

#include <utility>

#include "context/booster_history.hpp"
#include "features/booster/scheduled_tasks/command_parts.hpp"

namespace pelmor::booster {

commands::InstallFailures install_scheduled_tasks(commands::CommandTable& table,
                                                  commands::AppHandle& app) {
  // Reverting a history entry looks its restore up by action type and refuses the entry when none
  // is found, so without this registration a recorded switch could be listed but not undone.
  context::booster_restores_of(app.state())
      ->add(history::BoosterActionType::kScheduledTask,
            [](commands::AppHandle handle, history::BoosterHistoryEntry entry) {
              return task_commands::restore_scheduled_task(std::move(handle), std::move(entry));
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
