#include "features/discord_rpc/service.hpp"

#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "features/discord_rpc/presence_loop.hpp"
#include "features/discord_rpc/storage.hpp"

namespace pelmor::discord_rpc {
namespace {

constexpr std::string_view kServiceTarget = "pelmor::features::discord_rpc::service";

}  // namespace

std::optional<commands::AppHandle> DiscordRpcService::app_handle() const {
  if (auto state = app.lock()) return commands::AppHandle(std::move(state));
  return std::nullopt;
}

asio::awaitable<DiscordRpcAccess> lock_discord_rpc_state(DiscordRpcState& state) {
  auto guard = co_await state.lock.write();
  co_return DiscordRpcAccess{std::move(guard), &state.service};
}

bool bootstrap_discord_rpc(const commands::AppHandle& app, const DiscordRpcSettings& settings) {
  const auto setup = app.state().get<DiscordRpcSetup>();
  if (!setup) return false;
  std::lock_guard once(setup->bootstrap_mutex);
  if (app.state().get<DiscordRpcState>()) {
    PELMOR_LOG_DEBUG(kServiceTarget, "Discord RPC service already initialized");
    return true;
  }
  if (!settings.enabled) {
    PELMOR_LOG_DEBUG(kServiceTarget,
                     "Discord RPC service bootstrap skipped because persisted opt-in is disabled");
    return false;
  }
  PELMOR_LOG_INFO(kServiceTarget, "Initializing Discord RPC service");
  std::optional<core::KvStore> store;
  if (auto opened = open_discord_rpc_settings(setup->files)) store = std::move(*opened);
  PELMOR_LOG_DEBUG(kServiceTarget, "Discord RPC service initialized successfully");
  DiscordRpcService service;
  service.app = app.weak_state();
  service.last_rotation = setup->runtime->clock().mono_now();
  service.store = std::move(store);
  service.enabled = settings.enabled;
  service.current_preset = settings.current_preset;
  service.show_buttons = settings.show_buttons;
  service.show_plan_text = settings.show_plan_text;
  service.current_system_info_metric = settings.current_system_info_metric;
  // Only the registration that took effect starts a loop.
  if (app.state().manage(std::make_shared<DiscordRpcState>(std::move(service)))) {
    runtime::spawn(*setup->runtime, run_discord_presence_loop(app));
  }
  return true;
}

bool start_discord_rpc_from_store(const commands::AppHandle& app) {
  const auto setup = app.state().get<DiscordRpcSetup>();
  if (!setup) return false;
  std::lock_guard lock(setup->settings_mutex);
  DiscordRpcSettings settings;
  if (auto store = open_discord_rpc_settings(setup->files)) {
    settings = load_discord_rpc_settings(*store);
  }
  return bootstrap_discord_rpc(app, settings);
}

asio::awaitable<void> set_presence_page(DiscordRpcService& service, AppPage page) {
  PELMOR_LOG_DEBUG(kServiceTarget, "Updating Discord RPC page",
                   log::field("current_page", page_debug(service.current_page)),
                   log::field("new_page", page_debug(page)));
  service.current_page = std::move(page);
  co_return;
}

asio::awaitable<void> set_presence_preset(DiscordRpcService& service, RpcPreset preset) {
  PELMOR_LOG_DEBUG(kServiceTarget, "Updating Discord RPC preset",
                   log::field("current_preset", preset_debug(service.current_preset)),
                   log::field("new_preset", preset_debug(preset)));
  if (const auto* metric = std::get_if<SystemInfoPreset>(&preset.value)) {
    service.current_system_info_metric = *metric;
  }
  service.current_preset = std::move(preset);
  co_await persist_presence_settings(service);
}

asio::awaitable<void> set_presence_buttons(DiscordRpcService& service, bool show) {
  PELMOR_LOG_DEBUG(kServiceTarget, "Updating Discord RPC button visibility",
                   log::field("current", service.show_buttons), log::field("new", show));
  service.show_buttons = show;
  co_await persist_presence_settings(service);
}

asio::awaitable<void> set_presence_plan_text(DiscordRpcService& service, bool show) {
  PELMOR_LOG_DEBUG(kServiceTarget, "Updating Discord RPC plan text visibility",
                   log::field("current", service.show_plan_text), log::field("new", show));
  service.show_plan_text = show;
  co_await persist_presence_settings(service);
}

asio::awaitable<void> set_presence_enabled(DiscordRpcService& service, bool enabled) {
  if (enabled == service.enabled) {
    PELMOR_LOG_DEBUG(kServiceTarget, "Discord RPC enabled state unchanged");
    co_return;
  }
  PELMOR_LOG_DEBUG(kServiceTarget, "Updating Discord RPC enabled state",
                   log::field("current", service.enabled), log::field("new", enabled));
  service.enabled = enabled;
  if (enabled) {
    PELMOR_LOG_DEBUG(kServiceTarget, "Discord RPC service enabled; client will start lazily");
  } else {
    std::unique_ptr<ipc::DiscordIpcClient> client = std::move(service.client);
    if (client) {
      auto cleared = co_await client->clear_activity();
      if (!cleared) {
        PELMOR_LOG_ERROR(kServiceTarget, "Failed to clear Discord activity",
                         log::field("error", cleared.error()));
      }
      client->close();
      client.reset();
    }
    PELMOR_LOG_DEBUG(kServiceTarget, "Discord RPC service disabled");
  }
  co_await persist_presence_settings(service);
}

asio::awaitable<void> persist_presence_settings(DiscordRpcService& service) {
  if (!service.store) co_return;
  const DiscordRpcSettings settings = service.settings();
  core::KvStore& store = *service.store;
  auto saved = co_await runtime::run_blocking(
      [&] { return save_discord_rpc_settings(store, settings); });
  std::string error;
  if (!saved) {
    error = saved.error().message;
  } else if (!*saved) {
    error = saved->error().display();
  } else {
    co_return;
  }
  PELMOR_LOG_ERROR(kServiceTarget, "Failed to persist Discord RPC settings",
                   log::field("error", error));
}

std::shared_ptr<account::AccountSession> resolve_presence_auth_service(
    const commands::AppHandle& app) {
  const auto handle = app.state().get<account::AuthHandle>();
  if (!handle) {
    PELMOR_LOG_DEBUG(kServiceTarget, "Skipping presence update - Auth handle not registered");
    return nullptr;
  }
  auto service = handle->try_read();
  if (!service) {
    PELMOR_LOG_DEBUG(kServiceTarget, "Skipping presence update - auth service unavailable: {}",
                     service.error().display());
    return nullptr;
  }
  if (!*service) {
    PELMOR_LOG_DEBUG(kServiceTarget, "Skipping presence update - Auth service not initialized");
    return nullptr;
  }
  return *service;
}

}  // namespace pelmor::discord_rpc
