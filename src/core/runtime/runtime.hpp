#pragma once

#include <asio/any_io_executor.hpp>
#include <cstddef>
#include <memory>

#include "core/base/clock.hpp"
#include "core/runtime/fatal.hpp"

namespace pelmor::runtime {

class VirtualClock;

namespace detail {
class Core;
struct CoreAccess;
}  // namespace detail

struct RuntimeOptions {
  // Threads that run tasks; 0 means one per hardware thread, at least 2.
  std::size_t worker_threads = 0;
  // The most threads for blocking work; they start as jobs arrive.
  std::size_t max_blocking_threads = 64;
  // Tests: measure every timer on this clock. It must outlive the runtime.
  VirtualClock* virtual_clock = nullptr;
  // Empty means default_fatal_handler.
  FatalHandler fatal_handler;
};

// The asynchronous runtime: worker threads that run tasks (Asio coroutines, see task.hpp), a
// separate pool of threads for blocking work (blocking.hpp), and the time source of its timers
// (timer.hpp): the machine's clocks, or a VirtualClock.
//
// shutdown() (also run by the destructor) cancels every task, cancels blocking jobs that have
// not started, lets running jobs finish, waits until every task has ended and then stops the
// threads. A task that ignores cancellation keeps it waiting. Call it from outside the runtime.
class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void shutdown();

  // The clock the timers are measured on.
  const base::Clock& clock() const noexcept;

  // For I/O objects made outside a task; inside one, use co_await asio::this_coro::executor.
  asio::any_io_executor executor() const noexcept;

  // Blocks until nothing is left to run: every task waits (for a timer, a primitive, I/O) and
  // no blocking job is running. For tests; call from outside the runtime.
  void wait_idle() const;

  // Whether the calling thread is one of this runtime's workers.
  bool is_worker_thread() const noexcept;

  // Tasks spawned and not yet ended.
  std::size_t task_count() const;

 private:
  friend struct detail::CoreAccess;
  std::unique_ptr<detail::Core> core_;
};

namespace detail {
struct CoreAccess {
  static Core& of(Runtime& runtime) noexcept { return *runtime.core_; }
};
}  // namespace detail

}  // namespace pelmor::runtime
