/*
 * Runs jobs on one thread that has entered its COM apartment, and keeps the outcome of joining the
 * multithreaded one. The first submit starts the thread through start_locked and waits for its
 * HRESULT; loop then takes jobs from the queue and answers each through a promise whose future
 * sits in the caller's Pending. The mutex guards the queue, the closing flag and the start state,
 * but is not held while a job runs. The destructor lets the queue drain before joining.
 */
#include "core/windows/com_apartment.hpp"

#include <exception>
#include <system_error>

#include "core/log/format.hpp"

namespace pelmor::windows {

// Zero-padded to eight digits: 5 gives HRESULT(0x00000005).
std::string hresult_text(std::uint32_t hresult) {
  return fmt::format("HRESULT(0x{:08X})", hresult);
}

base::Result<void, WindowsError> MtaMembership::ensure() {
  std::call_once(once_, [this] {
    auto joined = join_();
    if (!joined) failure_ = joined.error().display();
  });
  // Read without a lock: call_once returns to a caller only after the join has finished, and
  // nothing writes failure_ later.
  if (!failure_) return {};
  if (failure_->empty()) return base::Unexpected(WindowsError(kEFail, {}));
  return base::Unexpected(layer_error(kEFail, *failure_));
}

StaWorker::StaWorker(std::string name, Enter enter, Leave leave)
    : name_(std::move(name)), enter_(std::move(enter)), leave_(std::move(leave)) {}

StaWorker::~StaWorker() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_all();
  // There is no thread to join when no job ever came or its creation failed.
  if (thread_.joinable()) thread_.join();
}

bool StaWorker::on_worker_thread() const {
  std::lock_guard lock(mutex_);
  return started_ && !start_failure_ && std::this_thread::get_id() == thread_id_;
}

std::optional<StaFailure> StaWorker::start_locked(std::unique_lock<std::mutex>& lock) {
  if (started_) return start_failure_;
  started_ = true;
  std::promise<std::uint32_t> entered;
  std::future<std::uint32_t> answer = entered.get_future();
  try {
    thread_ = std::thread([this, entered = std::move(entered)]() mutable {
      const std::uint32_t hresult = enter_ ? enter_() : 0;
      entered.set_value(hresult);
      // After a failed entry neither loop nor leave_ runs; the ended thread still has to be
      // joined.
      if (hresult == 0) loop();
    });
  } catch (const std::system_error& error) {
    start_failure_ = StaFailure{StaFailure::Kind::kStartThread, 0, error.what()};
    return start_failure_;
  }
  // Set before the caller releases the mutex, which loop needs to take its first job, so no job
  // sees it unset.
  thread_id_ = thread_.get_id();
  // Other callers wait on the mutex meanwhile: the first one decides for all of them.
  std::uint32_t hresult = 0;
  try {
    hresult = answer.get();
  } catch (const std::future_error&) {
    hresult = 0x80004005;  // the thread ended without saying how its start went
  }
  if (hresult != 0) start_failure_ = StaFailure{StaFailure::Kind::kStartHresult, hresult, {}};
  (void)lock;
  return start_failure_;
}

StaWorker::Pending StaWorker::submit(std::move_only_function<void()> job) {
  Pending pending;
  {
    std::unique_lock lock(mutex_);
    if (auto failure = start_locked(lock)) {
      pending.failure_ = std::move(failure);
      return pending;
    }
    if (std::this_thread::get_id() == thread_id_) {
      pending.failure_ = StaFailure{
          StaFailure::Kind::kReentrant, 0,
          "a job of the " + name_ + " worker cannot wait for another job of the same worker"};
      return pending;
    }
    if (closing_) {
      pending.failure_ = StaFailure{StaFailure::Kind::kHandoff, 0, {}};
      return pending;
    }
    Job queued{std::move(job), {}};
    // The future must be taken before the move, which carries the promise into the queue.
    pending.reply_ = queued.done.get_future();
    jobs_.push_back(std::move(queued));
  }
  wake_.notify_one();
  return pending;
}

base::Result<void, StaFailure> StaWorker::Pending::wait() {
  // The exchange clears the failure, so a second wait finds no valid future and answers kNoReply.
  if (failure_) return base::Unexpected(*std::exchange(failure_, std::nullopt));
  if (!reply_.valid()) return base::Unexpected(StaFailure{StaFailure::Kind::kNoReply, 0, {}});
  try {
    std::optional<std::string> thrown = reply_.get();
    if (thrown) return base::Unexpected(StaFailure{StaFailure::Kind::kJobFailed, 0, *thrown});
    return {};
  } catch (const std::future_error&) {
    return base::Unexpected(StaFailure{StaFailure::Kind::kNoReply, 0, {}});
  }
}

base::Result<void, StaFailure> StaWorker::Pending::wait_for(std::chrono::nanoseconds limit) {
  if (failure_ || !reply_.valid()) return wait();
  if (reply_.wait_for(limit) != std::future_status::ready) {
    // Dropping the future makes later waits answer kNoReply; the worker can still set the promise.
    reply_ = {};
    return base::Unexpected(StaFailure{StaFailure::Kind::kTimeout, 0, {}});
  }
  return wait();
}

base::Result<void, StaFailure> StaWorker::run(std::move_only_function<void()> job) {
  return submit(std::move(job)).wait();
}

void StaWorker::loop() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
      // closing_ alone does not end the loop: with two jobs queued at shutdown, both run before
      // the break.
      if (jobs_.empty()) break;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    std::optional<std::string> thrown;
    try {
      job.body();
    } catch (const std::exception& error) {
      thrown = error.what();
    } catch (...) {
      thrown = "an exception that is not a std::exception";
    }
    // The job's own objects go before its caller hears back.
    job.body = nullptr;
    job.done.set_value(std::move(thrown));
  }
  if (leave_) leave_();
}

}  // namespace pelmor::windows
