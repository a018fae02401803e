#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <mutex>
#include <optional>

#include "commands/managed_state.hpp"
#include "core/account/session.hpp"
#include "core/base/clock.hpp"
#include "core/runtime/rw_lock.hpp"
#include "core/storage/kv_store.hpp"
#include "features/discord_rpc/ipc/client.hpp"
#include "features/discord_rpc/types.hpp"

namespace pelmor::runtime {
class Runtime;
}

// The Discord RPC service: the live copy of the presence settings, the page the user is on and
// the connection to the local Discord client. One per process, created on the first opt-in.
namespace pelmor::discord_rpc {

// What the feature is given at installation, managed from then on.
struct DiscordRpcSetup {
  runtime::Runtime* runtime = nullptr;
  core::KvStoreFilesSource files;
  // The client's application id, timings; the process id is the machine's.
  ipc::IpcClientOptions ipc;
  // The waits of the presence loop: 15 s, and the first back-off step.
  std::chrono::nanoseconds loop_period = std::chrono::seconds(15);

  // Every read, change and write of the settings file made without a service, and every
  // bootstrap, hold this: two such changes never lose one another.
  std::mutex settings_mutex;
  // Held by bootstrap_discord_rpc alone, so one bootstrap at a time decides.
  std::mutex bootstrap_mutex;
};

struct DiscordRpcService {
  std::weak_ptr<commands::ManagedState> app;
  std::unique_ptr<ipc::DiscordIpcClient> client;
  AppPage current_page = AppPage::dashboard();
  base::MonoTime last_rotation{};
  std::optional<core::KvStore> store;

  bool enabled = false;
  RpcPreset current_preset = RpcPreset::default_preset();
  bool show_buttons = true;
  bool show_plan_text = true;
  SystemInfoPreset current_system_info_metric = SystemInfoPreset::CpuUsage;

  DiscordRpcSettings settings() const {
    return {enabled, current_preset, show_buttons, show_plan_text, current_system_info_metric};
  }
  // The application, while it lives.
  std::optional<commands::AppHandle> app_handle() const;
};

// Managed state, registered by the first bootstrap with the opt-in on; never removed.
struct DiscordRpcState {
  explicit DiscordRpcState(DiscordRpcService initial) : service(std::move(initial)) {}
  runtime::RwLock lock;
  DiscordRpcService service;
};

// Exclusive access to the service while it lives.
struct DiscordRpcAccess {
  runtime::RwLock::WriteGuard guard;
  DiscordRpcService* service = nullptr;
  DiscordRpcService& operator*() const { return *service; }
  DiscordRpcService* operator->() const { return service; }
};
asio::awaitable<DiscordRpcAccess> lock_discord_rpc_state(DiscordRpcState& state);

// True when a service exists after the call (found or created), false when the opt-in in
// `settings` is off. Starts the presence loop only when its own registration took effect.
// Blocking (it opens the settings file).
bool bootstrap_discord_rpc(const commands::AppHandle& app, const DiscordRpcSettings& settings);
// The stored settings (the defaults when the file cannot be opened) through the bootstrap, under
// the settings mutex. Blocking.
bool start_discord_rpc_from_store(const commands::AppHandle& app);

asio::awaitable<void> set_presence_page(DiscordRpcService& service, AppPage page);
asio::awaitable<void> set_presence_preset(DiscordRpcService& service, RpcPreset preset);
asio::awaitable<void> set_presence_enabled(DiscordRpcService& service, bool enabled);
asio::awaitable<void> set_presence_buttons(DiscordRpcService& service, bool show);
asio::awaitable<void> set_presence_plan_text(DiscordRpcService& service, bool show);
// Writes the five live values to the settings file on the pool for blocking work; a failure is
// only logged.
asio::awaitable<void> persist_presence_settings(DiscordRpcService& service);

// The session service as the presence update needs it, never waiting; none (logged at DEBUG)
// when it is not there.
std::shared_ptr<account::AccountSession> resolve_presence_auth_service(
    const commands::AppHandle& app);

}  // namespace pelmor::discord_rpc
