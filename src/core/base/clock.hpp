#pragma once

#include <chrono>
#include <mutex>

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

// A clock that moves only when told to, for tests. Safe to read and drive from several
// threads. The wall clock may be set anywhere, as a user can set the machine's time; the
// monotonic clock never goes back, as the real one never does.
class ManualClock final : public Clock {
 public:
  ManualClock() = default;
  ManualClock(WallTime wall, MonoTime mono) : wall_(wall), mono_(mono) {}

  WallTime wall_now() const override;
  MonoTime mono_now() const override;

  // Moves both clocks forward by `step`; a negative step moves neither.
  void advance(std::chrono::nanoseconds step);

  void set_wall(WallTime wall);
  // Moves the wall clock alone, either way (a user or time sync changing the time).
  void advance_wall(std::chrono::nanoseconds step);

  // Sets the monotonic clock; a time before its current one is ignored and gives false.
  bool set_mono(MonoTime mono);

 private:
  mutable std::mutex mutex_;
  WallTime wall_{};
  MonoTime mono_{};
};

}  // namespace pelmor::base
