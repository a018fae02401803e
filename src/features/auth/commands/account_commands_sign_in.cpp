#include <string>
#include <utility>
#include <variant>

#include "core/account/client_async.hpp"
#include "features/auth/auth.hpp"
#include "features/auth/commands/account_command_groups.hpp"
#include "features/auth/commands/bootstrap.hpp"
#include "features/auth/service/auth_service.hpp"

namespace pelmor::auth::account_detail {
namespace {

asio::awaitable<AccountReply<account::AuthLoginResult>> account_login(commands::AppHandle app,
                                                                      std::string email,
                                                                      std::string password) {
  auto service = co_await get_auth_service(app);
  if (!service) co_return base::Unexpected(std::move(service.error()));
  auto result = co_await (*service)->login(std::move(email), std::move(password));
  if (!result) co_return base::Unexpected(account::to_domain_error(result.error()));
  if (std::holds_alternative<account::AuthLoginResult::Success>(result->value)) {
    spawn_post_auth_bootstrap(app, (*service)->runtime(), "login");
  }
  co_return std::move(*result);
}

asio::awaitable<AccountReply<account::LoginResponse>> account_verify_2fa(commands::AppHandle app,
                                                                         std::string code,
                                                                         std::string token) {
  auto service = co_await get_auth_service(app);
  if (!service) co_return base::Unexpected(std::move(service.error()));
  const account::MfaCompleteRequest request{std::move(code), std::move(token)};
  const account::AuthClient& client = (*service)->client();
  auto session = co_await account::run_api_request([&] {
    return account::post_json<account::LoginResponse>(client, "/auth/mfa/complete", request,
                                                      false);
  });
  if (!session) co_return base::Unexpected(account::to_domain_error(session.error()));
  auto stored = co_await (*service)->store_login_session(*session);
  if (!stored) co_return base::Unexpected(account::to_domain_error(stored.error()));
  co_await (*service)->clear_pending_oauth_registration();
  spawn_post_auth_bootstrap(app, (*service)->runtime(), "verify_2fa");
  co_return std::move(*session);
}

asio::awaitable<AccountReply<void>> account_logout(commands::AppHandle app) {
  auto service = co_await get_auth_service(app);
  if (!service) co_return base::Unexpected(std::move(service.error()));
  auto ended = co_await account_sign_out(app, *service);
  if (!ended) co_return base::Unexpected(account::to_domain_error(ended.error()));
  co_return AccountReply<void>{};
}

}  // namespace

void add_sign_in_commands(commands::Registrar& commands) {
  commands.add("login", {"app", "email", "password"}, account_login);
  commands.add("logout", {"app"}, account_logout);
  commands.add("verify_2fa", {"app", "code", "token"}, account_verify_2fa);
}

}  // namespace pelmor::auth::account_detail
