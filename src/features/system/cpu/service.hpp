#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <utility>

#include "core/base/result.hpp"
#include "core/error.hpp"
#include "core/system_error.hpp"
#include "core/windows/machine.hpp"
#include "features/system/cpu/types.hpp"

namespace pelmor::system {

// (current MHz, maximum MHz) from the power records of `logical_processors` processors (at
// least one), else the registry's "~MHz" for both, else (0, 0).
std::pair<std::uint32_t, std::uint32_t> query_processor_power_information(
    windows::Machine& machine, std::uint32_t logical_processors);

bool detect_virtualization_support(windows::SystemInfo& system_info);

// The processor's name and vendor, read on the pool for blocking work.
asio::awaitable<base::Result<std::pair<std::string, std::string>, core::SystemError>>
read_processor_registry_info(windows::Machine& machine);

// The processor name text; "Failed to fetch CPU info: {}" on failure.
asio::awaitable<base::Result<std::string, core::AppError>> fetch_processor_name(
    windows::Machine& machine);
// The detailed record; "Failed to fetch detailed CPU info: {}" when the name or the topology
// cannot be read (the later reads fall back to "Unknown" instead).
asio::awaitable<base::Result<CpuInformation, core::AppError>> fetch_processor_details(
    windows::Machine& machine);

}  // namespace pelmor::system
