#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/base/result.hpp"
#include "core/windows/windows_error.hpp"

namespace pelmor::windows {

// RPC_E_CHANGED_MODE: the thread already belongs to the other kind of apartment.
inline constexpr std::uint32_t kRpcEChangedMode = 0x80010106;

// Why a job handed to an apartment worker gave no result.
struct StaFailure {
  enum class Kind : std::uint8_t {
    // The worker's apartment could not be entered (CoInitializeEx failed): `hresult`.
    kStartHresult,
    // The worker thread could not be created: `text` is the thread system's error.
    kStartThread,
    // The worker no longer takes jobs (it is shutting down).
    kHandoff,
    // The job was dropped without an answer.
    kNoReply,
    // The job threw; `text` is what it threw. The worker lives on.
    kJobFailed,
    // The job was handed in from the worker thread itself, which would wait for itself.
    kReentrant,
    // The job did not answer within the caller's limit (Pending::wait_for); it may still run.
    kTimeout,
  };
  Kind kind = Kind::kNoReply;
  std::uint32_t hresult = 0;
  std::string text;

  friend bool operator==(const StaFailure&, const StaFailure&) = default;
};

// "HRESULT(0x80010106)".
std::string hresult_text(std::uint32_t hresult);

// One thread in a single-threaded COM apartment that runs jobs one at a time, in arrival order,
// each caller blocking until its own job has run. The thread starts with the first job; when
// entering its apartment fails, that failure is kept and every later job gets it at once: the
// start is never retried. Any number of threads may hand in jobs at once.
class StaWorker {
 public:
  // Runs on the new thread before any job; answers 0 or the failing HRESULT.
  using Enter = std::function<std::uint32_t()>;
  // Runs on the thread after the last job, when its apartment was entered.
  using Leave = std::function<void()>;

  StaWorker(std::string name, Enter enter, Leave leave);
  // Lets the queued jobs finish, then ends and joins the thread.
  ~StaWorker();
  StaWorker(const StaWorker&) = delete;
  StaWorker& operator=(const StaWorker&) = delete;

  const std::string& name() const { return name_; }

  // A job handed in without waiting: wait() answers what run() would have. The job runs whether
  // or not anyone waits for it, so what it uses must outlive it (or be owned by it).
  class Pending {
   public:
    // Waits for the job once; later calls answer kNoReply.
    base::Result<void, StaFailure> wait();
    // Waits at most `limit` for the job; kTimeout when it has not answered by then. The job is
    // not stopped: it runs on, and what it reaches must stay alive without its caller.
    base::Result<void, StaFailure> wait_for(std::chrono::nanoseconds limit);

   private:
    friend class StaWorker;
    std::optional<StaFailure> failure_;
    std::future<std::optional<std::string>> reply_;
  };

  // Queues `job` on the worker and returns at once; a worker that cannot take it gives a Pending
  // that answers the failure.
  Pending submit(std::move_only_function<void()> job);
  // Runs `job` on the worker and waits for it.
  base::Result<void, StaFailure> run(std::move_only_function<void()> job);

  // Runs `job` on the worker and answers its value.
  template <class F>
  base::Result<std::invoke_result_t<F&>, StaFailure> run_for(F job) {
    using T = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<T>) {
      return run(std::move(job));
    } else {
      std::optional<T> value;
      auto ran = run([&value, &job] { value.emplace(job()); });
      if (!ran) return base::Unexpected(std::move(ran.error()));
      return std::move(*value);
    }
  }

  // Whether the calling thread is this worker.
  bool on_worker_thread() const;

 private:
  struct Job {
    std::move_only_function<void()> body;
    std::promise<std::optional<std::string>> done;  // nullopt: ran; text: what it threw
  };

  std::optional<StaFailure> start_locked(std::unique_lock<std::mutex>& lock);
  void loop();

  std::string name_;
  Enter enter_;
  Leave leave_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool started_ = false;
  bool closing_ = false;
  std::optional<StaFailure> start_failure_;
  std::deque<Job> jobs_;
  std::thread thread_;
  std::thread::id thread_id_;
};

// The process's membership of the multithreaded COM apartment: joined by the first ensure() and
// kept until the process ends. A failed join is remembered and never retried: every call then
// answers E_FAIL with the first failure's display text.
class MtaMembership {
 public:
  // Joins the apartment (CoIncrementMTAUsage); the membership is never given back.
  using Join = std::function<base::Result<void, WindowsError>()>;
  explicit MtaMembership(Join join) : join_(std::move(join)) {}

  base::Result<void, WindowsError> ensure();

 private:
  Join join_;
  std::once_flag once_;
  std::optional<std::string> failure_;
};

// The apartment facility: the shared single-threaded-apartment worker "windows-sta" on which the
// layer's COM work runs (Task Scheduler, shell links). The real machine has one for the whole
// process; each simulated machine has its own.
class ComApartments {
 public:
  virtual ~ComApartments() = default;
  virtual StaWorker& sta_worker() = 0;
  // Makes the process a member of the multithreaded apartment (once; see MtaMembership). Any
  // thread, any number of times.
  virtual base::Result<void, WindowsError> ensure_mta() = 0;
};

// Runs `job` on the machine's "windows-sta" worker and answers its value. Blocks the calling
// thread, so never call it from an asynchronous worker: use the pool for blocking work.
template <class F>
auto run_on_sta_thread(ComApartments& apartments, F job) {
  return apartments.sta_worker().run_for(std::move(job));
}

}  // namespace pelmor::windows
