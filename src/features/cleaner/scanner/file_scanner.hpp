#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <memory>

#include "commands/managed_state.hpp"
#include "core/error.hpp"
#include "core/windows/file_system.hpp"
#include "core/windows/registry.hpp"
#include "features/cleaner/scanner/models.hpp"
#include "features/cleaner/winapp/models.hpp"

namespace pelmor::cleaner {

// Everything one cleanup entry names on the machine: its FileKey rules run in order (each with
// its own set of entered folders), duplicates dropped by path_match_key, exclusions applied, the
// registry part added, the files sorted by name in byte order. Deletes nothing. Blocking.
//
// Fails with Cancelled when `cancel` reads true at the start of a FileKey rule, and with
// "Skipped entry {name} - contains no items" when nothing was found. A network or device base
// path (\\server\share, \\?\UNC\, \\.\, \\?\GLOBALROOT) is not scanned: a listing of a share
// would send the user's credentials to its server.
core::DomainResult<CleanupScanResult> scan_cleanup_entry_files(
    windows::FileSystem& files, windows::Registry& registry, CleanupEntry entry,
    std::shared_ptr<const std::atomic<bool>> cancel);

// The scan of one entry as a job on the pool for blocking work, over the application's machine.
// A scan of a built-in rule (the managed BuiltInRules) is entered in the managed ScanFindings;
// scans of other entries answer all the same but record nothing. A job that fails gives
// {Cleaner, Unexpected} "Cleanup scan task for {name} panicked: {why}".
asio::awaitable<core::DomainResult<CleanupScanResult>> scan_entry_in_background(
    commands::AppHandle app, CleanupEntry entry, std::shared_ptr<const std::atomic<bool>> cancel);

// The body of scan_cleanup_entry: the entry scan task with no cancel flag.
asio::awaitable<core::DomainResult<CleanupScanResult>> scan_single_cleanup_entry(
    commands::AppHandle app, CleanupEntry entry);

// Whether a base path names a share or a device rather than a local folder.
bool is_network_or_device_path(std::string_view path);

}  // namespace pelmor::cleaner
