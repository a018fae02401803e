#pragma once

// What every completed sign-in starts in the background, in this order: the desktop presence,
// a refresh of the feature flags and notification polling, each through its control in the
// managed state. A failing or missing service is a warning; the sign-in stays good.
//
// Sign-out bumps the sign-in generation; a bootstrap checks it before each step and stops once
// it has moved, so a late bootstrap never restarts what a sign-out took down.

#include <asio/awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "commands/managed_state.hpp"
#include "core/runtime/runtime.hpp"

namespace pelmor::auth {

inline constexpr std::string_view kCommandsTarget = "pelmor::features::auth::commands";
inline constexpr std::string_view kOAuthTarget = "pelmor::features::auth::oauth";

// Managed state: bumped by every sign-out.
struct SignInGeneration {
  std::atomic<std::uint64_t> value{0};
};

// The registered generation, registering one when there is none yet.
std::shared_ptr<SignInGeneration> sign_in_generation(const commands::AppHandle& app);

enum class BootstrapKind { kPassword, kOAuth };

// The three steps; returns at once, without steps, when the generation is no longer `generation`.
asio::awaitable<void> run_post_sign_in_tasks(commands::AppHandle app, BootstrapKind kind,
                                             std::string source, std::uint64_t generation);

// Starts the bootstrap as the tracked task "auth:post-auth-bootstrap:<source>" (password) or
// "auth:oauth-post-auth-bootstrap:<source>" (OAuth), untracked without a context. Never waits.
void spawn_post_auth_bootstrap(const commands::AppHandle& app, runtime::Runtime& runtime,
                               std::string source);
void spawn_post_oauth_bootstrap(const commands::AppHandle& app, runtime::Runtime& runtime,
                                std::string source);

}  // namespace pelmor::auth
