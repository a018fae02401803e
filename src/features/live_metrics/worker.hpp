#pragma once

#include <algorithm>
#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/gpu_metrics.hpp"
#include "core/log/format.hpp"
#include "core/log/log.hpp"
#include "core/log/span.hpp"
#include "core/runtime/external_work.hpp"
#include "core/runtime/handoff.hpp"
#include "core/system_error.hpp"

// The collector workers: one plain thread per metric kind runs that kind's blocking sampling
// jobs one after another; tasks hand a job over and await its answer with a time-out.
namespace pelmor::live_metrics {

inline constexpr std::string_view kWorkerTarget =
    "pelmor::features::system::metric_collectors::worker";

// Names the calling thread; the system's own limits (a host name of 15 bytes) are no failure.
using ThreadNamer = std::function<void(const std::string&)>;

// What one worker thread is doing, shared between the thread and whoever holds its handle.
struct WorkerThreadState {
  std::atomic<bool> finished{false};
  // The monotonic start of the running job in clock ticks; 0 while the thread waits.
  std::atomic<base::MonoTime::rep> job_started{0};

  // The thread's last step: its body has returned.
  void mark_finished() {
    {
      std::lock_guard lock(end_mutex);
      finished.store(true);
    }
    ended.notify_all();
  }
  // Whether the body returned within `wait`.
  bool wait_finished(std::chrono::milliseconds wait) {
    std::unique_lock lock(end_mutex);
    return ended.wait_for(lock, wait, [this] { return finished.load(); });
  }

 private:
  std::mutex end_mutex;
  std::condition_variable ended;
};

// A worker's thread. Its owner ends it with `finish`: a thread whose body has returned, or
// returns within the wait, is joined, so that it never exits beside the process itself (the C
// runtime of the Windows build can deadlock when a thread exits while the process tears down its
// thread keys). A thread still inside a job after the wait is let go; one left unfinished is
// let go when this is destroyed.
class WorkerThread {
 public:
  WorkerThread() = default;
  WorkerThread(std::thread thread, std::shared_ptr<WorkerThreadState> state)
      : thread_(std::move(thread)), state_(std::move(state)) {}
  WorkerThread(WorkerThread&& other) noexcept = default;
  WorkerThread& operator=(WorkerThread&& other) noexcept {
    if (this != &other) {
      let_go();
      thread_ = std::move(other.thread_);
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~WorkerThread() { let_go(); }

  const std::shared_ptr<WorkerThreadState>& state() const { return state_; }

  void finish(std::chrono::milliseconds wait) {
    if (!thread_.joinable()) return;
    if (thread_.get_id() != std::this_thread::get_id() && state_->wait_finished(wait)) {
      thread_.join();
    } else {
      thread_.detach();
    }
  }

 private:
  void let_go() {
    if (thread_.joinable()) thread_.detach();
  }
  std::thread thread_;
  std::shared_ptr<WorkerThreadState> state_;
};

using JobContext = core::MetricJobContext;

template <class T>
class MetricWorker {
 public:
  using Outcome = base::Result<T, core::SystemError>;
  using Task = std::move_only_function<Outcome(const JobContext&)>;

  // The longest that several abandoned threads of one worker may live side by side.
  static constexpr std::size_t kMaxAbandonedThreads = 2;
  // How long the end of a worker waits for the job its thread is running.
  static constexpr std::chrono::milliseconds kDefaultEndWait{2000};

  MetricWorker(std::string label, ThreadNamer namer,
               std::chrono::milliseconds end_wait = kDefaultEndWait)
      : label_(std::move(label)), namer_(std::move(namer)), end_wait_(end_wait) {
    ensure();
  }
  // Drops the queued jobs and ends the thread: an idle one at once, one inside a job once the
  // job is done or the end wait is over. Abandoned threads that are done are joined.
  ~MetricWorker() {
    std::optional<Handle> slot;
    std::vector<WorkerThread> abandoned;
    {
      std::lock_guard lock(mutex_);
      slot.swap(slot_);
      abandoned.swap(abandoned_);
    }
    if (slot) {
      for (Job& dropped : slot->queue->close_and_drain()) dropped.reply->drop();
      slot->thread.finish(end_wait_);
    }
    for (WorkerThread& thread : abandoned) thread.finish(std::chrono::milliseconds(0));
  }
  MetricWorker(const MetricWorker&) = delete;
  MetricWorker& operator=(const MetricWorker&) = delete;

  const std::string& label() const { return label_; }

  // Afterwards the slot holds a thread that has not been seen to end, unless no thread could
  // start at all.
  void ensure() {
    std::lock_guard lock(mutex_);
    if (slot_ && !slot_->thread.state()->finished.load()) return;
    if (slot_) {
      PELMOR_LOG_DEBUG(kWorkerTarget, "Worker thread finished unexpectedly, restarting",
                       log::field("worker", label_));
      slot_->thread.finish(std::chrono::milliseconds(0));
      slot_.reset();
    }
    if (auto started = start(true)) {
      slot_ = std::move(started);
      PELMOR_LOG_DEBUG(kWorkerTarget, "Worker spawned successfully", log::field("worker", label_));
      return;
    }
    if (auto started = start(false)) {
      slot_ = std::move(started);
      PELMOR_LOG_DEBUG(kWorkerTarget, "Fallback worker spawned successfully",
                       log::field("worker", label_));
    }
  }

  // Forgets the current thread: it finishes what it runs and what is queued, then ends; the
  // next job starts a new one.
  void reset() {
    {
      std::lock_guard lock(mutex_);
      if (slot_) {
        slot_->queue->close();
        abandoned_.push_back(std::move(slot_->thread));
        slot_.reset();
      }
    }
    PELMOR_LOG_DEBUG(kWorkerTarget, "Worker reset, will respawn on next job",
                     log::field("worker", label_));
  }

  // Abandoned threads that are still inside a job.
  std::size_t live_abandoned_threads() {
    std::lock_guard lock(mutex_);
    std::erase_if(abandoned_, [](WorkerThread& thread) {
      if (!thread.state()->finished.load()) return false;
      thread.finish(std::chrono::milliseconds(0));
      return true;
    });
    return abandoned_.size();
  }

  // How long the current thread has been running its current job, nothing while it waits.
  std::optional<std::chrono::nanoseconds> running_for(const base::Clock& clock) {
    std::lock_guard lock(mutex_);
    if (!slot_) return std::nullopt;
    const auto started = slot_->thread.state()->job_started.load();
    if (started == 0) return std::nullopt;
    return clock.mono_now() - base::MonoTime(base::MonoTime::duration(started));
  }

  std::uint64_t jobs_submitted() const { return next_job_id_.load(); }

  // Hands `task` to the thread and awaits its answer for at most `timeout`. The protocol's own
  // failures are Monitoring errors whose text starts with the label. Call from a task. The
  // submission's lines carry `spans`, the submitter's, also once the task goes on on another
  // thread after its wait.
  asio::awaitable<Outcome> submit(std::chrono::seconds timeout, Task task,
                                  log::SpanContext spans = log::SpanContext::current()) {
    log::TaskSpans submission(std::move(spans));
    std::uint64_t job_id = 0;
    std::shared_ptr<Queue> queue;
    submission.run([&] {
      ensure();
      job_id = next_job_id_.fetch_add(1);
      PELMOR_LOG_TRACE(kWorkerTarget, "Submitting job", log::field("worker", label_),
                       log::field("job_id", job_id));
      std::lock_guard lock(mutex_);
      if (slot_) queue = slot_->queue;
    });
    if (!queue) co_return failure(" worker not available");
    auto reply = std::make_shared<runtime::Handoff<Outcome>>();
    runtime::ExternalWork work = runtime::ExternalWork::in_current_task();
    const base::Clock& clock = work.clock();
    // A submission that stops waiting, by its time-out or by being cancelled, leaves its job to
    // be dropped unrun, or its late answer to be dropped.
    struct Abandon {
      runtime::Handoff<Outcome>* reply;
      ~Abandon() { reply->abandon(); }
    } abandon{reply.get()};
    Job job{std::move(task), reply, std::move(work)};
    const bool sent = submission.run([&] {
      if (queue->push(std::move(job))) return true;
      PELMOR_LOG_WARN(kWorkerTarget, "Worker channel closed, resetting",
                      log::field("worker", label_));
      reset();
      return false;
    });
    if (!sent) co_return failure(" worker unavailable");
    const base::MonoTime deadline = clock.mono_now() + timeout;
    std::optional<Outcome> answer;
    const auto outcome = co_await reply->wait_until(deadline, clock, answer);
    using Wait = typename runtime::Handoff<Outcome>::Outcome;
    // Nothing when the answer came, else the failure's text after the label.
    const std::optional<std::string> failed = submission.run([&]() -> std::optional<std::string> {
      if (outcome == Wait::kValue) {
        PELMOR_LOG_TRACE(kWorkerTarget, "Job completed", log::field("worker", label_),
                         log::field("job_id", job_id));
        return std::nullopt;
      }
      if (outcome == Wait::kDropped) {
        PELMOR_LOG_WARN(kWorkerTarget, "Job response channel closed", log::field("worker", label_),
                        log::field("job_id", job_id));
        reset();
        return std::string(" worker response lost");
      }
      PELMOR_LOG_WARN(kWorkerTarget, "Job timed out", log::field("worker", label_),
                      log::field("job_id", job_id),
                      log::field("timeout_ms", static_cast<std::uint64_t>(timeout.count()) * 1000));
      return fmt::format(" worker timed out after {}s", timeout.count());
    });
    if (!failed) co_return std::move(*answer);
    co_return failure(*failed);
  }

 private:
  struct Job {
    Task task;
    std::shared_ptr<runtime::Handoff<Outcome>> reply;
    runtime::ExternalWork work;
  };
  // The job queue: unbounded, many submitters, the one thread blocking on it. A job counts as
  // runtime work while queued, except while the thread sleeps inside a job.
  class Queue {
   public:
    bool push(Job job) {
      runtime::ExternalWork released;
      {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        if (sleeping_) released = std::move(job.work);
        jobs_.push_back(std::move(job));
      }
      ready_.notify_one();
      return true;
    }
    // Blocks while empty and open. `carried` is the count the thread holds between jobs: a
    // job that lost its count takes over the one carried; the carried count ends once the
    // queue is found empty.
    std::optional<Job> pop(runtime::ExternalWork& carried) {
      std::unique_lock lock(mutex_);
      if (jobs_.empty()) {
        runtime::ExternalWork gone = std::move(carried);
        lock.unlock();
        gone = runtime::ExternalWork();
        lock.lock();
      }
      ready_.wait(lock, [this] { return closed_ || !jobs_.empty(); });
      if (jobs_.empty()) return std::nullopt;
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      if (job.work) {
        runtime::ExternalWork previous = std::move(carried);
        carried = std::move(job.work);
        lock.unlock();
      }
      return job;
    }
    void close() {
      {
        std::lock_guard lock(mutex_);
        closed_ = true;
      }
      ready_.notify_all();
    }
    std::deque<Job> close_and_drain() {
      std::deque<Job> left;
      {
        std::lock_guard lock(mutex_);
        closed_ = true;
        left.swap(jobs_);
      }
      ready_.notify_all();
      return left;
    }
    // Around a sleep of the running job.
    void begin_sleep() {
      std::vector<runtime::ExternalWork> released;
      std::lock_guard lock(mutex_);
      sleeping_ = true;
      for (Job& job : jobs_) {
        if (job.work) released.push_back(std::move(job.work));
      }
    }
    void end_sleep() {
      std::lock_guard lock(mutex_);
      sleeping_ = false;
    }

   private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Job> jobs_;
    bool closed_ = false;
    bool sleeping_ = false;
  };

  class ThreadContext final : public JobContext {
   public:
    ThreadContext(Queue& queue, const runtime::ExternalWork& work) : queue_(queue), work_(work) {}
    const base::Clock& clock() const override { return work_.clock(); }
    void sleep_for(std::chrono::nanoseconds duration) const override {
      queue_.begin_sleep();
      work_.sleep_for(duration);
      queue_.end_sleep();
    }

   private:
    Queue& queue_;
    const runtime::ExternalWork& work_;
  };

  struct Handle {
    std::shared_ptr<Queue> queue;
    WorkerThread thread;
  };

  Outcome failure(std::string_view text) const {
    return base::Unexpected(core::SystemError::monitoring(label_ + std::string(text)));
  }

  std::optional<Handle> start(bool named) {
    Handle handle{std::make_shared<Queue>(), {}};
    auto state = std::make_shared<WorkerThreadState>();
    ThreadNamer namer = named ? namer_ : ThreadNamer();
    try {
      // The thread is named before start() returns, so the namer never outlives its owner.
      auto named_signal = std::make_shared<std::promise<void>>();
      auto named_done = named_signal->get_future();
      handle.thread = WorkerThread(std::thread(&MetricWorker::run, label_, std::move(namer),
                                               named_signal, handle.queue, state),
                                   state);
      named_done.wait();
    } catch (const std::exception& error) {
      if (named) {
        PELMOR_LOG_ERROR(kWorkerTarget, "Failed to spawn named worker thread, using fallback",
                         log::field("worker", label_), log::field("error", error.what()));
      } else {
        PELMOR_LOG_ERROR(kWorkerTarget, "Failed to spawn worker thread",
                         log::field("worker", label_), log::field("error", error.what()));
      }
      return std::nullopt;
    }
    return handle;
  }

  // The thread body: runs the jobs in order until the queue is closed and drained. A job whose
  // submitter stopped waiting is dropped unrun. A job that throws is logged, its reply dropped,
  // and the thread ends, dropping what is still queued.
  static void run(std::string label, ThreadNamer namer,
                  std::shared_ptr<std::promise<void>> named, std::shared_ptr<Queue> queue,
                  std::shared_ptr<WorkerThreadState> state) {
    if (namer) namer("metrics-" + label);
    namer = nullptr;
    named->set_value();
    named.reset();
    PELMOR_LOG_DEBUG(kWorkerTarget, "Worker thread started", log::field("worker", label));
    runtime::ExternalWork carried;
    while (auto job = queue->pop(carried)) {
      if (job->reply->abandoned()) continue;
      const base::Clock& clock = carried.clock();
      const ThreadContext context(*queue, carried);
      const base::MonoTime started = clock.mono_now();
      state->job_started.store(std::max<base::MonoTime::rep>(started.time_since_epoch().count(), 1));
      std::optional<Outcome> result;
      try {
        result.emplace(job->task(context));
      } catch (const std::exception& error) {
        PELMOR_LOG_ERROR(kWorkerTarget, "Worker job failed; thread ends",
                         log::field("worker", label), log::field("error", error.what()));
      } catch (...) {
        PELMOR_LOG_ERROR(kWorkerTarget, "Worker job failed; thread ends",
                         log::field("worker", label),
                         log::field("error", "an exception that is not a std::exception"));
      }
      state->job_started.store(0);
      if (!result) {
        job->reply->drop();
        job.reset();
        auto left = queue->close_and_drain();
        for (Job& dropped : left) dropped.reply->drop();
        left.clear();
        carried = runtime::ExternalWork();
        break;
      }
      PELMOR_LOG_TRACE(kWorkerTarget, "Job completed", log::field("worker", label),
                       log::field("elapsed_ms",
                                  static_cast<std::uint64_t>(
                                      std::chrono::duration_cast<std::chrono::milliseconds>(
                                          clock.mono_now() - started)
                                          .count())));
      job->reply->complete(std::move(*result));
    }
    carried = runtime::ExternalWork();
    PELMOR_LOG_DEBUG(kWorkerTarget, "Worker thread shutting down", log::field("worker", label));
    state->mark_finished();
  }

  const std::string label_;
  ThreadNamer namer_;
  const std::chrono::milliseconds end_wait_;
  std::mutex mutex_;
  std::optional<Handle> slot_;
  std::vector<WorkerThread> abandoned_;
  std::atomic<std::uint64_t> next_job_id_{0};
};

}  // namespace pelmor::live_metrics
