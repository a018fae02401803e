#include "core/base/clock.hpp"

namespace pelmor::base {
namespace {

class SystemClock final : public Clock {
 public:
  WallTime wall_now() const override { return std::chrono::system_clock::now(); }
  MonoTime mono_now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

const Clock &system_clock() {
  static const SystemClock clock;
  return clock;
}

WallTime ManualClock::wall_now() const {
  const std::lock_guard lock(mutex_);
  return wall_;
}

MonoTime ManualClock::mono_now() const {
  const std::lock_guard lock(mutex_);
  return mono_;
}

void ManualClock::advance(std::chrono::nanoseconds step) {
  if (step < std::chrono::nanoseconds::zero()) return;
  const std::lock_guard lock(mutex_);
  wall_ += std::chrono::duration_cast<WallTime::duration>(step);
  mono_ += std::chrono::duration_cast<MonoTime::duration>(step);
}

void ManualClock::set_wall(WallTime wall) {
  const std::lock_guard lock(mutex_);
  wall_ = wall;
}

void ManualClock::advance_wall(std::chrono::nanoseconds step) {
  const std::lock_guard lock(mutex_);
  wall_ += std::chrono::duration_cast<WallTime::duration>(step);
}

bool ManualClock::set_mono(MonoTime mono) {
  const std::lock_guard lock(mutex_);
  if (mono < mono_) return false;
  mono_ = mono;
  return true;
}

}  // namespace pelmor::base
