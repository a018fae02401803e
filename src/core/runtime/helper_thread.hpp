#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace pelmor::runtime {

// A thread of its own that runs jobs for a blocking job which waits for each a short while: an
// icon extraction that a hung shell extension may keep for minutes, say. The caller starts a job,
// may do other work, and then waits for it at most a limit, measured on the clock of the runtime
// whose blocking job it is running (the machine's clock elsewhere). A job that misses its wait
// keeps its thread until it returns, and what it hands back must go with the last reference to
// it (share a slot by shared_ptr, read it only when the wait said so); the next job gets a new
// thread. A thread that answered in time takes the next job, so a scan of many entries starts
// few threads. Each thread ends once it is idle and its HelperThread is gone.
//
// On a VirtualClock the runtime counts a job as its work until the job returns, and
// sleep_in_blocking_job inside it sleeps on that clock, so a test moves through a slow job with
// advance() as through any sleep and never waits in real time. On the machine's clock the threads
// are plain ones that may outlive the runtime.
//
// One caller at a time.
class HelperThread {
 public:
  HelperThread() = default;
  ~HelperThread();
  HelperThread(const HelperThread&) = delete;
  HelperThread& operator=(const HelperThread&) = delete;

  // Hands `job` to the thread, or to a new one when the last job has not returned. Throws
  // std::system_error when a thread is needed and cannot be started; the job is then dropped.
  void start(std::move_only_function<void()> job);
  // Waits at most `limit` for the job started last; true when it has returned (also when it
  // returned just as the wait ran out). False without a started job.
  bool wait_for(std::chrono::nanoseconds limit);

  struct Worker;
  struct Job;

 private:
  std::shared_ptr<Worker> worker_;
  std::shared_ptr<Job> job_;
};

}  // namespace pelmor::runtime
