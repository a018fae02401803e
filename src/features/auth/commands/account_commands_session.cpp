#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "core/account/client_async.hpp"
#include "core/log/log.hpp"
#include "features/auth/auth.hpp"
#include "features/auth/commands/account_command_groups.hpp"
#include "features/auth/commands/account_commands.hpp"
#include "features/auth/commands/desktop_recount.hpp"
#include "features/auth/service/auth_service.hpp"

namespace pelmor::auth::account_detail {
namespace {

using account::AuthServiceError;

constexpr std::string_view kAccountNotAuthenticated = "Not authenticated";

asio::awaitable<AccountReply<std::string>> account_require_user_id(AuthService& service) {
  if (auto user = co_await service.snapshot_auth_state()) co_return user->id;
  auto valid = co_await service.validate_session();
  if (!valid) co_return base::Unexpected(account::to_domain_error(valid.error()));
  if (!*valid) co_return base::Unexpected(account_operation_error(std::string(kAccountNotAuthenticated)));
  if (auto user = co_await service.get_current_user()) co_return user->id;
  co_return base::Unexpected(account_operation_error(std::string(kAccountNotAuthenticated)));
}

asio::awaitable<AccountReply<account::AuthSessionStats>> account_session_stats(
    commands::AppHandle app) {
  auto service = co_await get_auth_service(app);
  if (!service) co_return base::Unexpected(std::move(service.error()));
  auto session = co_await (*service)->require_authenticated_session(true);
  if (!session) co_return base::Unexpected(account_operation_error(std::move(session.error())));
  const account::AuthClient& client = *session->client;
  const std::string& token = session->token;
  auto stats = co_await account::run_api_request([&] {
    return account::get_authenticated<account::AuthSessionStats>(client, "/auth/sessions/stats",
                                                                  token, true);
  });
  if (!stats) co_return base::Unexpected(account::to_domain_error(stats.error()));
  auto sessions = co_await account::run_api_request([&] {
    return account::get_authenticated<std::vector<account::AuthUserSession>>(
        client, "/auth/sessions", token, true);
  });
  if (!sessions) {
    PELMOR_LOG_WARN(kStatsTarget, "Failed to fetch session list for active desktop device recount: {}",
                    sessions.error().display());
    co_return std::move(*stats);
  }
  const base::SysNanos now =
      std::chrono::time_point_cast<std::chrono::nanoseconds>((*service)->runtime().clock().wall_now());
  stats->desktop_sessions = count_active_desktop_devices(*sessions, now);
  co_return std::move(*stats);
}

// A request of the beta commands: an expired session signs the user out before it is the reply.
template <class T>
asio::awaitable<AccountReply<T>> account_beta_outcome(commands::AppHandle app,
                                                      std::shared_ptr<AuthService> service,
                                                      AuthResult<T> outcome) {
  if (outcome) co_return std::move(*outcome);
  if (outcome.error().kind() == AuthServiceError::Kind::kSessionExpired) {
    (void)co_await account_sign_out(app, service);
  }
  co_return base::Unexpected(account::to_domain_error(outcome.error()));
}

asio::awaitable<AccountReply<account::BetaStatusResponse>> account_beta_status(
    commands::AppHandle app) {
  auto service = co_await get_auth_service(app);
  if (!service) co_return base::Unexpected(std::move(service.error()));
  auto user_id = co_await account_require_user_id(**service);
  if (!user_id) co_return base::Unexpected(std::move(user_id.error()));
  auto session = co_await (*service)->require_authenticated_session(true);
  if (!session) co_return base::Unexpected(account_operation_error(std::move(session.error())));
  const account::AuthClient& client = *session->client;
  const std::string& token = session->token;
  auto status = co_await account::run_api_request([&] {
    return account::get_authenticated<account::BetaStatusResponse>(client, "/auth/beta-status",
                                                                    token, true);
  });
  co_return co_await account_beta_outcome(app, *service, std::move(status));
}

asio::awaitable<AccountReply<std::string>> account_beta_invite_link(commands::AppHandle app) {
  auto store = account_open_beta_store(app);
  if (!store) co_return base::Unexpected(account_operation_error(std::move(store.error())));
  auto service = co_await get_auth_service(app);
  if (!service) co_return base::Unexpected(std::move(service.error()));
  auto user_id = co_await account_require_user_id(**service);
  if (!user_id) co_return base::Unexpected(std::move(user_id.error()));
  const std::string key = beta_invite_key(*user_id);
  if (auto kept = store->get(key); kept && kept->is_string()) co_return kept->get<std::string>();
  auto session = co_await (*service)->require_authenticated_session(true);
  if (!session) co_return base::Unexpected(account_operation_error(std::move(session.error())));
  const account::AuthClient& client = *session->client;
  const std::string& token = session->token;
  auto reply = co_await account::run_api_request([&] {
    return account::post_authenticated<json::Value>(client, "/auth/beta-invite", token,
                                                    json::Value());
  });
  auto value = co_await account_beta_outcome(app, *service, std::move(reply));
  if (!value) co_return base::Unexpected(std::move(value.error()));
  const json::Value* link = nullptr;
  if (value->is_object()) {
    if (auto it = value->find("invite_link"); it != value->end() && it->is_string()) link = &*it;
  }
  if (!link) co_return base::Unexpected(account_operation_error("Invalid response from server"));
  std::string text = link->get<std::string>();
  // The store is read again: a sign-out or another fetch may have changed it meanwhile.
  auto fresh = account_open_beta_store(app);
  if (!fresh) co_return base::Unexpected(account_operation_error(std::move(fresh.error())));
  fresh->set(key, json::Value(text));
  if (auto saved = fresh->save(); !saved) {
    co_return base::Unexpected(account_operation_error(std::move(saved.error().message)));
  }
  co_return text;
}

}  // namespace

void add_session_commands(commands::Registrar& commands) {
  commands.add("get_session_stats", {"app"}, account_session_stats);
  commands.add("get_beta_status", {"app"}, account_beta_status);
  commands.add("generate_beta_invite_link", {"app"}, account_beta_invite_link);
}

}  // namespace pelmor::auth::account_detail
