#pragma once

#include <cstdint>
#include <string>

#include "core/windows/system_info.hpp"

namespace pelmor::system {

// "x86", "ARM", "Itanium", "x64", "ARM64" or "Unknown", from GetSystemInfo.
std::string get_system_architecture(windows::SystemInfo& system_info);
// "64-bit operating system, AMD64" and the like; "Unknown architecture" otherwise.
std::string get_processor_architecture(windows::SystemInfo& system_info);

// The two texts of one architecture number, without touching the machine.
std::string architecture_short_text(std::uint16_t architecture);
std::string architecture_long_text(const std::string& short_text);

}  // namespace pelmor::system
