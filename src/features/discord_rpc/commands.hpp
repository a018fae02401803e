#pragma once

#include "commands/command_table.hpp"
#include "commands/registrar.hpp"
#include "core/storage/kv_store.hpp"
#include "features/discord_rpc/ipc/client.hpp"

// The six Discord presence commands and the feature's managed set-up.
namespace pelmor::discord_rpc {

inline constexpr std::string_view kPresenceFlag = "discord_presence";

struct DiscordRpcOptions {
  core::KvStoreFilesSource files;
  ipc::IpcClientOptions ipc;
};

// The program's installation: the data folder's settings file, the build's application id.
commands::InstallFailures install_discord_rpc(commands::CommandTable& table,
                                              commands::AppHandle& app);
// The same over a given settings source and client timings (tests).
commands::InstallFailures install_discord_rpc_over(commands::CommandTable& table,
                                                   commands::AppHandle& app,
                                                   DiscordRpcOptions options);

}  // namespace pelmor::discord_rpc
