#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/fatal.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/runtime/virtual_clock.hpp"

namespace pelmor::runtime::testing {

// Keeps the fatal errors of a runtime instead of ending the process.
class FatalRecorder {
 public:
  FatalHandler handler() {
    return [this](const FatalError& error) {
      std::lock_guard lock(mutex_);
      errors_.push_back(error);
    };
  }
  std::vector<FatalError> errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<FatalError> errors_;
};

// Waits for a task to end, giving up after a bound far above any healthy run (a lost wake-up
// shows as a failed wait rather than a hung test).
inline bool ends_within(const TaskHandle& task,
                        std::chrono::seconds bound = std::chrono::seconds(60)) {
  const auto give_up = std::chrono::steady_clock::now() + bound;
  while (!task.finished()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Runs a coroutine lambda with captures. A capturing lambda called as a temporary dies before
// its coroutine does; here the lambda lives in this coroutine's frame while its body runs.
template <typename F>
auto coro(F f) -> decltype(f()) {
  co_return co_await f();
}

inline RuntimeOptions options_with(FatalRecorder& fatal, VirtualClock* clock = nullptr,
                                   std::size_t workers = 4) {
  RuntimeOptions options;
  options.worker_threads = workers;
  options.max_blocking_threads = 8;
  options.virtual_clock = clock;
  options.fatal_handler = fatal.handler();
  return options;
}

}  // namespace pelmor::runtime::testing
