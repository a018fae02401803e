#pragma once

#include <asio/awaitable.hpp>
#include <string>
#include <vector>

#include "core/gpu_information.hpp"
#include "core/graphics_sources.hpp"
#include "core/storage_drives.hpp"
#include "core/system/os_version.hpp"
#include "core/windows/machine.hpp"
#include "features/system/cpu/types.hpp"
#include "features/system/inventory/system_command.hpp"
#include "features/system/memory/types.hpp"

// The reader behind each record of the system cache, one run per call: the single-record
// commands and the bundle's items put the same reader behind the same entry, so a record read by
// one is served to the other from the cache. A value that stands for a failed read comes back
// marked not to be kept.
namespace pelmor::system {

asio::awaitable<ReadOutcome<std::string>> read_hostname_record(windows::Machine& machine);
asio::awaitable<ReadOutcome<core::OsInfo>> read_os_record(windows::Machine& machine);
asio::awaitable<ReadOutcome<std::string>> read_architecture_record(windows::Machine& machine);
asio::awaitable<ReadOutcome<std::string>> read_bios_record(windows::Machine& machine);
asio::awaitable<ReadOutcome<std::string>> read_motherboard_record(windows::Machine& machine);
asio::awaitable<ReadOutcome<std::string>> read_processor_record(windows::Machine& machine);
asio::awaitable<ReadOutcome<CpuInformation>> read_cpu_details_record(windows::Machine& machine);
asio::awaitable<ReadOutcome<std::string>> read_memory_record(windows::Machine& machine);
asio::awaitable<ReadOutcome<MemoryInformation>> read_memory_details_record(
    windows::Machine& machine);
asio::awaitable<ReadOutcome<std::string>> read_network_record(windows::Machine& machine);
asio::awaitable<ReadOutcome<std::string>> read_storage_record(windows::Machine& machine);
asio::awaitable<ReadOutcome<core::StorageInformation>> read_storage_details_record(
    windows::Machine& machine);

// The graphics records come from the readers the graphics feature puts into `sources`. While a
// reader is not there, the record fails with FeatureUnavailable "Graphics adapter readers are
// not available".
asio::awaitable<ReadOutcome<std::string>> read_graphics_record(
    const core::GraphicsSources& sources);
asio::awaitable<ReadOutcome<core::GpuInformation>> read_gpu_details_record(
    const core::GraphicsSources& sources);
// Every adapter (an empty list is a value); a failed enumeration is the Operation error
// "Failed to fetch detailed GPU list: " and the Windows error's text.
asio::awaitable<ReadOutcome<std::vector<core::GpuInformation>>> read_gpu_list_record(
    const core::GraphicsSources& sources);

inline constexpr std::string_view kGraphicsReadersMissing =
    "Graphics adapter readers are not available";

}  // namespace pelmor::system
