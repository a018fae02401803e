#pragma once

#include <asio/awaitable.hpp>
#include <string>

#include "core/base/result.hpp"
#include "core/error.hpp"
#include "core/system_error.hpp"
#include "core/windows/machine.hpp"
#include "features/system/memory/types.hpp"

namespace pelmor::system {

// The occupied SMBIOS memory slots as modules, their capacities summed; when they sum to 0, the
// installed memory Windows reports (kilobytes times 1024, held at the largest value); when that
// is 0 too, the physical memory Windows manages. Blocking.
base::Result<MemoryInformation, core::SystemError> read_smbios_memory_devices(
    windows::Machine& machine);

// "32.0 GB DDR4 RAM", or "15.9 GB RAM" without modules.
std::string memory_summary(const MemoryInformation& memory);

asio::awaitable<base::Result<std::string, core::SystemError>> get_memory_info(
    windows::Machine& machine);
asio::awaitable<base::Result<MemoryInformation, core::SystemError>> get_detailed_memory_info(
    windows::Machine& machine);

// The cache readers: "Failed to fetch memory info: {}" and "Failed to fetch detailed memory
// info: {}" around the SystemError's text.
asio::awaitable<base::Result<std::string, core::AppError>> fetch_memory_info(
    windows::Machine& machine);
asio::awaitable<base::Result<MemoryInformation, core::AppError>> fetch_detailed_memory_info(
    windows::Machine& machine);

}  // namespace pelmor::system
