#pragma once

// What the files of the account commands share: the sign-in commands and the session and beta
// commands are in files of their own, as one file holding all of them was one of the heaviest of
// the build (each command is a coroutine and the codec code of its reply), and an edit of any of
// them compiled all of them again.

#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "commands/managed_state.hpp"
#include "commands/registrar.hpp"
#include "core/error.hpp"
#include "core/storage/kv_store.hpp"
#include "features/auth/service/auth_service.hpp"

namespace pelmor::auth::account_detail {

template <class T>
using AccountReply = base::Result<T, core::DomainError>;

core::DomainError account_operation_error(std::string text);

base::Result<core::KvStore, std::string> account_open_beta_store(const commands::AppHandle& app);

// Everything a sign-out takes down, in order; the session's own ending decides the outcome.
asio::awaitable<AuthResult<void>> account_sign_out(commands::AppHandle app,
                                                   std::shared_ptr<AuthService> service);

// login, logout and verify_2fa, in that order.
void add_sign_in_commands(commands::Registrar& commands);
// get_session_stats, get_beta_status and generate_beta_invite_link, in that order.
void add_session_commands(commands::Registrar& commands);

}  // namespace pelmor::auth::account_detail
