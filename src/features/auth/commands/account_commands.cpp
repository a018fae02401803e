#include "features/auth/commands/account_commands.hpp"

#include <vector>

#include "context/context.hpp"
#include "core/account/client_async.hpp"
#include "core/account/signed_in_services.hpp"
#include "core/log/log.hpp"
#include "core/storage/kv_store.hpp"
#include "features/auth/auth.hpp"
#include "features/auth/commands/bootstrap.hpp"
#include "features/auth/commands/desktop_recount.hpp"
#include "features/auth/service/auth_service.hpp"

namespace pelmor::auth {
namespace {

template <class T>
using AccountReply = base::Result<T, core::DomainError>;

using account::AuthServiceError;

constexpr std::string_view kAccountNotAuthenticated = "Not authenticated";

core::DomainError account_operation_error(std::string text) {
  return core::DomainError::auth(core::AppError::operation(std::move(text)));
}

base::Result<core::KvStore, std::string> account_open_beta_store(const commands::AppHandle& app) {
  auto files = context::kv_store_files_of(app)();
  if (!files) return base::Unexpected(std::string(files.error().message()));
  auto store = (*files)->open(std::string(kBetaInviteStorePath));
  if (!store) return base::Unexpected(std::move(store.error().message));
  return std::move(*store);
}

// Everything a sign-out takes down, in order; the session's own ending decides the outcome.
asio::awaitable<AuthResult<void>> account_sign_out(commands::AppHandle app,
                                                   std::shared_ptr<AuthService> service) {
  // A bootstrap still on its way must not start anything after this point.
  sign_in_generation(app)->value.fetch_add(1);
  std::optional<std::string> user_id;
  if (auto user = co_await service->snapshot_auth_state()) user_id = user->id;
  clear_beta_invite_store(app, std::move(user_id));
  // The presence is cleared at the service while the token still exists.
  if (const auto presence = app.state().get<account::PresenceControl>()) {
    co_await presence->clear();
  }
  if (const auto notifications = app.state().get<account::NotificationControl>()) {
    co_await notifications->stop_polling();
    co_await notifications->invalidate_caches();
  }
  auto ended = co_await service->logout();
  if (const auto flags = app.state().get<account::FeatureFlagControl>()) {
    auto cleared = co_await flags->clear();
    if (!cleared) {
      PELMOR_LOG_WARN(kCommandsTarget, "Failed to clear backend feature flags",
                      log::field("error", cleared.error()), log::field("reason", "logout"));
    }
  } else {
    PELMOR_LOG_WARN(kCommandsTarget, "Failed to clear backend feature flags",
                    log::field("error", "Feature flag service is not available"),
                    log::field("reason", "logout"));
  }
  co_return ended;
}

asio::awaitable<AccountReply<std::string>> account_require_user_id(AuthService& service) {
  if (auto user = co_await service.snapshot_auth_state()) co_return user->id;
  auto valid = co_await service.validate_session();
  if (!valid) co_return base::Unexpected(account::to_domain_error(valid.error()));
  if (!*valid) co_return base::Unexpected(account_operation_error(std::string(kAccountNotAuthenticated)));
  if (auto user = co_await service.get_current_user()) co_return user->id;
  co_return base::Unexpected(account_operation_error(std::string(kAccountNotAuthenticated)));
}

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

std::string beta_invite_key(std::string_view user_id) {
  std::string key = "invite_link:";
  key += user_id;
  return key;
}

void clear_beta_invite_store(const commands::AppHandle& app, std::optional<std::string> user_id) {
  auto store = account_open_beta_store(app);
  if (!store) {
    PELMOR_LOG_WARN(kCommandsTarget, "Failed to open beta invite store: {}", store.error());
    return;
  }
  if (user_id) store->remove(beta_invite_key(*user_id));
  if (auto saved = store->save(); !saved) {
    PELMOR_LOG_WARN(kCommandsTarget, "Failed to persist beta invite store cleanup: {}",
                    saved.error().message);
  }
}

void register_account_commands(commands::Registrar& commands) {
  commands.add("login", {"app", "email", "password"}, account_login);
  commands.add("logout", {"app"}, account_logout);
  commands.add("verify_2fa", {"app", "code", "token"}, account_verify_2fa);
  commands.add("get_session_stats", {"app"}, account_session_stats);
  commands.add("get_beta_status", {"app"}, account_beta_status);
  commands.add("generate_beta_invite_link", {"app"}, account_beta_invite_link);
}

}  // namespace pelmor::auth
