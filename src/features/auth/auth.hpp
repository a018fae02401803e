#pragma once

// The account session feature: the session service, its start-up and the session, permission and
// health commands of the front end.

#include <asio/awaitable.hpp>
#include <memory>

#include "commands/command_table.hpp"
#include "commands/managed_state.hpp"
#include "commands/registrar.hpp"
#include "core/base/result.hpp"
#include "core/error.hpp"
#include "core/runtime/runtime.hpp"

namespace pelmor::auth {

class AuthService;

inline constexpr std::string_view kSetupTarget = "pelmor::app::setup";
inline constexpr std::string_view kServicesTarget = "pelmor::features::auth::services";

// The body of start-up's account row: creates the session service, restores and validates the
// stored session, publishes the service in the managed AuthHandle (registered here when
// missing), or records why it could not. For a restored session it then starts the desktop
// presence and notification polling through their controls (skipped while not registered).
// Whatever ends it early, the handle is left published or failed, never waiting. The failure
// text is what start-up reports for the row.
asio::awaitable<base::Result<void, std::string>> initialize_auth_services(commands::AppHandle app,
                                                                 runtime::Runtime& runtime);

// The published session service for a command body: at once when start-up has settled the
// handle, else once it has. Unavailable: domain Auth with "Auth service unavailable: ...".
asio::awaitable<base::Result<std::shared_ptr<AuthService>, core::DomainError>>
get_auth_service(commands::AppHandle app);

// Registers the managed AuthHandle and the session commands.
commands::InstallFailures install_auth(commands::CommandTable& table, commands::AppHandle& app);

}  // namespace pelmor::auth
