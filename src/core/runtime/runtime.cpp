/*
 * Forwards each call on the runtime to the core it owns, which is built here from the options.
 * What is decided here is how many workers an unset count gives, and which threads may wait for
 * idleness.
 */
#include "core/runtime/runtime.hpp"

#include <algorithm>
#include <thread>

#include "core/runtime/detail/core.hpp"

namespace pelmor::runtime {
namespace {

std::size_t worker_count(std::size_t requested) {
  // An explicit 1 is kept as 1. The minimum of 2 applies only to the automatic count, also when
  // hardware_concurrency() reports 0 for unknown.
  if (requested != 0) return requested;
  return std::max<std::size_t>(std::thread::hardware_concurrency(), 2);
}

}  // namespace

Runtime::Runtime(RuntimeOptions options)
    : core_(std::make_unique<detail::Core>(worker_count(options.worker_threads),
                                           options.max_blocking_threads, options.virtual_clock,
                                           std::move(options.fatal_handler))) {}

// Defined here because the header only forward-declares Core, and unique_ptr needs the complete
// type to delete it.
Runtime::~Runtime() = default;

void Runtime::shutdown() { core_->shutdown(); }

const base::Clock& Runtime::clock() const noexcept { return core_->clock(); }

asio::any_io_executor Runtime::executor() const noexcept { return core_->executor(); }

void Runtime::wait_idle() const {
  // Tests for a worker of whichever runtime, not just this one, and for blocking-pool threads.
  if (detail::current_core() != nullptr || detail::BlockingPool::on_pool_thread()) {
    detail::fail_fast("Runtime::wait_idle called from inside a runtime: it waits for the runtime");
  }
  core_->wait_idle();
}

bool Runtime::is_worker_thread() const noexcept { return core_->is_worker_thread(); }

std::size_t Runtime::task_count() const { return core_->task_count(); }

}  // namespace pelmor::runtime
