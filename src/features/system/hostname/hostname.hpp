#pragma once

#include <asio/awaitable.hpp>
#include <string>

#include "core/base/result.hpp"
#include "core/error.hpp"
#include "core/windows/system_info.hpp"
#include "core/windows/windows_error.hpp"

namespace pelmor::system {

// The computer name (the NetBIOS name) as GetComputerNameW reports it: a sizing probe with no
// buffer, then one read into a buffer one unit larger than the probe asked for. A probe that
// succeeds is 0x8007006F "Unexpected GetComputerNameW probe success".
base::Result<std::string, windows::WindowsError> query_computer_name(windows::SystemInfo& system_info);

// The hostname text, read inline in the calling task. A failure is logged at ERROR and answered
// as the Operation error "Failed to fetch hostname: Windows API Error: {error}".
asio::awaitable<base::Result<std::string, core::AppError>> fetch_hostname_text(
    windows::SystemInfo& system_info);

}  // namespace pelmor::system
