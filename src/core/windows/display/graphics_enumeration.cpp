/*
 * Runs the adapter enumeration as a blocking job and turns a job that could not be joined into the
 * enumeration's own error type, so the awaiting caller handles a single kind of failure.
 */
#include "core/windows/display/graphics_enumeration.hpp"

#include "core/runtime/blocking.hpp"

namespace pelmor::windows::display {

GraphicsEnumeration joined_enumeration(
    base::Result<GraphicsEnumeration, runtime::BlockingError> job) {
  if (!job) return base::Unexpected(layer_error(kEFail, std::string(kJoinFailedMessage)));
  return std::move(*job);
}

asio::awaitable<GraphicsEnumeration> join_graphics_enumeration(Displays& displays,
                                                               GraphicsAdapters& graphics) {
  // The job holds references, so both facilities must outlive it; the lambda itself lives in the
  // coroutine frame, which keeps std::ref valid during the suspension.
  const auto job = [&displays, &graphics] {
    return enumerate_display_adapters(displays, graphics);
  };
  co_return joined_enumeration(co_await runtime::run_blocking(std::ref(job)));
}

}  // namespace pelmor::windows::display
