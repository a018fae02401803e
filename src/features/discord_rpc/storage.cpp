#include "features/discord_rpc/storage.hpp"

#include "core/log/log.hpp"

namespace pelmor::discord_rpc {
namespace {

constexpr std::string_view kStorageTarget = "pelmor::features::discord_rpc::storage";

core::DomainError storage_operation_error(std::string text) {
  return core::DomainError::discord_rpc(core::AppError::operation(std::move(text)));
}

}  // namespace

DiscordRpcSettings load_discord_rpc_settings(core::KvStore& store) {
  const std::optional<json::Value> stored = store.get(kSettingsKey);
  if (!stored) return {};
  auto decoded = json::from_value<DiscordRpcSettings>(*stored);
  if (decoded) return std::move(*decoded);
  PELMOR_LOG_WARN(kStorageTarget, "Failed to decode Discord RPC settings; clearing corrupted data");
  store.remove(kSettingsKey);
  if (auto saved = store.save(); !saved) {
    PELMOR_LOG_WARN(kStorageTarget, "Failed to clear corrupted Discord RPC settings",
                    log::field("error", saved.error().display()));
  }
  return {};
}

base::Result<void, core::StoreValueError> save_discord_rpc_settings(
    core::KvStore& store, const DiscordRpcSettings& settings) {
  // A value the file did not take is taken back out of the store, so that no later save of the
  // same file writes what its caller was told is not stored.
  return core::set_store_value_or_restore(store, kSettingsKey, settings);
}

base::Result<core::KvStore, std::string> open_discord_rpc_settings(
    const core::KvStoreFilesSource& files) {
  return core::open_store_file(files, kSettingsPath, "");
}

core::DomainResult<DiscordRpcSettings> read_discord_rpc_settings(
    const core::KvStoreFilesSource& files) {
  auto store = open_discord_rpc_settings(files);
  if (!store) {
    PELMOR_LOG_ERROR(kStorageTarget, "Discord RPC settings storage is unavailable");
    return base::Unexpected(storage_operation_error(std::string(kStorageUnavailable)));
  }
  return load_discord_rpc_settings(*store);
}

DiscordRpcSettings read_discord_rpc_settings_or_default(const core::KvStoreFilesSource& files) {
  auto settings = read_discord_rpc_settings(files);
  if (settings) return *settings;
  PELMOR_LOG_ERROR(kStorageTarget, "Falling back to default Discord RPC settings",
                   log::field("error", settings.error().display()));
  return {};
}

core::DomainResult<void> write_discord_rpc_settings(const core::KvStoreFilesSource& files,
                                                    const DiscordRpcSettings& settings) {
  auto store = open_discord_rpc_settings(files);
  if (!store) return base::Unexpected(storage_operation_error(std::move(store.error())));
  if (auto saved = save_discord_rpc_settings(*store, settings); !saved) {
    return base::Unexpected(storage_operation_error(saved.error().display()));
  }
  return {};
}

std::string discord_rpc_settings_json(const DiscordRpcSettings& settings) {
  return json::to_text(settings).value_or("null");
}

}  // namespace pelmor::discord_rpc
