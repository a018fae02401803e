#pragma once

#include <asio/awaitable.hpp>
#include <string>

#include "commands/command_table.hpp"
#include "commands/registrar.hpp"
#include "core/base/result.hpp"
#include "core/cache/cache.hpp"
#include "core/error.hpp"
#include "core/storage_drives.hpp"
#include "core/windows/machine.hpp"

namespace pelmor::system {

// The texts and the record of the storage and network rows of the system pages, each read
// through its system cache: get_storage_information, get_detailed_storage_information,
// get_network_information, get_network_adapter_info and get_active_network_adapter_info.
commands::InstallFailures install_storage_and_network_commands(commands::CommandTable& table,
                                                               commands::AppHandle& app);

// The readers behind them. A fallback text that stands for a failed read comes back with
// keep = false; a genuine absence ("No network adapters found" when the table has none) is kept.
asio::awaitable<core::Fetched<std::string>> fetch_storage_summary(windows::StorageDevices& devices);
asio::awaitable<base::Result<core::StorageInformation, core::AppError>> fetch_storage_details(
    windows::StorageDevices& devices);
asio::awaitable<core::Fetched<std::string>> fetch_network_info(
    windows::NetworkInterfaces& interfaces);
asio::awaitable<core::Fetched<std::string>> fetch_active_network_adapter_info(
    windows::NetworkInterfaces& interfaces);
// "No network adapters detected" when no adapter passes; a failed read is the Operation error
// "Failed to enumerate adapters: {error}".
asio::awaitable<base::Result<std::string, core::AppError>> fetch_network_adapter_info(
    windows::NetworkInterfaces& interfaces);

}  // namespace pelmor::system
