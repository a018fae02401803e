#include "core/runtime/helper_thread.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "core/runtime/detail/core.hpp"
#include "core/runtime/detail/thread_sleeper.hpp"
#include "core/runtime/virtual_clock.hpp"

namespace pelmor::runtime {

// One job and its answer. The mutex is the worker's.
struct HelperThread::Job {
  std::move_only_function<void()> run;
  // The runtime that counts the job (a VirtualClock's), or nullptr.
  detail::Core* counted = nullptr;
  bool returned = false;
  // The worker no longer touches the runtime for this job.
  bool released = false;
  // The caller's wait on a VirtualClock while it lasts.
  std::shared_ptr<detail::ThreadSleeper> sleeper;
};

struct HelperThread::Worker {
  std::mutex mutex;
  std::condition_variable changed;
  std::shared_ptr<Job> pending;
  std::shared_ptr<Job> running;
  bool stop = false;

  // Under the mutex: the thread can take a job now or as soon as it has told the last one's
  // waiter.
  bool free() const { return !pending && (!running || running->returned); }

  void work() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return pending != nullptr || stop; });
      if (!pending) return;
      std::shared_ptr<Job> job = std::move(pending);
      running = job;
      lock.unlock();
      detail::Core* const outer = detail::exchange_blocking_core(job->counted);
      try {
        job->run();
      } catch (...) {
        // A job that throws gives no answer beyond having returned.
      }
      job->run = nullptr;
      detail::exchange_blocking_core(outer);
      lock.lock();
      job->returned = true;
      std::shared_ptr<detail::ThreadSleeper> sleeper = job->sleeper;
      lock.unlock();
      changed.notify_all();
      // The waiter counts again before this job stops counting: the runtime never looks idle
      // between the answer and the waiter going on.
      if (sleeper) sleeper->fire();
      if (job->counted != nullptr) job->counted->leave();
      lock.lock();
      job->released = true;
      changed.notify_all();
    }
  }
};

namespace {

base::MonoTime helper_thread_deadline(const base::Clock& clock, std::chrono::nanoseconds limit) {
  const base::MonoTime now = clock.mono_now();
  if (limit <= std::chrono::nanoseconds::zero()) return now;
  const auto room = base::MonoTime::max() - now;
  return limit >= room ? base::MonoTime::max()
                       : now + std::chrono::duration_cast<base::MonoTime::duration>(limit);
}

void helper_thread_retire(const std::shared_ptr<HelperThread::Worker>& worker) {
  if (!worker) return;
  {
    std::lock_guard lock(worker->mutex);
    worker->stop = true;
  }
  worker->changed.notify_all();
}

}  // namespace

HelperThread::~HelperThread() { helper_thread_retire(worker_); }

void HelperThread::start(std::move_only_function<void()> run) {
  detail::Core* const core = detail::current_blocking_core();
  auto job = std::make_shared<Job>();
  job->run = std::move(run);
  // Only a VirtualClock needs the job counted; on real time the thread may outlive the runtime.
  job->counted = core != nullptr && core->virtual_clock() != nullptr ? core : nullptr;
  job_.reset();

  bool idle = false;
  if (worker_) {
    std::lock_guard lock(worker_->mutex);
    idle = worker_->free();
  }
  if (!idle) {
    // The last job is late (or there was none): it keeps its thread, which ends after it.
    helper_thread_retire(worker_);
    worker_.reset();
    auto worker = std::make_shared<Worker>();
    std::thread thread([worker] { worker->work(); });
    thread.detach();
    worker_ = std::move(worker);
  }
  if (job->counted != nullptr) job->counted->enter();
  {
    std::lock_guard lock(worker_->mutex);
    worker_->pending = job;
  }
  worker_->changed.notify_all();
  job_ = std::move(job);
}

bool HelperThread::wait_for(std::chrono::nanoseconds limit) {
  if (!job_ || !worker_) return false;
  const std::shared_ptr<Job> job = std::move(job_);
  Worker& worker = *worker_;
  detail::Core* const core = detail::current_blocking_core();
  VirtualClock* const virtual_clock =
      job->counted != nullptr ? job->counted->virtual_clock() : nullptr;

  if (virtual_clock == nullptr) {
    const base::Clock& clock = core != nullptr ? core->clock() : base::system_clock();
    const base::MonoTime deadline = helper_thread_deadline(clock, limit);
    std::unique_lock lock(worker.mutex);
    worker.changed.wait_until(lock, deadline, [&] { return job->returned; });
    return job->returned;
  }

  const base::MonoTime deadline = helper_thread_deadline(*virtual_clock, limit);
  auto sleeper = std::make_shared<detail::ThreadSleeper>(job->counted);
  bool returned = false;
  {
    std::lock_guard lock(worker.mutex);
    returned = job->returned;
    if (!returned) job->sleeper = sleeper;
  }
  if (!returned) {
    (void)virtual_clock->block_sleeper_until(deadline, sleeper);
    std::lock_guard lock(worker.mutex);
    job->sleeper.reset();
    returned = job->returned;
  }
  if (returned) {
    // The job is about to stop counting; the caller must not leave the runtime before it has.
    std::unique_lock lock(worker.mutex);
    worker.changed.wait(lock, [&] { return job->released; });
  }
  return returned;
}

}  // namespace pelmor::runtime
