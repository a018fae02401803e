#pragma once

#include <cstdint>
#include <span>

#include "core/base/result.hpp"
#include "core/system_error.hpp"
#include "core/windows/system_info.hpp"
#include "features/system/cpu/types.hpp"

namespace pelmor::system {

// Sums SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX records: a core per core record with the set
// bits of its group masks, and every cache record's size (in whole KB) under its level. The
// bytes are not trusted: the walk stops at a record shorter than its header, one that runs past
// the end, or a zero size; a core's group count is held to the masks its record holds.
ProcessorTopology parse_processor_topology(std::span<const std::uint8_t> records);

// GetLogicalProcessorInformationEx(RelationAll) summed; without it, GetNativeSystemInfo's
// processor count (half of it as cores) and no caches. A failed read of the records is
// SystemInfo "Failed to get processor topology".
base::Result<ProcessorTopology, core::SystemError> get_processor_topology(
    windows::SystemInfo& system_info);

}  // namespace pelmor::system
