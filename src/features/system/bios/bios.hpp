#pragma once

#include <asio/awaitable.hpp>
#include <functional>
#include <string>
#include <string_view>

#include "core/windows/machine.hpp"
#include "features/system/inventory/system_command.hpp"

namespace pelmor::system {

// The firmware description Windows keeps for the BIOS and the board.
inline constexpr std::string_view kBiosKey = "HARDWARE\\DESCRIPTION\\System\\BIOS";
inline constexpr std::string_view kUnknown = "Unknown";

// One value of the BIOS key under HKLM: its text as stored (also when empty), "Unknown" without
// a log when the value is missing, and "Unknown" after a WARN `failure` with the error when the
// read fails (a missing key included).
std::string read_bios_key_value(windows::Machine& machine, std::string_view target,
                                std::string_view value_name, std::string_view failure);

// The three BIOS values through read_bios_key_value.
std::string read_bios_registry_value(windows::Machine& machine, std::string_view value_name);

// One blocking read of a BIOS value by name.
using BiosValueRead = std::function<std::string(std::string_view value_name)>;

// "{version} by {vendor} ({release date})", the three values read at once on the blocking pool.
// A read that threw leaves its place empty, and such a text is answered but not kept.
asio::awaitable<ReadOutcome<std::string>> read_bios_summary(const BiosValueRead& read);
asio::awaitable<ReadOutcome<std::string>> fetch_bios_info_text(windows::Machine& machine);

}  // namespace pelmor::system
