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

// A map of many elements is begun by the caller alone, which offers it to the workers once it has
// run for kParallelFirstLook and what is left, estimated from the elements done so far, would
// take it kParallelWorthWaking more: waking a worker and sharing the data with it cost tens of
// microseconds, more than a whole map of a few dozen quick elements. Elements of one map differ
// in cost, so the estimate waits for a sample of a few of them. A map of few elements, at most
// kParallelFewPerThread per thread of the pool, is offered at once: its elements are usually
// long (a folder tree, a profile), and one running alone would hold the others back.
constexpr std::chrono::microseconds kParallelFirstLook{50};
constexpr std::chrono::microseconds kParallelWorthWaking{200};
constexpr std::size_t kParallelFewPerThread = 2;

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

  bool exhausted() const { return next.load(std::memory_order_relaxed) >= count; }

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

  // Workers are woken one at a time: each one that finds elements left wakes the next, so a
  // small map is mostly done by the caller before a sleeping worker is even up, and a large one
  // still reaches every worker.
  void work() {
    for (;;) {
      std::shared_ptr<Batch> batch;
      bool wake_next = false;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return stopping || !queue.empty(); });
        if (queue.empty()) return;
        Batch& front = *queue.front();
        if (front.exhausted() || --front.helpers_wanted == 0) {
          batch = std::move(queue.front());
          queue.pop_front();
        } else {
          batch = queue.front();
        }
        wake_next = !queue.empty();
      }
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
  if (helpers == 0) {
    batch->drain();
    return;
  }
  const auto offer = [&] {
    {
      std::lock_guard lock(shared_->mutex);
      batch->helpers_wanted = helpers;
      shared_->queue.push_back(batch);
    }
    shared_->wake.notify_one();
  };
  bool offered = count <= kParallelFewPerThread * size();
  if (offered) offer();
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const std::size_t i = batch->claim();
    if (i >= count) break;
    batch->run(i);
    if (offered || i + 1 >= count) continue;
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (elapsed >= kParallelFirstLook &&
        elapsed * (count - i - 1) >= kParallelWorthWaking * (i + 1)) {
      offer();
      offered = true;
    }
  }
  batch->wait_finished();
  if (offered) shared_->forget(batch);
}

ParallelPool& default_parallel_pool() {
  static ParallelPool pool(0);
  return pool;
}

}  // namespace pelmor::runtime
