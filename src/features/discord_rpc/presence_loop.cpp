#include "features/discord_rpc/presence_loop.hpp"

#include <algorithm>

#include "core/log/log.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/timer.hpp"
#include "core/windows/machine.hpp"
#include "features/discord_rpc/presets.hpp"
#include "features/discord_rpc/score.hpp"

namespace pelmor::discord_rpc {
namespace {

constexpr std::string_view kLoopTarget = "pelmor::features::discord_rpc::presence";

// A new client for the product's application, started; none without a machine to reach the
// pipes through.
std::unique_ptr<ipc::DiscordIpcClient> presence_new_client(const commands::AppHandle& app,
                                                           const DiscordRpcSetup& setup) {
  const auto machine = app.state().get<windows::Machine>();
  if (!machine) return nullptr;
  ipc::IpcClientOptions options = setup.ipc;
  options.process_id = machine->processes().current_process_id();
  auto client =
      std::make_unique<ipc::DiscordIpcClient>(*setup.runtime, machine->local_pipes(), options);
  client->start();
  return client;
}

std::uint64_t presence_unix_seconds(const base::Clock& clock) {
  const auto since = std::chrono::duration_cast<std::chrono::seconds>(
      clock.wall_now().time_since_epoch());
  return since.count() < 0 ? 0 : static_cast<std::uint64_t>(since.count());
}

}  // namespace

asio::awaitable<base::Result<void, core::AppError>> update_discord_presence(
    DiscordRpcService& service, const commands::AppHandle& app) {
  using Result = base::Result<void, core::AppError>;
  if (!service.enabled) {
    PELMOR_LOG_DEBUG(kLoopTarget, "Discord RPC update skipped - service disabled");
    co_return Result();
  }
  const auto setup = app.state().get<DiscordRpcSetup>();
  if (!setup) co_return Result();
  if (!service.client) service.client = presence_new_client(app, *setup);
  if (service.client && !service.client->is_ready()) {
    PELMOR_LOG_DEBUG(kLoopTarget, "Discord RPC client not ready yet, skipping update");
    co_return Result();
  }
  const auto session = resolve_presence_auth_service(app);
  if (!session) {
    PELMOR_LOG_DEBUG(kLoopTarget, "Discord RPC update skipped - auth service not initialized");
    co_return Result();
  }
  const AppPage page = service.current_page;
  const RpcPreset preset = service.current_preset;
  const bool show_buttons = service.show_buttons;
  const std::optional<account::User> user = co_await session->get_current_user();
  PELMOR_LOG_DEBUG(kLoopTarget, "Updating Discord presence",
                   log::field("user_status", user.has_value()));
  const base::Clock& clock = setup->runtime->clock();
  const std::uint64_t start_timestamp = presence_unix_seconds(clock);

  PresetContent content;
  bool logo_large = false;
  if (std::holds_alternative<RpcPreset::Default>(preset.value)) {
    content = {page_activity_text(page), "Using pelmor", page_image_key(page),
               page_display_name(page)};
    logo_large = true;
  } else if (std::holds_alternative<SystemInfoPreset>(preset.value)) {
    auto rendered = co_await render_system_info_preset(service, app, clock.mono_now());
    if (!rendered) co_return Result(base::Unexpected(std::move(rendered.error())));
    content = std::move(*rendered);
  } else {
    content = co_await compute_pelmor_score(app, static_cast<std::int64_t>(start_timestamp));
  }
  // The plan text is shown whatever the account's tier.
  const std::string logo_text = service.show_plan_text ? "pelmor Pro" : "pelmor";
  if (!service.client) {
    PELMOR_LOG_DEBUG(kLoopTarget, "Discord RPC update skipped - client not available");
    co_return Result();
  }
  PresenceActivityInput input{std::move(content.state), std::move(content.details), logo_text,
                              std::move(content.image_key), std::move(content.image_text),
                              start_timestamp, logo_large, show_buttons};
  const auto machine = app.state().get<windows::Machine>();
  const std::uint32_t pid = machine ? machine->processes().current_process_id() : 0;
  service.client->set_activity(build_presence_activity(input, pid).to_json_text());
  co_return Result();
}

std::chrono::nanoseconds presence_loop_wait(std::chrono::nanoseconds period,
                                            std::uint32_t consecutive_failures) {
  return period * (std::int64_t{1} << std::min<std::uint32_t>(consecutive_failures, 4));
}

asio::awaitable<void> run_discord_presence_loop(commands::AppHandle app) {
  std::uint32_t consecutive_failures = 0;
  const auto setup = app.state().get<DiscordRpcSetup>();
  const std::chrono::nanoseconds period = setup ? setup->loop_period : std::chrono::seconds(15);
  for (;;) {
    const auto state = app.state().get<DiscordRpcState>();
    if (!state) {
      PELMOR_LOG_ERROR(kLoopTarget, "Discord RPC state missing; stopping presence loop");
      co_return;
    }
    base::Result<void, core::AppError> outcome;
    {
      DiscordRpcAccess access = co_await lock_discord_rpc_state(*state);
      if (access->enabled) outcome = co_await update_discord_presence(*access, app);
    }
    std::chrono::nanoseconds wait = period;
    if (outcome) {
      if (consecutive_failures > 0) {
        PELMOR_LOG_DEBUG(kLoopTarget, "Discord presence recovered after {} consecutive errors",
                         consecutive_failures);
      }
      consecutive_failures = 0;
    } else {
      ++consecutive_failures;
      wait = presence_loop_wait(period, consecutive_failures);
      PELMOR_LOG_ERROR(
          kLoopTarget, "Discord presence update failed; backing off",
          log::field("error", outcome.error().display()),
          log::field("consecutive_errors", consecutive_failures),
          log::field("next_retry_secs",
                     std::chrono::duration_cast<std::chrono::seconds>(wait).count()));
    }
    co_await runtime::sleep_for(wait);
  }
}

}  // namespace pelmor::discord_rpc
