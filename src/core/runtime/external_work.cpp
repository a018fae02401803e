/*
 * Holds a runtime busy while a plain thread works for it, and lets such threads and blocking jobs
 * sleep and read time on that runtime's clock. A non-empty share stands for one enter() on its
 * Core, matched by one leave() when it is destroyed or assigned over. Sleeps for a duration first
 * become an absolute deadline, then block on the VirtualClock if the Core has one, or on the real
 * thread sleep otherwise.
 */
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

// The count moves with the pointer, so neither enter() nor leave() runs; the emptied source has
// nothing left to give back.
ExternalWork::ExternalWork(ExternalWork&& other) noexcept
    : core_(std::exchange(other.core_, nullptr)) {}

ExternalWork& ExternalWork::operator=(ExternalWork&& other) noexcept {
  // Without this check a self-move would call leave() yet keep core_, and the destructor would
  // then call it a second time.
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

namespace {

// Caps the sum at max() instead of overflowing: with 5 ns of room, a duration of 10 ns gives
// max(), while 3 ns gives now + 3 ns.
base::MonoTime deadline_after(const base::Clock& clock, std::chrono::nanoseconds duration) {
  const base::MonoTime now = clock.mono_now();
  const auto room = base::MonoTime::max() - now;
  return duration >= room ? base::MonoTime::max()
                          : now + std::chrono::duration_cast<base::MonoTime::duration>(duration);
}

}  // namespace

void ExternalWork::sleep_for(std::chrono::nanoseconds duration) const {
  sleep_until(deadline_after(clock(), duration));
}

void sleep_in_blocking_job(std::chrono::nanoseconds duration) {
  detail::Core* const core = detail::current_blocking_core();
  if (core == nullptr) {
    std::this_thread::sleep_until(deadline_after(base::system_clock(), duration));
    return;
  }
  const base::MonoTime deadline = deadline_after(core->clock(), duration);
  // The job's own count is the one that stops while it sleeps.
  if (core->virtual_clock() != nullptr) {
    core->virtual_clock()->block_thread_until(deadline, core);
    return;
  }
  std::this_thread::sleep_until(deadline);
}

const base::Clock& current_clock() noexcept {
  // The blocking job's runtime takes precedence if both lookups find one.
  if (detail::Core* core = detail::current_blocking_core()) return core->clock();
  if (detail::Core* core = detail::current_core()) return core->clock();
  return base::system_clock();
}

const base::Clock& blocking_job_clock() noexcept {
  detail::Core* const core = detail::current_blocking_core();
  return core != nullptr ? core->clock() : base::system_clock();
}

}  // namespace pelmor::runtime
