#pragma once

#include <asio/awaitable.hpp>
#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_table.hpp"
#include "commands/managed_state.hpp"
#include "commands/registrar.hpp"
#include "core/error.hpp"
#include "core/history/pagination.hpp"
#include "core/runtime/parallel.hpp"
#include "core/windows/machine.hpp"
#include "features/uninstaller/extensions/discovery.hpp"
#include "features/uninstaller/extensions/types.hpp"

// The extension scan over every browser of the user, and the list service in front of it: the
// scan's answer kept in the snapshot cache for an hour and as a durable snapshot, served whole
// or by pages of browsers, and cleared after a change.
namespace pelmor::uninstaller::extensions {

// What the commands answer: the value, or the Uninstaller domain's error.
template <class T>
using ExtensionsResult = base::Result<T, core::DomainError>;

// Lower-cased (full Unicode mapping) byte order, then the texts' own byte order.
std::strong_ordering compare_display_names(std::string_view a, std::string_view b);
// Browsers, then each browser's profiles, then each profile's extensions, by name; stable.
void sort_browser_list(std::vector<Browser>& browsers);

// One browser with the profiles that have extensions; nothing when it has none, or when
// `listing_may_read` refuses its profiles folder. Blocking.
std::optional<Browser> scan_known_browser(windows::Machine& machine, runtime::ParallelPool& pool,
                                          const KnownBrowser& browser);
std::optional<Browser> scan_detected_browser(windows::Machine& machine, runtime::ParallelPool& pool,
                                             const DetectedBrowser& browser);
// The same over an environment and a file system of the caller's choosing, the profiles folder
// judged against `system`.
std::optional<Browser> scan_known_browser(windows::Environment& environment,
                                          windows::FileSystem& files,
                                          const windows::SystemFolders& system,
                                          runtime::ParallelPool& pool, const KnownBrowser& browser);
std::optional<Browser> scan_detected_browser(windows::FileSystem& files,
                                             const windows::SystemFolders& system,
                                             runtime::ParallelPool& pool,
                                             const DetectedBrowser& browser);

// Every browser with extensions: the known rows and the detected browsers, one task each on the
// pool for blocking work, sorted; the folders judged against the machine's system folders.
// Fails only when a detection task, or the reading of the system folders, fails.
asio::awaitable<base::Result<BrowserExtensionsResponse, core::AppError>> scan_browser_extensions(
    std::shared_ptr<windows::Machine> machine, std::shared_ptr<runtime::ParallelPool> pool);
// The same over an environment, a file system and system folders of the caller's choosing.
asio::awaitable<base::Result<BrowserExtensionsResponse, core::AppError>> scan_browser_extensions(
    std::shared_ptr<windows::Environment> environment, std::shared_ptr<windows::FileSystem> files,
    std::shared_ptr<const windows::SystemFolders> system,
    std::shared_ptr<runtime::ParallelPool> pool);

// The three list commands' bodies.
asio::awaitable<ExtensionsResult<BrowserExtensionsResponse>> get_browser_extensions(
    commands::AppHandle app);
asio::awaitable<ExtensionsResult<history::Page<Browser>>> get_browser_extensions_paginated(
    commands::AppHandle app, std::optional<std::uint32_t> page,
    std::optional<std::uint32_t> page_size);
asio::awaitable<ExtensionsResult<void>> invalidate_extensions_cache(commands::AppHandle app);
// The clearing itself: both cache tiers, then the snapshot; the failure's text.
asio::awaitable<base::Result<void, std::string>> clear_browser_extensions_cache(
    commands::AppHandle app);

// The two change commands' bodies.
asio::awaitable<ExtensionsResult<void>> toggle_browser_extension(commands::AppHandle app,
                                                                 std::string extension_id,
                                                                 std::string browser_id,
                                                                 std::string profile_id,
                                                                 bool enable);
asio::awaitable<ExtensionsResult<void>> uninstall_browser_extension(
    commands::AppHandle app, std::string extension_id, std::string browser_id,
    std::string profile_id, std::optional<std::string> extension_name);

commands::InstallFailures install_browser_extensions(commands::CommandTable& table,
                                                     commands::AppHandle& app);

}  // namespace pelmor::uninstaller::extensions
