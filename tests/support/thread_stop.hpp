#pragma once

#include <condition_variable>
#include <mutex>

namespace pelmor::testing {

// Set once by one thread, waited for by another.
class ThreadFlag {
 public:
  void set() {
    {
      std::lock_guard lock(mutex_);
      set_ = true;
    }
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return set_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};

// A thread stopped at a point until the test lets it go: it says it is there (`reached`), then
// waits for `released`. Going out of scope releases it, so a failed test never leaves it waiting.
struct ThreadStop {
  ThreadFlag reached;
  ThreadFlag released;
  ~ThreadStop() { released.set(); }
  // Stops the calling thread here.
  void hold() {
    reached.set();
    released.wait();
  }
};

}  // namespace pelmor::testing
