#include "core/runtime/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace pelmor::runtime {

// One map in progress: elements are claimed by index, so whoever is free takes the next one.
namespace {

// A woken worker joins a map only when what is left of it looks worth a second thread: waking
// and sharing the data cost tens of microseconds, more than the rest of a map of a few quick
// elements. It looks at the map once one element is done or kParallelFirstLook has passed, and
// joins when the rest, estimated from the elements begun so far, would take the caller alone at
// least kParallelWorthJoining (or when no element is done yet: they are long).
constexpr std::chrono::microseconds kParallelFirstLook{50};
constexpr std::chrono::microseconds kParallelWorthJoining{200};

struct Batch {
  std::size_t count = 0;
  const std::function<void(std::size_t)>* job = nullptr;
  std::vector<std::optional<std::string>>* failures = nullptr;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  // Workers that may still join, under the pool's mutex.
  std::size_t helpers_wanted = 0;
  std::mutex mutex;
  std::condition_variable finished;

  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

  bool exhausted() const { return next.load(std::memory_order_relaxed) >= count; }

  // Whether a worker that has just come up should join (see kParallelWorthJoining).
  bool worth_joining() const {
    for (;;) {
      const std::size_t claimed = next.load(std::memory_order_relaxed);
      if (claimed >= count) return false;
      const std::size_t finished_elements = done.load(std::memory_order_relaxed);
      const auto elapsed = std::chrono::steady_clock::now() - start;
      if (finished_elements == 0) {
        if (elapsed >= kParallelFirstLook) return true;
        std::this_thread::yield();
        continue;
      }
      // Elements still running count as done: an estimate on the low side, so that a map
      // whose elements each take a good part of the limit stays on the caller.
      return elapsed * (count - claimed) >= kParallelWorthJoining * claimed;
    }
  }

  // Runs elements until none is left to claim. Each element writes only its own failure slot;
  // the release of `done` publishes it to the caller.
  void drain() {
    for (;;) {
      const std::size_t i = claim();
      if (i >= count) return;
      run(i);
    }
  }

  std::size_t claim() { return next.fetch_add(1, std::memory_order_relaxed); }

  void run(std::size_t i) {
    try {
      (*job)(i);
    } catch (const std::exception& error) {
      (*failures)[i] = error.what();
    } catch (...) {
      (*failures)[i] = "unknown exception";
    }
    if (done.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
      std::lock_guard lock(mutex);
      finished.notify_all();
    }
  }

  // The caller's wait for the elements that workers still run: a short spin first, since an
  // element is usually a few microseconds from its end, then a sleep.
  void wait_finished() {
    for (int spin = 0; spin < 64; ++spin) {
      if (done.load(std::memory_order_acquire) == count) return;
      std::this_thread::yield();
    }
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return done.load(std::memory_order_acquire) == count; });
  }
};

}  // namespace

struct ParallelPool::Shared {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::shared_ptr<Batch>> queue;
  bool stopping = false;
  std::vector<std::thread> threads;

  // Workers are woken one at a time: each one that joins a map wakes the next, so a large map
  // reaches every worker quickly, and one that declines a small map wakes nobody.
  void work() {
    for (;;) {
      std::shared_ptr<Batch> batch;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return stopping || !queue.empty(); });
        if (queue.empty()) return;
        batch = queue.front();
      }
      const bool join = batch->worth_joining();
      bool wake_next = false;
      {
        std::lock_guard lock(mutex);
        const auto found = std::find(queue.begin(), queue.end(), batch);
        if (found != queue.end() && (!join || --batch->helpers_wanted == 0)) queue.erase(found);
        wake_next = join && !queue.empty();
      }
      if (!join) continue;
      if (wake_next) wake.notify_one();
      batch->drain();
    }
  }

  // Takes a finished batch off the queue if no worker has taken its last place.
  void forget(const std::shared_ptr<Batch>& batch) {
    std::lock_guard lock(mutex);
    const auto found = std::find(queue.begin(), queue.end(), batch);
    if (found != queue.end()) queue.erase(found);
  }
};

ParallelPool::ParallelPool(std::size_t threads) : shared_(std::make_shared<Shared>()) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  workers_ = threads - 1;
  shared_->threads.reserve(workers_);
  for (std::size_t i = 0; i < workers_; ++i) {
    shared_->threads.emplace_back([shared = shared_.get()] { shared->work(); });
  }
}

ParallelPool::~ParallelPool() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->wake.notify_all();
  for (std::thread& thread : shared_->threads) thread.join();
}

void ParallelPool::for_each_index(std::size_t count, const std::function<void(std::size_t)>& job,
                                  std::vector<std::optional<std::string>>* failures) {
  std::vector<std::optional<std::string>> ignored;
  if (!failures) failures = &ignored;
  failures->assign(count, std::nullopt);
  if (count == 0) return;
  auto batch = std::make_shared<Batch>();
  batch->count = count;
  batch->job = &job;
  batch->failures = failures;
  // Never more helpers than there are workers, nor than elements besides the caller's own.
  const std::size_t helpers = std::min(workers_, count - 1);
  if (helpers > 0) {
    {
      std::lock_guard lock(shared_->mutex);
      batch->helpers_wanted = helpers;
      shared_->queue.push_back(batch);
    }
    shared_->wake.notify_one();
  }
  batch->drain();
  batch->wait_finished();
  if (helpers > 0) shared_->forget(batch);
}

ParallelPool& default_parallel_pool() {
  static ParallelPool pool(0);
  return pool;
}

}  // namespace pelmor::runtime
