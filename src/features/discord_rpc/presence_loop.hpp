#pragma once

#include <asio/awaitable.hpp>

#include "commands/managed_state.hpp"
#include "core/error.hpp"
#include "features/discord_rpc/service.hpp"

// One presence update, and the loop that repeats it every 15 seconds with back-off.
namespace pelmor::discord_rpc {

// Renders the current preset and hands the activity to the Discord client; the caller holds
// the service's lock. Fails only when the system-information rendering fails.
asio::awaitable<base::Result<void, core::AppError>> update_discord_presence(
    DiscordRpcService& service, const commands::AppHandle& app);

// The wait after an update: the period after a success, the period shifted left by the smaller
// of the failure count and 4 after a failure.
std::chrono::nanoseconds presence_loop_wait(std::chrono::nanoseconds period,
                                            std::uint32_t consecutive_failures);

// Runs until the process ends; ends at once when no DiscordRpcState is registered.
asio::awaitable<void> run_discord_presence_loop(commands::AppHandle app);

}  // namespace pelmor::discord_rpc
