#pragma once

#include <memory>

#include "commands/managed_state.hpp"
#include "commands/registrar.hpp"
#include "features/auth/oauth/oauth_flow.hpp"

namespace pelmor::auth {

// The registered slot of the OAuth attempt, registering one when there is none yet.
std::shared_ptr<OAuthFlowSlot> oauth_flow_slot(const commands::AppHandle& app);

// start_oauth_flow, handle_oauth_callback, cancel_oauth_flow, complete_oauth_registration.
void register_oauth_commands(commands::Registrar& commands);

}  // namespace pelmor::auth
