#include "core/runtime/detail/core.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <utility>

#include "core/runtime/detail/task_state.hpp"
#include "core/runtime/detail/thread_sleeper.hpp"
#include "core/runtime/virtual_clock.hpp"

namespace pelmor::runtime {

void default_fatal_handler(const FatalError& error) { detail::fail_fast(error.message); }

}  // namespace pelmor::runtime

namespace pelmor::runtime::detail {
namespace {

thread_local Core* tls_worker_core = nullptr;
thread_local bool tls_on_blocking_pool = false;
// The runtime whose blocking job the calling pool thread is running, or nullptr.
thread_local Core* tls_blocking_core = nullptr;

std::string describe_current_exception() {
  try {
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "an exception that is not a std::exception";
  }
}

}  // namespace

void fail_fast(std::string_view message) noexcept {
  std::fprintf(stderr, "pelmor: fatal: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

// --- BlockingPool ---

BlockingPool::BlockingPool(std::size_t max_threads)
    : max_threads_(std::max<std::size_t>(max_threads, 1)) {}

BlockingPool::~BlockingPool() { stop(); }

bool BlockingPool::on_pool_thread() noexcept { return tls_on_blocking_pool; }

Core* current_blocking_core() noexcept { return tls_blocking_core; }

Core* exchange_blocking_core(Core* core) noexcept { return std::exchange(tls_blocking_core, core); }

void BlockingPool::submit(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (!stopped_) {
      queue_.push_back(std::move(job));
      // More jobs waiting than threads idle: one more thread, while the limit allows.
      if (queue_.size() > idle_ && threads_.size() < max_threads_) {
        threads_.emplace_back([this] { work(); });
      } else {
        wake_.notify_one();
      }
      return;
    }
  }
  job(false);
}

void BlockingPool::stop() {
  std::deque<Job> cancelled;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    cancelled.swap(queue_);
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (auto& job : cancelled) job(false);
  for (auto& thread : threads) thread.join();
}

void BlockingPool::work() {
  tls_on_blocking_pool = true;
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopped_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // stopped
    Job job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    job(true);
    job = nullptr;
    lock.lock();
  }
}

// --- Core ---

Core::Core(std::size_t worker_threads, std::size_t max_blocking_threads,
           VirtualClock* virtual_clock, FatalHandler fatal_handler)
    : virtual_clock_(virtual_clock),
      fatal_handler_(fatal_handler ? std::move(fatal_handler)
                                   : FatalHandler(default_fatal_handler)),
      blocking_(max_blocking_threads),
      io_(static_cast<int>(std::max<std::size_t>(worker_threads, 1))),
      work_(io_.get_executor()) {
  if (virtual_clock_ != nullptr) virtual_clock_->attach(this);
  const std::size_t count = std::max<std::size_t>(worker_threads, 1);
  workers_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) workers_.emplace_back([this] { run_worker(); });
}

Core::~Core() {
  shutdown();
  if (virtual_clock_ != nullptr) virtual_clock_->detach(this);
}

const base::Clock& Core::clock() const noexcept {
  if (virtual_clock_ != nullptr) return *virtual_clock_;
  return base::system_clock();
}

void Core::leave() noexcept {
  if (busy_.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
      idle_waiters_.load(std::memory_order_seq_cst) > 0) {
    std::lock_guard lock(idle_mutex_);
    idle_cv_.notify_all();
  }
}

void Core::wait_idle() {
  idle_waiters_.fetch_add(1, std::memory_order_seq_cst);
  {
    std::unique_lock lock(idle_mutex_);
    idle_cv_.wait(lock, [this] { return busy_.load(std::memory_order_seq_cst) == 0; });
  }
  idle_waiters_.fetch_sub(1, std::memory_order_seq_cst);
}

void Core::submit_blocking(BlockingPool::Job job) {
  enter();
  blocking_.submit([this, job = std::move(job)](bool run) mutable {
    Core* const outer = std::exchange(tls_blocking_core, this);
    job(run);
    tls_blocking_core = outer;
    job = nullptr;
    leave();
  });
}

void Core::report_fatal(const FatalError& error) noexcept {
  try {
    fatal_handler_(error);
  } catch (...) {
    fail_fast(error.message);
  }
}

bool Core::is_worker_thread() const noexcept { return tls_worker_core == this; }

Core::Admission Core::add_task(const std::shared_ptr<TaskState>& task) {
  std::lock_guard lock(tasks_mutex_);
  if (phase_ == Phase::kStopped) return Admission::kRefused;
  tasks_.insert(task);
  return phase_ == Phase::kRunning ? Admission::kAdmitted : Admission::kAdmittedCancelled;
}

void Core::remove_task(const std::shared_ptr<TaskState>& task) {
  std::lock_guard lock(tasks_mutex_);
  tasks_.erase(task);
  if (tasks_.empty()) tasks_cv_.notify_all();
}

std::size_t Core::task_count() const {
  std::lock_guard lock(tasks_mutex_);
  return tasks_.size();
}

void Core::shutdown() {
  if (current_core() != nullptr || BlockingPool::on_pool_thread()) {
    fail_fast("Runtime::shutdown called from inside a runtime: it waits for the runtime's threads");
  }
  std::call_once(shutdown_once_, [this] {
    std::vector<std::shared_ptr<TaskState>> live;
    {
      std::lock_guard lock(tasks_mutex_);
      phase_ = Phase::kStopping;
      live.assign(tasks_.begin(), tasks_.end());
    }
    for (auto& task : live) cancel_task(*task);
    live.clear();
    blocking_.stop();
    {
      std::unique_lock lock(tasks_mutex_);
      tasks_cv_.wait(lock, [this] { return tasks_.empty(); });
      phase_ = Phase::kStopped;
    }
    // Nothing is left that a task waits for; handlers still queued are dropped.
    work_.reset();
    io_.stop();
    for (auto& worker : workers_) worker.join();
    workers_.clear();
  });
}

void Core::run_worker() {
  tls_worker_core = this;
  for (;;) {
    try {
      io_.run();
      return;
    } catch (...) {
      report_fatal({std::source_location::current(),
                    "a runtime handler threw: " + describe_current_exception()});
    }
  }
}

Core* current_core() noexcept { return tls_worker_core; }

Core& require_core(std::string_view what) {
  Core* core = current_core();
  if (core == nullptr) {
    fail_fast(std::string(what) + " called outside a runtime task");
  }
  return *core;
}

}  // namespace pelmor::runtime::detail
