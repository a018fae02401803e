#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "commands/command_table.hpp"
#include "commands/managed_state.hpp"
#include "commands/registrar.hpp"
#include "core/error.hpp"
#include "core/history/pagination.hpp"
#include "features/uninstaller/applications/software/model.hpp"
#include "features/uninstaller/error.hpp"

// The four installed-software commands and the durable snapshots of the last list and count.
namespace pelmor::uninstaller {

// The list, saved as the list and count snapshots after every success; the list snapshot when
// the service fails. The uninstall workflow reads the whole list through it.
asio::awaitable<UninstallerResult<std::vector<InstalledSoftware>>> get_installed_software(
    commands::AppHandle app);
// The count, saved as the count snapshot; on failure the count snapshot, then the list
// snapshot's length.
asio::awaitable<UninstallerResult<std::uint32_t>> get_installed_software_count(
    commands::AppHandle app);
// One page of the list; no snapshot is read or written.
asio::awaitable<UninstallerResult<history::Page<InstalledSoftware>>>
get_installed_software_paginated(commands::AppHandle app, std::optional<std::uint32_t> page,
                                 std::optional<std::uint32_t> page_size);
// Empties both caches, then deletes both snapshots (kept when the caches could not be emptied).
asio::awaitable<UninstallerResult<void>> clear_installed_software_snapshots(
    commands::AppHandle app);

// Logs the failure and words it: "Failed to {label}: {display text}".
UninstallerError log_software_command_error(std::string_view label, const core::AppError& error);

commands::InstallFailures install_installed_software(commands::CommandTable& table,
                                                     commands::AppHandle& app);

}  // namespace pelmor::uninstaller
