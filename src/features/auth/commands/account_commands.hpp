#pragma once

// The account commands of the front end: password sign-in and two-factor completion, sign-out,
// the session statistics and the beta programme.

#include <optional>
#include <string>
#include <string_view>

#include "commands/managed_state.hpp"
#include "commands/registrar.hpp"

namespace pelmor::auth {

inline constexpr std::string_view kBetaInviteStorePath = "state/security/beta_invite.dat";
inline constexpr std::string_view kStatsTarget = "pelmor::features::auth::service::stats";

// "invite_link:<id>".
std::string beta_invite_key(std::string_view user_id);

// Removes the user's kept invitation link (none: removes nothing) and saves the store; problems
// are WARN lines, never failures.
void clear_beta_invite_store(const commands::AppHandle& app, std::optional<std::string> user_id);

void register_account_commands(commands::Registrar& commands);

}  // namespace pelmor::auth
