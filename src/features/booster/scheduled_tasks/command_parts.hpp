#pragma once

// What the files of the scheduled-task commands share: the task list through its cache and
// durable snapshot (commands_list.cpp), the changes (the switch of a task with its history entry
// and restore, and the clearing of the kept list: commands_changes.cpp) and the registration
// (commands.cpp) are three files, as one file holding them all was one of the heaviest of the
// build (each a set of coroutines and the cache, snapshot and codec code of the types they
// answer), and an edit of any of them compiled them all again.
#include <asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "commands/managed_state.hpp"
#include "core/error.hpp"
#include "core/history/booster.hpp"
#include "core/runtime/blocking.hpp"
#include "features/booster/scheduled_tasks/errors.hpp"

namespace pelmor::booster::task_commands {

// The log target of the list and its cache.
inline constexpr std::string_view kCommandsTarget =
    "pelmor::features::booster::scheduled_tasks::commands";

inline core::DomainError to_domain(const ScheduledTaskError& error) {
  return error.to_domain_error();
}

inline std::string blocking_text(const runtime::BlockingError& error) {
  return error.kind == runtime::BlockingError::Kind::kCancelled
             ? std::string("the blocking task was cancelled")
             : error.message;
}

// The `scheduledTask` restore of the booster history.
asio::awaitable<core::DomainResult<void>> restore_scheduled_task(
    commands::AppHandle app, history::BoosterHistoryEntry entry);

}  // namespace pelmor::booster::task_commands
