#pragma once

#include <chrono>

namespace pelmor::base {

using WallTime = std::chrono::system_clock::time_point;
using MonoTime = std::chrono::steady_clock::time_point;

// The two clocks the program reads: wall time for what is stored or shown, monotonic time
// for lifetimes and timeouts. Code that reads time takes a Clock so tests can drive it.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual WallTime wall_now() const = 0;
  virtual MonoTime mono_now() const = 0;
};

// The machine's own clocks.
const Clock& system_clock();

}  // namespace pelmor::base
