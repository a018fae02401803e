#pragma once

#include <asio/awaitable.hpp>
#include <functional>
#include <string>

#include "core/windows/machine.hpp"
#include "features/system/inventory/system_command.hpp"

namespace pelmor::system {

// "BaseBoardManufacturer" and "BaseBoardProduct" of the BIOS key, "Unknown" when missing or
// unreadable (the latter with a WARN).
std::string read_motherboard_manufacturer(windows::Machine& machine);
std::string read_motherboard_product(windows::Machine& machine);

// Blocking: "{manufacturer} {product}", or "Unknown" when either is exactly "Unknown". Both
// values are always read, manufacturer first.
std::string read_motherboard_summary(windows::Machine& machine);

// The summary as one blocking job. A job that threw gives "Unknown" after an INFO line, answered
// but not kept.
using MotherboardSummaryRead = std::function<std::string()>;
asio::awaitable<ReadOutcome<std::string>> read_motherboard_text(
    const MotherboardSummaryRead& summary);
asio::awaitable<ReadOutcome<std::string>> fetch_motherboard_info_text(windows::Machine& machine);

}  // namespace pelmor::system
