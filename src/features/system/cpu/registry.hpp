#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/base/result.hpp"
#include "core/system_error.hpp"
#include "core/windows/machine.hpp"

namespace pelmor::system {

inline constexpr std::string_view kProcessorKey = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";

// ProcessorNameString ("Unknown Processor" when missing) and VendorIdentifier ("Unknown").
base::Result<std::pair<std::string, std::string>, core::SystemError> read_processor_name_and_vendor(
    windows::Machine& machine);

// The registry's "~MHz".
base::Result<std::uint32_t, core::SystemError> read_processor_frequency_mhz(
    windows::Machine& machine);

// The CPUID text, else the registry's Identifier, else "Unknown".
std::string read_processor_id(windows::Machine& machine);

// The vendor of CPUID leaf 0 (EBX, EDX, ECX) and "-0x%08x" for EAX, EBX, ECX and EDX of leaf 1;
// nothing when the vendor bytes are not UTF-8.
std::optional<std::string> cpuid_processor_id(windows::SystemInfo& system_info);

}  // namespace pelmor::system
