#pragma once

#include <shared_mutex>

namespace pelmor::base {

// A std::shared_mutex whose lock exists from its construction. MinGW's thread library makes a
// read-write lock at its first use, and two threads that first use a new one at the same moment
// can both get in: a reader beside a writer, which crashed a lookup in a map being rehashed.
// Taking and releasing it once here, before its owner is shared, makes that first use happen on
// one thread. On other platforms this costs one uncontended lock at construction.
class SharedMutex : public std::shared_mutex {
 public:
  SharedMutex() {
    lock();
    unlock();
  }
};

}  // namespace pelmor::base
