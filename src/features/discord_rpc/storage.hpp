#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/storage/kv_store.hpp"
#include "core/storage/store_values.hpp"
#include "features/discord_rpc/types.hpp"

// The presence settings file: config/features/discord_rpc/settings.dat, the settings object under
// the key "settings" and nothing else.
namespace pelmor::discord_rpc {

inline constexpr std::string_view kSettingsPath = "config/features/discord_rpc/settings.dat";
inline constexpr std::string_view kSettingsKey = "settings";
inline constexpr std::string_view kStorageUnavailable =
    "Discord RPC settings storage is unavailable";

// The stored settings; the defaults when none are stored, and when the stored value does not
// decode, in which case the key is deleted and the file saved. Never fails.
DiscordRpcSettings load_discord_rpc_settings(core::KvStore& store);
// Sets "settings" and saves the file at once.
base::Result<void, core::StoreValueError> save_discord_rpc_settings(
    core::KvStore& store, const DiscordRpcSettings& settings);

// The settings file, or the store facility's error text.
base::Result<core::KvStore, std::string> open_discord_rpc_settings(
    const core::KvStoreFilesSource& files);
// The settings of the file; "Discord RPC settings storage is unavailable" (domain DiscordRpc)
// when it cannot be opened.
core::DomainResult<DiscordRpcSettings> read_discord_rpc_settings(
    const core::KvStoreFilesSource& files);
// The same, with the defaults in place of the failure.
DiscordRpcSettings read_discord_rpc_settings_or_default(const core::KvStoreFilesSource& files);
// Opens the file and saves `settings`; the failure's text in domain DiscordRpc.
core::DomainResult<void> write_discord_rpc_settings(const core::KvStoreFilesSource& files,
                                                    const DiscordRpcSettings& settings);

// The compact JSON text in field order: the reply of get_discord_rpc_settings.
std::string discord_rpc_settings_json(const DiscordRpcSettings& settings);

}  // namespace pelmor::discord_rpc
