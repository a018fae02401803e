#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <source_location>
#include <string>
#include <vector>

namespace pelmor::runtime {
class Runtime;
}

// The registry of the back end's long-lived background tasks ("startup:background",
// "performance-mode:timer", "uninstaller:workflow:scan:<job>", ...). Each task is started under
// a name, recorded under a numeric id with its start time, and removed by a cleanup pass every
// 5 seconds after it ended; the log shows the start, the end and the removal of every task by
// name, with the number of registered tasks and how long each stayed registered.
namespace pelmor::app {

class TaskSupervisor {
 public:
  // An empty supervisor whose tasks run on `runtime`, which must outlive every handle.
  explicit TaskSupervisor(runtime::Runtime& runtime);

  // Registers the task and starts `body` on the runtime, detached. Any thread; never fails. The
  // body's result, if any, is dropped. Two tasks may bear the same name.
  void spawn_background_task(std::string name, asio::awaitable<void> body,
                             std::source_location where = std::source_location::current()) const;
  template <class T>
  void spawn_background_task(std::string name, asio::awaitable<T> body,
                             std::source_location where = std::source_location::current()) const {
    spawn_background_task(std::move(name), discard(std::move(body)), where);
  }

  // Registered tasks: running ones and ended ones that the cleanup pass has not removed yet.
  std::size_t active_tasks() const;
  // Their names, by id.
  std::vector<std::string> task_names() const;

  struct State;

 private:
  template <class T>
  static asio::awaitable<void> discard(asio::awaitable<T> body) {
    (void)co_await std::move(body);
  }

  std::shared_ptr<State> state_;
};

}  // namespace pelmor::app
