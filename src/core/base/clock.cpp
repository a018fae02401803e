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

}  // namespace pelmor::base
