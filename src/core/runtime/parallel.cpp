#include "core/runtime/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace pelmor::runtime {

// One map in progress: elements are claimed by index, so whoever is free takes the next one.
namespace {

struct Batch {
  std::size_t count = 0;
  const std::function<void(std::size_t)>* job = nullptr;
  std::vector<std::optional<std::string>>* failures = nullptr;
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable finished;
  std::size_t done = 0;  // under `mutex`

  // Runs elements until none is left to claim.
  void drain() {
    for (;;) {
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) return;
      std::optional<std::string> failure;
      try {
        (*job)(i);
      } catch (const std::exception& error) {
        failure = error.what();
      } catch (...) {
        failure = "unknown exception";
      }
      std::lock_guard lock(mutex);
      if (failure) (*failures)[i] = std::move(failure);
      if (++done == count) finished.notify_all();
    }
  }
};

}  // namespace

struct ParallelPool::Shared {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::shared_ptr<Batch>> queue;
  bool stopping = false;
  std::vector<std::thread> threads;

  void work() {
    for (;;) {
      std::shared_ptr<Batch> batch;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return stopping || !queue.empty(); });
        if (queue.empty()) return;
        batch = std::move(queue.front());
        queue.pop_front();
      }
      batch->drain();
    }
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
  // One ticket per worker that can help, never more than there are elements besides the
  // caller's own.
  const std::size_t helpers = std::min(workers_, count - 1);
  if (helpers > 0) {
    {
      std::lock_guard lock(shared_->mutex);
      for (std::size_t i = 0; i < helpers; ++i) shared_->queue.push_back(batch);
    }
    if (helpers == 1) {
      shared_->wake.notify_one();
    } else {
      shared_->wake.notify_all();
    }
  }
  batch->drain();
  std::unique_lock lock(batch->mutex);
  batch->finished.wait(lock, [&] { return batch->done == count; });
}

ParallelPool& default_parallel_pool() {
  static ParallelPool pool(0);
  return pool;
}

}  // namespace pelmor::runtime
