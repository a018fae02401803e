#include "core/runtime/external_work.hpp"

#include <thread>
#include <utility>

#include "core/runtime/detail/core.hpp"
#include "core/runtime/virtual_clock.hpp"

namespace pelmor::runtime {

ExternalWork::ExternalWork(detail::Core* core) : core_(core) {
  if (core_ != nullptr) core_->enter();
}

ExternalWork::ExternalWork(Runtime& runtime) : ExternalWork(&detail::CoreAccess::of(runtime)) {}

ExternalWork::~ExternalWork() {
  if (core_ != nullptr) core_->leave();
}

ExternalWork::ExternalWork(ExternalWork&& other) noexcept
    : core_(std::exchange(other.core_, nullptr)) {}

ExternalWork& ExternalWork::operator=(ExternalWork&& other) noexcept {
  if (this != &other) {
    if (core_ != nullptr) core_->leave();
    core_ = std::exchange(other.core_, nullptr);
  }
  return *this;
}

ExternalWork ExternalWork::in_current_task() { return ExternalWork(detail::current_core()); }

const base::Clock& ExternalWork::clock() const noexcept {
  return core_ != nullptr ? core_->clock() : base::system_clock();
}

void ExternalWork::sleep_until(base::MonoTime deadline) const {
  if (core_ != nullptr && core_->virtual_clock() != nullptr) {
    core_->virtual_clock()->block_thread_until(deadline, core_);
    return;
  }
  std::this_thread::sleep_until(deadline);
}

void ExternalWork::sleep_for(std::chrono::nanoseconds duration) const {
  const base::MonoTime now = clock().mono_now();
  const auto room = base::MonoTime::max() - now;
  sleep_until(duration >= room ? base::MonoTime::max()
                               : now + std::chrono::duration_cast<base::MonoTime::duration>(
                                           duration));
}

}  // namespace pelmor::runtime
