#pragma once

#include <chrono>

#include "core/base/clock.hpp"
#include "core/runtime/runtime.hpp"

namespace pelmor::runtime {

// Work a task hands to a thread of its own (a collector worker, say) that the runtime is to
// wait for: while the share lives the runtime does not count as idle, so Runtime::wait_idle and
// VirtualClock::advance wait until the thread has done the work. The thread sleeps through
// sleep_until, on the runtime's clock: on a VirtualClock the work stops counting while it sleeps
// and counts again once advance() reaches its deadline, so a test moves through a slow job as
// through a task's sleep. Movable; the count ends with the last owner.
class ExternalWork {
 public:
  ExternalWork() = default;
  explicit ExternalWork(Runtime& runtime);
  ~ExternalWork();
  ExternalWork(ExternalWork&& other) noexcept;
  ExternalWork& operator=(ExternalWork&& other) noexcept;
  ExternalWork(const ExternalWork&) = delete;
  ExternalWork& operator=(const ExternalWork&) = delete;

  // A share on the runtime of the calling task; an empty share outside a task.
  static ExternalWork in_current_task();

  // The runtime's clock; the machine's for an empty share.
  const base::Clock& clock() const noexcept;

  // Blocks the calling thread until `deadline` on that clock.
  void sleep_until(base::MonoTime deadline) const;
  void sleep_for(std::chrono::nanoseconds duration) const;

  explicit operator bool() const noexcept { return core_ != nullptr; }

 private:
  explicit ExternalWork(detail::Core* core);
  detail::Core* core_ = nullptr;
};

// For a job on a runtime's blocking pool that stands in for something slow (a simulated program
// that runs a while): blocks the thread for `duration` on that runtime's clock. On a VirtualClock
// the job stops counting while it sleeps, so advance() moves through it as through a task's
// sleep. Outside a blocking job it sleeps on the machine's clock.
void sleep_in_blocking_job(std::chrono::nanoseconds duration);

// The clock of the runtime whose task or blocking job calls it (a simulated program reads its
// lifetime on it); the machine's clock elsewhere.
const base::Clock& current_clock() noexcept;
// The clock of the runtime whose blocking job calls it (the one sleep_in_blocking_job sleeps on),
// the machine's elsewhere: what a blocking job measures its own durations with.
const base::Clock& blocking_job_clock() noexcept;

}  // namespace pelmor::runtime
