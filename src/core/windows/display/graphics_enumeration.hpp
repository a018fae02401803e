#pragma once

// The graphics enumeration as the asynchronous side waits for it.
#include <asio/awaitable.hpp>
#include <vector>

#include "core/base/result.hpp"
#include "core/windows/display/adapters.hpp"
#include "core/windows/windows_error.hpp"

namespace pelmor::runtime {
struct BlockingError;
}

namespace pelmor::windows::display {

using GraphicsEnumeration = base::Result<std::vector<GraphicsAdapterRecord>, WindowsError>;

// The message of an enumeration job that gave no result (it threw, or never ran).
inline constexpr std::string_view kJoinFailedMessage = "Failed to join graphics enumeration task";

// The enumeration job's own result unchanged, or E_FAIL with kJoinFailedMessage when the job
// gave none.
GraphicsEnumeration joined_enumeration(base::Result<GraphicsEnumeration, runtime::BlockingError> job);

// Runs enumerate_display_adapters on the pool for blocking work and waits for it. Call from a
// task; both facilities must outlive the wait.
asio::awaitable<GraphicsEnumeration> join_graphics_enumeration(Displays& displays,
                                                               GraphicsAdapters& graphics);

// The tearing check under the name the graphics inventory uses (blocking: run it on the pool).
inline bool query_tearing_support(GraphicsAdapters& graphics) {
  return check_tearing_support(graphics);
}

}  // namespace pelmor::windows::display
