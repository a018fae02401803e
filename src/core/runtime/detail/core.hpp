#pragma once

#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "core/base/clock.hpp"
#include "core/runtime/detail/executor.hpp"
#include "core/runtime/fatal.hpp"

namespace pelmor::runtime {
class VirtualClock;
}

namespace pelmor::runtime::detail {

struct TaskState;

// Ends the process at once with `message` on stderr, for misuse that cannot be survived.
[[noreturn]] void fail_fast(std::string_view message) noexcept;

// Threads for blocking work, started as jobs arrive (up to a limit) and kept until stop().
// Each job is called exactly once: job(true) on a pool thread, or job(false) when the pool
// stopped before the job could start.
class BlockingPool {
 public:
  using Job = std::move_only_function<void(bool run)>;

  explicit BlockingPool(std::size_t max_threads);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void submit(Job job);
  // Queued jobs get job(false); running jobs finish; the threads are joined.
  void stop();

  static bool on_pool_thread() noexcept;

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  std::size_t max_threads_;
  bool stopped_ = false;
};

// The state behind one Runtime: the io_context and its workers, the blocking pool, the live
// tasks, the time source, and the count of handlers in flight.
class Core {
 public:
  Core(std::size_t worker_threads, std::size_t max_blocking_threads, VirtualClock* virtual_clock,
       FatalHandler fatal_handler);
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  Executor executor() noexcept { return Executor(io_.get_executor(), this); }
  const base::Clock& clock() const noexcept;
  VirtualClock* virtual_clock() const noexcept { return virtual_clock_; }

  // A sleep on the runtime's clock, for the calling task.
  asio::awaitable<void> sleep_until(base::MonoTime deadline);

  // Handler accounting: the runtime is idle when no handler and no blocking job is in flight.
  void enter() noexcept { busy_.fetch_add(1, std::memory_order_seq_cst); }
  void leave() noexcept;
  void wait_idle();

  // Runs `job` on the blocking pool; the runtime counts as busy until the job has returned.
  void submit_blocking(BlockingPool::Job job);

  // Passes the error to the fatal handler; a handler that throws ends the process.
  void report_fatal(const FatalError& error) noexcept;

  bool is_worker_thread() const noexcept;

  // Registers a live task. Once the runtime has stopped a task is refused; a task registered
  // while the runtime is stopping must be cancelled by the caller as soon as it is spawned.
  enum class Admission { kAdmitted, kAdmittedCancelled, kRefused };
  Admission add_task(const std::shared_ptr<TaskState>& task);
  void remove_task(const std::shared_ptr<TaskState>& task);
  std::size_t task_count() const;

  // Cancels every task, stops the blocking pool, waits until every task has ended, then stops
  // the workers. Safe to call more than once.
  void shutdown();

 private:
  enum class Phase { kRunning, kStopping, kStopped };

  void run_worker();

  VirtualClock* virtual_clock_;
  FatalHandler fatal_handler_;

  std::atomic<std::int64_t> busy_{0};
  std::atomic<int> idle_waiters_{0};
  std::mutex idle_mutex_;
  std::condition_variable idle_cv_;

  mutable std::mutex tasks_mutex_;
  std::condition_variable tasks_cv_;
  std::unordered_set<std::shared_ptr<TaskState>> tasks_;
  Phase phase_ = Phase::kRunning;
  std::once_flag shutdown_once_;

  BlockingPool blocking_;
  std::vector<std::thread> workers_;

  // Last, so that handlers it destroys on the way out still find the members above.
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
};

// The runtime whose worker thread is running the caller, or nullptr.
Core* current_core() noexcept;
// The runtime whose blocking job the calling thread is running, or nullptr.
Core* current_blocking_core() noexcept;

// As current_core(), but ends the process when the caller is not a runtime task; `what` names
// the call in the message.
Core& require_core(std::string_view what);

template <typename F>
Counted<F>::~Counted() {
  if (core_ != nullptr) core_->leave();
}

template <typename F>
void Counted<F>::operator()() {
  struct Leave {
    Core* core;
    ~Leave() { core->leave(); }
  } leave{std::exchange(core_, nullptr)};
  // The function object goes before the count does: whatever its destruction posts (an
  // unwinding coroutine, say) is counted by then.
  F f = std::move(f_);
  f();
}

template <typename Inner>
template <typename F>
void CountingExecutor<Inner>::execute(F&& f) const {
  core_->enter();
  asio::execution::execute(inner_, Counted<std::decay_t<F>>(std::forward<F>(f), core_));
}

}  // namespace pelmor::runtime::detail
