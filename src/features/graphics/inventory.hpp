#pragma once

// The GPU inventory: one record per enumerated adapter, the NVIDIA library's details on the one
// NVIDIA record, and the system's tearing support on all of them.
#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/error.hpp"
#include "core/gpu_information.hpp"
#include "core/windows/windows_error.hpp"
#include "features/graphics/core.hpp"
#include "features/graphics/nvidia_details.hpp"

namespace pelmor::graphics {

// The blocking read of the NVIDIA library's details; nothing when it has none to give.
using NvidiaDetailsReader = std::function<std::optional<NvidiaGpuDetails>()>;
// The blocking tearing check.
using TearingQuery = std::function<bool()>;

inline constexpr std::chrono::milliseconds kNvidiaDetailsTimeout{2000};

// What one inventory reads from.
struct GpuInventorySources {
  EnumerationJoin enumerate;
  // Run on the pool for blocking work, waited for kNvidiaDetailsTimeout at most. Empty: the
  // machine has no NVIDIA details to give.
  NvidiaDetailsReader read_nvidia_details;
  TearingQuery query_tearing;  // run on the pool for blocking work
};

// How the bounded wait for the NVIDIA details ended.
struct NvidiaDetailsWait {
  enum class Outcome { kDetails, kNone, kFailed, kTimedOut };
  Outcome outcome = Outcome::kNone;
  std::optional<NvidiaGpuDetails> details;  // with kDetails
  std::string failure;                      // with kFailed: why the job gave no result
};

// Runs `reader` on the pool for blocking work and waits for it until `limit` has passed on the
// runtime's clock. A job that has finished when the wait wakes wins over a limit that has also run
// out. Past the limit the job is let go: one that has not started never runs, one that runs
// finishes on its own and its result is dropped. Logs a warning on failure and on time-out.
asio::awaitable<NvidiaDetailsWait> wait_for_nvidia_details(NvidiaDetailsReader reader,
                                                           std::chrono::milliseconds limit);

// Every adapter's record in enumeration order, or the enumeration's error unchanged.
asio::awaitable<base::Result<std::vector<core::GpuInformation>, windows::WindowsError>>
enrich_nvidia_gpu_information(const GpuInventorySources& sources);

// The first adapter's record (the default record when there is none); an enumeration error as an
// Operation error "Failed to fetch detailed GPU info: " and its text.
asio::awaitable<base::Result<core::GpuInformation, core::AppError>> fetch_detailed_gpu_information(
    const GpuInventorySources& sources);

}  // namespace pelmor::graphics
