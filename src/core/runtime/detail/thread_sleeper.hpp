#pragma once

#include <condition_variable>
#include <mutex>

namespace pelmor::runtime::detail {

class Core;

// Makes the calling thread run `core`'s work as a blocking job does (a helper thread that such a
// job started); returns the runtime it ran for before. Defined with the blocking pool.
Core* exchange_blocking_core(Core* core) noexcept;

// A plain thread blocked on a VirtualClock. It is woken once: by the clock reaching its deadline,
// or (for a helper thread's wait) by the helper answering first. Whoever wakes it counts its work
// again first, so the runtime does not look idle in between; the later wake does nothing.
struct ThreadSleeper {
  explicit ThreadSleeper(Core* counted) : core(counted) {}

  // False when the thread was already woken.
  bool fire();
  // As fire(), without counting: for the sleeper's own thread when its deadline had passed
  // before it could block. False when another thread has already fired it.
  bool settle();
  void wait();

  Core* const core;
  std::mutex mutex;
  std::condition_variable woken;
  bool fired = false;
};

}  // namespace pelmor::runtime::detail
