#pragma once

#include <asio/awaitable.hpp>
#include <functional>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/cache/cache.hpp"
#include "core/error.hpp"
#include "core/gpu_information.hpp"
#include "core/windows/windows_error.hpp"

namespace pelmor::core {

// Managed by the graphics feature: the readers the system information commands and bundle put
// behind their cache entries. An empty reader means the graphics feature is not installed.
struct GraphicsSources {
  // The one-line summary of the adapters' names ("graphics_info"); the "Unknown" of a failed
  // enumeration is answered but not kept.
  std::function<asio::awaitable<base::Result<Fetched<std::string>, AppError>>()> summary;
  // The record of the first adapter ("detailed_gpu_info").
  std::function<asio::awaitable<base::Result<GpuInformation, AppError>>()> detailed;
  // Every adapter in enumeration order, or the enumeration's own error.
  std::function<asio::awaitable<base::Result<std::vector<GpuInformation>, windows::WindowsError>>()>
      inventory;
};

}  // namespace pelmor::core
